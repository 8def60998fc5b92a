// The INI reader beside inih, its oracle: the same bytes through both, and
// what each made of them, to compare.
#pragma once

#include <string>
#include <vector>

struct ini_call {
    std::string section;
    std::string name;
    std::string value;
    bool operator==(const ini_call& o) const
    {
        return section == o.section && name == o.name && value == o.value;
    }
};

// Every handler call in order, and the result.
struct ini_run {
    std::vector<ini_call> calls;
    int result = 0;
    bool operator==(const ini_run& o) const { return calls == o.calls && result == o.result; }
};

// The handler both readers are given records each call, and refuses every
// line whose value begins with "!", so that a refusal's result is compared too.

// What our reader makes of `text`.
ini_run run_ini_reader(const std::string& text);

// What inih's ini_parse_file makes of a stream holding exactly the bytes of
// `text` (fmemopen): inih reads it with the C library's fgets, as it reads a
// file, so it sees every byte, zero bytes and carriage returns included.
ini_run run_inih(const std::string& text);

// A run as readable text, bytes outside printable ASCII as \xHH, one call a line.
std::string describe(const ini_run& run);

// Where two runs part: the first call (or the result) that differs, with both
// sides; empty when they are equal.
std::string first_difference(const ini_run& ours, const ini_run& oracle);
