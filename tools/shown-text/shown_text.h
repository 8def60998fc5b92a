// Text from a user's file made safe to print on a terminal, for the tools
// that repeat such text in their messages. The escaping is the plug-in's own
// (src/escape.h), so the tools and the plug-in's logs show a text alike.
#pragma once

#include <string>

#include "escape.h"

// The text as it is shown: control characters and bytes that are not valid
// UTF-8 written as \xHH, so no byte of the file reaches the terminal as a
// command.
std::string shown_text(const std::string& text);
