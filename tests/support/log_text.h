// The plug-in's log as the tests read it.
#pragma once

#include <string>
#include <vector>

// The log file in the working folder as text ("" when there is none). Read
// in text mode, so that Windows line ends come back as "\n".
std::string read_log();

// Each line of `text` without its time stamp ("dd.mm.yyyy-hh:mm:ss "); a
// line too short to hold one is kept whole.
std::vector<std::string> log_messages(const std::string& text);
// The messages of read_log().
std::vector<std::string> log_messages();

// How often `part` occurs in `text` (a log, the simulator's log).
size_t occurrences(const std::string& text, const std::string& part);
