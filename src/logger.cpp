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
#include "xplm.h"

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

// --- diagnostics for the simulator's log -------------------------------------

constexpr int DIAG_LINE_SIZE = 400;
constexpr int DIAG_QUEUE_SIZE = 32;
constexpr char DIAG_PREFIX[] = "vorkel: ";

// Lines the workers queued for the main thread; guarded by diag_guard, held
// only to copy a line in or out.
static char diag_queue[DIAG_QUEUE_SIZE][DIAG_LINE_SIZE];
static int diag_first = 0;  // oldest queued line
static int diag_queued = 0;
static std::mutex diag_guard;

// "vorkel: " and the formatted text, cut to fit, into `line`.
static void diag_format(char* line, const char* format, va_list args)
{
    const size_t prefix = sizeof DIAG_PREFIX - 1;
    memcpy(line, DIAG_PREFIX, prefix);
    if (vsnprintf(line + prefix, DIAG_LINE_SIZE - prefix, format, args) < 0) line[prefix] = '\0';
}

static void diag_emit(const char* line)
{
    char text[DIAG_LINE_SIZE + 1];
    snprintf(text, sizeof text, "%s\n", line);
    XPLMDebugString(text);
    log_write("%s", line);
}

void diag_write(const char* format, ...)
{
    char line[DIAG_LINE_SIZE];
    va_list args;
    va_start(args, format);
    diag_format(line, format, args);
    va_end(args);
    diag_emit(line);
}

void diag_post(const char* format, ...)
{
    char line[DIAG_LINE_SIZE];
    va_list args;
    va_start(args, format);
    diag_format(line, format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(diag_guard);
    if (diag_queued == DIAG_QUEUE_SIZE) return;
    memcpy(diag_queue[(diag_first + diag_queued) % DIAG_QUEUE_SIZE], line, DIAG_LINE_SIZE);
    ++diag_queued;
}

void diag_flush(void)
{
    for (;;) {
        char line[DIAG_LINE_SIZE];
        {
            std::lock_guard<std::mutex> lock(diag_guard);
            if (diag_queued == 0) return;
            memcpy(line, diag_queue[diag_first], DIAG_LINE_SIZE);
            diag_first = (diag_first + 1) % DIAG_QUEUE_SIZE;
            --diag_queued;
        }
        diag_emit(line);  // outside the guard: a worker never waits for the simulator
    }
}
