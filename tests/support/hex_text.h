// Bytes as lower-case hex text and back: how the Windows tests and the
// panel program beside them pass bytes over their text socket.
#pragma once

#include <string>

std::string to_hex(const std::string& bytes);
// Pairs of hex digits from `text` on; a last lone digit is ignored.
std::string from_hex(const char* text);
