#include "logger.h"

#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>  // _chmod
#endif

#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "config.h"
#include "xplm.h"

int log_switch_on(const char* value)
{
    return strcmp(value, "on") == 0 || strcmp(value, "ON") == 0 ? 1 : 0;
}

static int logging_on(void)
{
    std::lock_guard<std::mutex> lock(log_guard);  // the loader may be writing the setting
    return log_switch_on(config.log);
}

constexpr size_t LINE_SIZE = 2048;

// The timestamp of now and `format` with its arguments, cut to fit, and the
// line end. Returns the length.
LOG_FORMAT_CHECK_AT(2, 0) static size_t format_line(char* line, const char* format, va_list args)
{
    const time_t now = time(nullptr);
    struct tm parts;
    local_time(&now, &parts);
    size_t used = strftime(line, LINE_SIZE, "%d.%m.%Y-%H:%M:%S ", &parts);
    const size_t room = LINE_SIZE - used - 1;  // one byte stays for the line end
    const int n = vsnprintf(line + used, room, format, args);
    if (n < 0) return 0;
    used += static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1;
    line[used++] = '\n';
    return used;
}

static size_t make_line(char* line, const char* format, ...) LOG_FORMAT_CHECK_AT(2, 3);
static size_t make_line(char* line, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const size_t used = format_line(line, format, args);
    va_end(args);
    return used;
}

// Appends bytes to the file, opened for this append only, so nothing stays
// open between appends. Bytes that cannot be written are dropped.
static void append_to_file(const char* first, size_t first_size, const char* second,
                           size_t second_size)
{
    FILE* file = fopen(LOG_FILE_PATH, "a");
    if (file == nullptr) return;
    fwrite(first, 1, first_size, file);
    if (second_size != 0) fwrite(second, 1, second_size, file);
    fclose(file);
}

// --- the log writer ------------------------------------------------------------
// While it runs, lines are queued here, in the order they were written, and
// the writer thread appends them to the file, so no caller ever waits for the
// disk. The queue is a ring of bytes: callers copy their line in at head under
// queue_guard; the writer appends the bytes from tail to head without the
// guard (callers never write there until tail moves past them) and then moves
// tail. A line that does not fit is dropped and counted, and a note with the
// count goes into the log ahead of the next line that fits.

constexpr size_t QUEUE_SIZE = size_t{1} << 20;
static char queue[QUEUE_SIZE];
static size_t queue_head = 0;  // bytes ever queued; the next one goes to head % QUEUE_SIZE
static size_t queue_tail = 0;  // bytes ever appended to the file
static int32_t lines_dropped = 0;
static bool writer_running = false;  // set by log_start, cleared by the writer when it ends
static bool writer_stopping = false;
static std::mutex queue_guard;
static std::condition_variable queue_filled;
static std::thread writer;

static size_t dropped_note(char* line, int32_t count)
{
    return make_line(line, "log_write(): %d lines dropped, the log queue was full", count);
}

// Copies bytes in at head; queue_guard is held and there is room.
static void queue_put(const char* bytes, size_t size)
{
    const size_t at = queue_head % QUEUE_SIZE;
    const size_t first = size < QUEUE_SIZE - at ? size : QUEUE_SIZE - at;
    memcpy(queue + at, bytes, first);
    memcpy(queue, bytes + first, size - first);
    queue_head += size;
}

// 1 when the line is queued or dropped; 0 when no writer runs and the caller
// is to append it itself.
static int queue_line(const char* line, size_t size)
{
    std::unique_lock<std::mutex> lock(queue_guard);
    if (!writer_running) return 0;
    const bool was_empty = queue_head == queue_tail;
    size_t room = QUEUE_SIZE - (queue_head - queue_tail);
    if (lines_dropped > 0) {
        char note[LINE_SIZE];
        const size_t note_size = dropped_note(note, lines_dropped);
        if (note_size + size > room) {
            ++lines_dropped;
            return 1;
        }
        queue_put(note, note_size);
        lines_dropped = 0;
        room -= note_size;
    }
    if (size > room) {
        ++lines_dropped;
        return 1;
    }
    queue_put(line, size);
    lock.unlock();
    if (was_empty) queue_filled.notify_one();
    return 1;
}

static void writer_main(void)
{
    std::unique_lock<std::mutex> lock(queue_guard);
    for (;;) {
        queue_filled.wait(lock, [] { return queue_head != queue_tail || writer_stopping; });
        if (queue_head == queue_tail) break;  // stopping, and everything is written
        const size_t from = queue_tail;
        const size_t to = queue_head;
        lock.unlock();
        const size_t at = from % QUEUE_SIZE;
        const size_t size = to - from;
        const size_t first = size < QUEUE_SIZE - at ? size : QUEUE_SIZE - at;
        append_to_file(queue + at, first, queue, size - first);
        lock.lock();
        queue_tail = to;
    }
    // Lines written from now on are appended by their callers.
    writer_running = false;
    const int32_t dropped = lines_dropped;
    lines_dropped = 0;
    lock.unlock();
    if (dropped > 0) {
        char note[LINE_SIZE];
        append_to_file(note, dropped_note(note, dropped), nullptr, 0);
    }
}

void log_start(void)
{
    std::lock_guard<std::mutex> lock(queue_guard);
    if (writer_running || writer.joinable()) return;
    writer_stopping = false;
    writer_running = true;
    writer = std::thread(writer_main);
}

void log_stop(void)
{
    {
        std::lock_guard<std::mutex> lock(queue_guard);
        if (!writer.joinable()) return;
        writer_stopping = true;
    }
    queue_filled.notify_one();
    writer.join();
}

int log_write(const char* format, ...)
{
    if (!logging_on()) return 0;

    // The whole line is built here and handed on in one piece, so lines of
    // threads writing at the same moment do not interleave.
    char line[LINE_SIZE];
    va_list args;
    va_start(args, format);
    const size_t used = format_line(line, format, args);
    va_end(args);
    if (used == 0) return 0;
    if (!queue_line(line, used)) append_to_file(line, used, nullptr, 0);
    return 0;
}

void log_remove(void)
{
    // A read-only file is made writable first, which Windows needs to remove it.
#if defined(_WIN32)
    _chmod(LOG_FILE_PATH, _S_IREAD | _S_IWRITE);  // MSVC has chmod only under this name
#else
    chmod(LOG_FILE_PATH, S_IREAD | S_IWRITE);
#endif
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
LOG_FORMAT_CHECK_AT(2, 0) static void diag_format(char* line, const char* format, va_list args)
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
