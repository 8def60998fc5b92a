// Helpers of the Windows tests: a private working folder laid out like the
// simulator's, a clock, and waiting for an event with a generous deadline.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <direct.h>
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

// Makes a fresh folder holding Resources\plugins\, works in it, and returns
// to the previous working folder when it goes.
class scoped_workdir {
public:
    scoped_workdir()
    {
        char cwd[MAX_PATH];
        if (_getcwd(cwd, sizeof cwd) != nullptr) previous_ = cwd;
        char temp[MAX_PATH];
        GetTempPathA(sizeof temp, temp);
        path_ = std::string(temp) + "vorkel-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                std::to_string(++made_);
        CreateDirectoryA(path_.c_str(), nullptr);
        CreateDirectoryA((path_ + "\\Resources").c_str(), nullptr);
        CreateDirectoryA((path_ + "\\Resources\\plugins").c_str(), nullptr);
        _chdir(path_.c_str());
    }
    ~scoped_workdir()
    {
        _chdir(previous_.c_str());
        DeleteFileA((path_ + "\\Resources\\plugins\\vorkel.log").c_str());
        RemoveDirectoryA((path_ + "\\Resources\\plugins").c_str());
        RemoveDirectoryA((path_ + "\\Resources").c_str());
        RemoveDirectoryA(path_.c_str());
    }

private:
    static inline int made_ = 0;
    std::string previous_;
    std::string path_;
};

inline std::string read_log()
{
    std::ifstream in("Resources\\plugins\\vorkel.log");  // text: lines end in \n
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline unsigned long long now_ms()
{
    return GetTickCount64();
}

// Polls `done` until it holds or `ms` have passed; whether it held.
template <typename F>
bool wait_for(F done, unsigned ms = 10000)
{
    const unsigned long long deadline = now_ms() + ms;
    while (!done()) {
        if (now_ms() > deadline) return false;
        Sleep(5);
    }
    return true;
}
