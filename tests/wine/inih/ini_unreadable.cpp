// The Windows tests give the workers their port names directly; every
// configuration file reads as one that cannot be opened, so a load empties
// the binding table and leaves those names alone.
#include "ini.h"

extern "C" int ini_parse_stream(ini_reader, void*, ini_handler, void*)
{
    return -1;
}
