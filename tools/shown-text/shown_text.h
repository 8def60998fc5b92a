// Text from a user's file made safe to print on a terminal, for the tools
// that repeat such text in their messages.
#pragma once

#include <string>

// The text as it is shown: control characters and bytes that are not valid
// UTF-8 written as \xHH, so no byte of the file reaches the terminal as a
// command.
std::string shown_text(const std::string& text);

// The length of the valid UTF-8 sequence at `s` (1-4), or 0 when the byte
// at `s` does not begin one. Never reads past the text's terminating zero.
int utf8_length(const unsigned char* s);
