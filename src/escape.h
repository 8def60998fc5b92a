// Text from outside the plug-in (a port name, a path, a value from the
// user's file) made safe to show on a terminal or in a log.
#pragma once

#include <cstddef>

// The length of the valid UTF-8 sequence at `s` (1-4), or 0 when the byte
// at `s` does not begin one. Never reads past the text's terminating zero.
int utf8_length(const unsigned char* s);

// `text` as it is shown: control characters (C0, DEL, C1) and bytes that are
// not valid UTF-8 written as \xHH, so that no byte of it reaches a terminal
// as a command. Written into `out` (`size` bytes, ended with a zero byte when
// `size` is not 0), cut before the first character or escape that does not
// fit. Returns the length of the whole shown text, as snprintf does.
size_t escape_text(char* out, size_t size, const char* text);
