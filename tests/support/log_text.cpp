/*
 * Reads the log file afresh on each call and cuts it into lines with the time stamp off.
 */
#include "log_text.h"

#include <fstream>
#include <sstream>

#include "logger.h"

std::string read_log()
{
    std::ifstream in(LOG_FILE_PATH);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> log_messages(const std::string& text)
{
    // Ten characters of date, a dash, eight of time and a space: 10 + 1 + 8 + 1 = 20.
    constexpr size_t stamp = 20;
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without "\n" still counts, while a closing "\n" adds no empty line after it.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        lines.push_back(line.size() >= stamp ? line.substr(stamp) : line);
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> log_messages()
{
    return log_messages(read_log());
}

size_t occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    // Moving on by one character counts overlapping matches: "aa" occurs twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}
