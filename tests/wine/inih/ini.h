// The part of the INI parser's interface that the loader calls, for the
// Windows test build, which has no Windows build of the parser to link.
#pragma once

#include <stdio.h>

extern "C" {
typedef int (*ini_handler)(void* user, const char* section, const char* name, const char* value);
typedef char* (*ini_reader)(char* str, int num, void* stream);

int ini_parse_stream(ini_reader reader, void* stream, ini_handler handler, void* user);
}
