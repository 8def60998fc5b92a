#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cctype>
#include <csignal>

#include "host_os.h"

const char* const host_default_plugin = "Resources/plugins/vorkel/64/win.xpl";

bool input_ready(int ms)
{
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    switch (GetFileType(in)) {
    case FILE_TYPE_PIPE: {
        // A pipe cannot be waited on: it is looked at every millisecond. One
        // whose writer has gone fails the look, and the read then ends.
        for (int waited = 0;; ++waited) {
            DWORD bytes = 0;
            if (!PeekNamedPipe(in, nullptr, 0, nullptr, &bytes, nullptr) || bytes > 0) return true;
            if (waited >= ms) return false;
            Sleep(1);
        }
    }
    case FILE_TYPE_CHAR:  // a console
        return WaitForSingleObject(in, static_cast<DWORD>(ms)) == WAIT_OBJECT_0;
    default:  // a file: always readable
        return true;
    }
}

long input_read(char* buf, size_t size)
{
    DWORD got = 0;
    const DWORD want = size > 65536 ? 65536 : static_cast<DWORD>(size);
    if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, want, &got, nullptr)) return 0;
    return static_cast<long>(got);
}

std::string whole_path(const std::string& path)
{
    const bool absolute =
        (path.size() >= 2 && isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') ||
        (!path.empty() && (path[0] == '\\' || path[0] == '/'));
    if (path.empty() || absolute) return path;
    // In UTF-8, as the plug-in's loader takes paths.
    wchar_t here[MAX_PATH];
    char folder[4 * MAX_PATH] = ".";
    const DWORD n = GetCurrentDirectoryW(MAX_PATH, here);
    if (n > 0 && n < MAX_PATH)
        WideCharToMultiByte(CP_UTF8, 0, here, -1, folder, sizeof folder, nullptr, nullptr);
    return std::string(folder) + "\\" + path;
}

void on_stop_signals(void (*handler)(int))
{
    signal(SIGINT, handler);
    signal(SIGTERM, handler);
}
