#include "logger.h"

#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>  // chmod
#endif

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "config.h"

static int logging_on(void)
{
    std::lock_guard<std::mutex> lock(log_guard);  // the loader may be writing the setting
    return strcmp(config.log, "on") == 0 || strcmp(config.log, "ON") == 0;
}

static void local_time(const time_t* now, struct tm* out)
{
#if defined(_WIN32)
    localtime_s(out, now);
#else
    localtime_r(now, out);
#endif
}

int log_write(const char* format, ...)
{
    if (!logging_on()) return 0;

    // The whole line is built here and handed to the file in one append, so
    // lines of threads writing at the same moment do not interleave.
    char line[2048];
    const time_t now = time(nullptr);
    struct tm parts;
    local_time(&now, &parts);
    size_t used = strftime(line, sizeof line, "%d.%m.%Y-%H:%M:%S ", &parts);

    const size_t room = sizeof line - used - 1;  // one byte stays for the line end
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(line + used, room, format, args);
    va_end(args);
    if (n < 0) return 0;
    used += static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1;
    line[used++] = '\n';

    FILE* file = fopen(LOG_FILE_PATH, "a");
    if (file == nullptr) return 0;
    char buffer[2 * sizeof line];  // big enough that the line leaves in one write
    setvbuf(file, buffer, _IOFBF, sizeof buffer);
    fwrite(line, 1, used, file);
    fclose(file);
    return 0;
}

void log_remove(void)
{
    // A read-only file is made writable first, which Windows needs to remove it.
    chmod(LOG_FILE_PATH, S_IREAD | S_IWRITE);
    remove(LOG_FILE_PATH);
}
