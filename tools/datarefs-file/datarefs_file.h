// The host's datarefs file: the datarefs and commands vorkel-host offers the
// plug-in, one a line ("#" starts a comment):
//
//   NAME int|float|double [read-only] [VALUE [RATE]]   RATE: change per second
//   NAME int[N]|float[N] [read-only]            an array, all zero
//   NAME command [RULE]                         RULE: what firing it does
//
// A rule is "sets DATAREF VALUE", "toggles DATAREF [VALUE]" or "steps
// DATAREF BY [MIN MAX]"; DATAREF may be NAME[K], element K of an array.
// vorkel-host reads the file, vorkel-try writes it.
#pragma once

#include <string>

namespace datarefs_file {

// The most elements an array dataref of the file has.
constexpr int MAX_ARRAY_SIZE = 65536;

// What a command does to a dataref when it is fired or begun.
struct command_rule {
    enum { sets, toggles, steps } action = sets;
    std::string target;  // NAME or NAME[K]
    double value = 0;    // sets: the value; toggles: the value other than 0; steps: the step
    bool bounded = false;
    double min = 0, max = 0;  // steps, when bounded
};

// One line of the file.
struct entry {
    enum { blank, dataref, command } kind = blank;  // blank: nothing but a comment
    std::string name;
    bool is_float = false;  // datarefs: of real numbers, float or double
    bool is_double = false;  // a double (a single value; the simulator has no double arrays)
    int size = 0;           // elements of an array; 0 for a single value
    bool read_only = false;
    double value = 0;       // single values: the start value
    double rate = 0;        // single values: the change per second, 0 for none
    bool has_rule = false;  // commands
    command_rule rule;      // the rule's numbers are checked against its dataref's type later
};

// Reads one line. False with the reason in `error`, in words for the file's
// writer.
bool read_entry(const std::string& line, entry* e, std::string* error);

// Whether the file can hold `name`: one word, no "#". No X-Plane name is
// empty or holds a blank or a "#" either.
bool can_hold_name(const std::string& name);

// A dataref's type as the file writes it: int, float, double, int[N] or
// float[N].
std::string type_name(bool is_float, int size, bool is_double = false);

// The line that offers a dataref (`size` 0: a single value) or a command,
// with its newline.
std::string dataref_line(const std::string& name, bool is_float, int size, bool read_only,
                         bool is_double = false);
std::string command_line(const std::string& name);

// Whether a dataref of the kind can hold `v`: for an int a whole number
// within the 32-bit range, for a float one within the float range. Values
// beyond are refused rather than converted out of range.
bool fits(double v, bool for_float);

// A number written whole (nothing after it) that fits the kind of dataref.
bool read_number(const std::string& text, bool for_float, double* value);

// What fits says, in words: "a whole number from ... to ...".
const char* range_text(bool for_float);

// Splits NAME[K] into NAME and K; K is -1 for a plain name and -2 when the
// brackets hold anything but a decimal element number.
std::string split_element(const std::string& text, int* k);

}  // namespace datarefs_file
