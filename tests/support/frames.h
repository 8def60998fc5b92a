// The frames the plug-in sends a panel: "{7SG" with the displays' 128
// characters and "{LED" with the 64 lamps, each closed by "}". The heads are
// fixed texts, written here as the panels read them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The whole size of a frame that starts with `head` (its first four
// characters); 0 for a head the plug-in never sends.
std::size_t frame_size(const std::string& head);

// Whether `frame` is one whole frame: a known head, its size, only the
// characters its payload may hold, and the closing brace.
bool frame_is_valid(const std::string& frame);

// Takes the whole frames from the front of the bytes a panel received, also
// display frames with points ("{7SP", which only a board that asks gets).
// Bytes before a "{" and a head the plug-in never sends are dropped; a frame
// not whole yet stays in `pending` for the bytes still to come.
std::vector<std::string> take_frames(std::string* pending);

// Frames with nothing shown and every lamp dark.
std::string blank_display();
std::string blank_lamps();

// Checks that a byte stream is made of whole, well-formed frames only.
// A fault drops the frame it was found in; the next "{" starts afresh.
class frame_checker {
public:
    void feed(const char* bytes, std::size_t n);
    long frames() const { return frames_; }
    long faults() const { return faults_; }

private:
    void take(char c);
    void fault();
    std::string frame_;
    long frames_ = 0, faults_ = 0;
};
