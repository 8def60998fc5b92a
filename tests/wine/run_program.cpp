/*
 * Runs a Windows program with its standard streams on pipes, gives it the input and collects its
 * output and errors together, without carriage returns. It returns the exit status, or -1 if a
 * pipe or the process could not be made. One thread writes while the caller reads until the
 * program's end of the pipe closes.
 */
#include "run_program.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <thread>

std::string windows_path(std::string path)
{
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

int run_program(const std::string& program, const std::string& arguments, const std::string& input,
                std::string* out)
{
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE out_read, out_write, in_read, in_write;
    if (!CreatePipe(&out_read, &out_write, &inherit, 0)) return -1;
    if (!CreatePipe(&in_read, &in_write, &inherit, 0)) {
        CloseHandle(out_read);
        CloseHandle(out_write);
        return -1;
    }
    // The program must not inherit these ends: holding the write end of its own input, it would
    // never see that input end.
    SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out_write;
    startup.hStdError = out_write;
    startup.hStdInput = in_read;
    PROCESS_INFORMATION process;
    std::string command = "\"" + windows_path(program) + "\" " + arguments;
    const BOOL started = CreateProcessA(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    // Our copies must be closed, or the reading below would never reach the end of the output.
    CloseHandle(out_write);
    CloseHandle(in_read);
    if (!started) {
        CloseHandle(out_read);
        CloseHandle(in_write);
        return -1;
    }
    // The input goes in beside the reading of the output, so that neither
    // pipe can fill up and hold the program.
    std::thread feed([&] {
        DWORD done;
        if (!input.empty())
            WriteFile(in_write, input.data(), static_cast<DWORD>(input.size()), &done, nullptr);
        // Closing the pipe tells the program that its input is complete, even when that was empty.
        CloseHandle(in_write);
    });
    char buf[4096];
    DWORD got;
    out->clear();
    while (ReadFile(out_read, buf, sizeof buf, &got, nullptr) && got > 0)
        for (DWORD i = 0; i < got; ++i)
            if (buf[i] != '\r') *out += buf[i];
    CloseHandle(out_read);
    feed.join();
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return static_cast<int>(status);
}
