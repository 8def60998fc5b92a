// vorkel-check [--json] FILE_OR_FOLDER | --version
#include <cstdio>
#include <cstring>

#include "check.h"
#include "vorkel_version.h"

int main(int argc, char** argv)
{
    bool json = false;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--version") == 0) {
            printf("vorkel-check %s\n", VORKEL_VERSION);
            return 0;
        }
        if (strcmp(argv[i], "--json") == 0)
            json = true;
        else if (path == nullptr)
            path = argv[i];
        else
            path = "";
    }
    if (path == nullptr || path[0] == '\0') {
        fprintf(stderr,
                "usage: vorkel-check [--json] FILE_OR_FOLDER | --version\n"
                "Reads a vorkel.ini (or FOLDER/vorkel.ini) as the plug-in does and explains it.\n"
                "Exit status: 0 nothing to warn about, 1 warnings, 2 the file cannot be read.\n");
        return 2;
    }
    static check_result result;
    check_file(path, &result);
    if (json)
        print_json(result, stdout);
    else
        print_text(result, stdout);
    return check_status(result);
}
