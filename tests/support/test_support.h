// What most tests of the plug-in's modules use: a working folder laid out
// like the simulator's, file fixtures, and the shared tables.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files.h"
#include "tables.h"
