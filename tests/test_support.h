// Helpers shared by the unit tests: a private working folder laid out like the
// simulator's, file fixtures, and a reset of the shared tables.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "config.h"
#include "reset_tables.h"

// Makes a fresh folder holding Resources/plugins/, works in it, and returns to
// the previous working folder when it goes.
class scoped_workdir {
public:
    scoped_workdir()
    {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) != nullptr) previous_ = cwd;
        char pattern[] = "/tmp/vorkel-test-XXXXXX";
        const char* made = mkdtemp(pattern);
        path_ = made != nullptr ? made : "/tmp";
        mkdir((path_ + "/Resources").c_str(), 0755);
        mkdir((path_ + "/Resources/plugins").c_str(), 0755);
        if (chdir(path_.c_str()) != 0) perror("chdir");
    }
    ~scoped_workdir()
    {
        if (chdir(previous_.c_str()) != 0) perror("chdir");
        const std::string command = "rm -rf '" + path_ + "'";
        if (system(command.c_str()) != 0) perror("rm");
    }
    const std::string& path() const { return path_; }

private:
    std::string previous_;
    std::string path_;
};

inline void write_file(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool file_exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Writes `text` as Resources/plugins/vorkel.ini and loads it.
inline int load_text(const std::string& text, const std::string& folder = "Resources/plugins/")
{
    write_file(folder + "vorkel.ini", text);
    return load_config(folder.c_str());
}
