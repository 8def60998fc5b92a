// Running another Windows program of the build from a test: the tools and
// the host are tested as users run them.
#pragma once

#include <string>

// A Windows path for a path of the build: Wine shows the Linux file system
// as drive Z:.
std::string windows_path(std::string path);

// Runs `program` (a path of the build) with `arguments`, `input` on its
// standard input; its exit status (-1 when it could not be started), and
// what it wrote to its standard output and error in *out, its line ends
// made "\n".
int run_program(const std::string& program, const std::string& arguments, const std::string& input,
                std::string* out);
