// The INI reader against inih on arbitrary bytes: every handler call and the
// result must be the same; the first difference stops the run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ini_oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const ini_run ours = run_ini_reader(text);
    const ini_run oracle = run_inih(text);
    const std::string difference = first_difference(ours, oracle);
    if (!difference.empty()) {
        fprintf(stderr, "the reader and inih differ: %s\nours:\n%sinih:\n%s", difference.c_str(),
                describe(ours).c_str(), describe(oracle).c_str());
        abort();
    }
    return 0;
}
