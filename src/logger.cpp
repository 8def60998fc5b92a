#include "logger.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "escape.h"
#include "fixed_texts.h"
#include "port.h"
#include "simulator.h"

int log_switch_on(const char* value)
{
    return strcmp(value, "on") == 0 || strcmp(value, "ON") == 0 ? 1 : 0;
}

static std::atomic<bool> log_on{false};

void log_use_setting(const char* value)
{
    log_on.store(log_switch_on(value) != 0);
}

static int logging_on(void)
{
    return log_on.load() ? 1 : 0;
}

constexpr size_t LINE_SIZE = 2048;

// `format` with its arguments put in, shown safely (names and values from
// outside may hold control bytes), into `text` of `size` bytes, cut to fit.
// Returns the length.
LOG_FORMAT_CHECK_AT(3, 0)
static size_t format_shown(char* text, size_t size, const char* format, va_list args)
{
    char raw[LINE_SIZE];
    if (vsnprintf(raw, sizeof raw, format, args) < 0) raw[0] = '\0';
    const size_t shown = escape_text(text, size, raw);
    return shown < size ? shown : strlen(text);
}

// The timestamp of `when` and `format` with its arguments, cut to fit, and
// the line end. Returns the length.
LOG_FORMAT_CHECK_AT(3, 0)
static size_t format_line(char* line, time_t when, const char* format, va_list args)
{
    struct tm parts;
    local_time(&when, &parts);
    size_t used = strftime(line, LINE_SIZE, FIXED_LOG_TIMESTAMP, &parts);
    // One byte stays for the line end.
    used += format_shown(line + used, LINE_SIZE - used - 1, format, args);
    line[used++] = '\n';
    return used;
}

static size_t make_line(char* line, time_t when, const char* format, ...) LOG_FORMAT_CHECK_AT(3, 4);
static size_t make_line(char* line, time_t when, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const size_t used = format_line(line, when, format, args);
    va_end(args);
    return used;
}

// A key event for the key log, as the caller hands it in; the writer makes
// its line.
struct key_note {
    time_t when;
    int32_t port;
    int32_t key;
    char word[8];
};

static size_t key_line(char* line, const key_note& note)
{
    return make_line(line, note.when, FIXED_KEY_EVENT, static_cast<int>(note.port),
                     static_cast<int>(note.key), note.word);
}

// What a note says a path is.
static const char* kind_words(int32_t kind)
{
    switch (kind) {
    case FILE_DIRECTORY:
        return "a folder";
    case FILE_PIPE:
        return "a named pipe";
    case FILE_DEVICE:
        return "a device";
    case FILE_SOCKET:
        return "a socket";
    default:
        return "something else";
    }
}

// The kind of what lies at the log's path as last said in the simulator's
// log; FILE_REGULAR while nothing is to be said.
static std::atomic<int32_t> refusal_said{FILE_REGULAR};

// The log file, opened for one append, or null. Only a regular file is
// written: a pipe (which would hold the writer up for good), a device or a
// folder there is said once in the simulator's log, and no log is written
// while it is there. *error: why a regular file could not be opened or made
// there (the system's error number); 0 when there is no such file to tell of.
static FILE* open_log(int* error)
{
    int32_t kind;
    *error = 0;
    FILE* file = file_open_append_regular(LOG_FILE_PATH, &kind);
    if (kind == FILE_REGULAR || kind == FILE_MISSING) {
        refusal_said.store(FILE_REGULAR);
        // No folder at the log's path: there is no log to lose lines of.
        if (file == nullptr && errno != ENOENT && errno != ENOTDIR) *error = errno;
        return file;
    }
    int32_t said = refusal_said.load();
    // One thread says it; it stays to be said when the note found no room.
    if (said != kind && refusal_said.compare_exchange_strong(said, kind) &&
        !diag_post("no log is written: %s is %s, not a regular file", LOG_FILE_PATH,
                   kind_words(kind)))
        refusal_said.store(FILE_REGULAR);
    return nullptr;
}

// Why lines could not be written, in a user's words.
static const char* loss_reason(int error, char* text, size_t size)
{
    switch (error) {
    case ENOSPC:
        return "disk full";
#ifdef EDQUOT
    case EDQUOT:
        return "disk quota exceeded";
#endif
    case EROFS:
        return "read-only file system";
    case EACCES:
    case EPERM:
        return "permission denied";
    case EFBIG:
        return "the file is too big";
    case EIO:
        return "input/output error";
    default:
        snprintf(text, size, "error %d", error);
        return text;
    }
}

// Lines of vorkel.log lost since it last took an append whole, and whether
// that was told: the first append that loses lines says so in the
// simulator's log, once, and the first append that works again tells how
// many were lost in all. Any thread that appends keeps them.
static std::atomic<int64_t> lines_lost{0};
static std::atomic<bool> loss_told{false};
// A write that failed part way left the file in the middle of a line: the
// next append that works ends that line first, so its own lines stay whole.
static std::atomic<bool> mid_line{false};

static int32_t lines_in(const char* bytes, size_t size)
{
    int32_t lines = 0;
    for (size_t i = 0; i < size; ++i) lines += bytes[i] == '\n';
    return lines;
}

// One append to the log file, opened for it alone, so nothing stays open
// between appends. The file is unbuffered and written in pieces gathered
// here, so a failed write says how much reached the file: the lines not
// written whole are counted lost, and so is everything after them.
constexpr size_t APPEND_PIECE = 8192;
struct file_append {
    FILE* file;
    int error;      // of the open, write or close that failed; 0 none
    int32_t lines;  // lines put
    int32_t lost;   // lines put that are not in the file whole
    bool mending;   // the piece starts with the line end of an earlier, cut line
    size_t used;
    char piece[APPEND_PIECE];
};

static void append_begin(file_append* a)
{
    a->lines = 0;
    a->lost = 0;
    a->used = 0;
    a->file = open_log(&a->error);
    a->mending = a->file != nullptr && mid_line.load();
    if (a->file != nullptr) setvbuf(a->file, nullptr, _IONBF, 0);
    if (a->mending) a->piece[a->used++] = '\n';
}

static void append_write_piece(file_append* a)
{
    if (a->used == 0) return;
    size_t written = 0;
    if (a->file != nullptr && a->error == 0) {
        errno = 0;
        written = fwrite(a->piece, 1, a->used, a->file);
        if (written < a->used) a->error = errno != 0 ? errno : EIO;
        if (written > 0) mid_line.store(a->piece[written - 1] != '\n');
    }
    // A mending line end that did not go ends no line of this append.
    const int32_t unwritten = lines_in(a->piece + written, a->used - written);
    a->lost += a->mending && written == 0 ? unwritten - 1 : unwritten;
    a->mending = false;
    a->used = 0;
}

static void append_put(file_append* a, const char* bytes, size_t size)
{
    a->lines += lines_in(bytes, size);
    while (size > 0) {
        const size_t room = APPEND_PIECE - a->used;
        const size_t n = size < room ? size : room;
        memcpy(a->piece + a->used, bytes, n);
        a->used += n;
        bytes += n;
        size -= n;
        if (a->used == APPEND_PIECE) append_write_piece(a);
    }
}

static void append_end(file_append* a)
{
    append_write_piece(a);
    if (a->file != nullptr) {
        errno = 0;
        // A close that fails may leave what was written off the disk.
        if (fclose(a->file) != 0 && a->error == 0) {
            a->error = errno != 0 ? errno : EIO;
            a->lost = a->lines;
        }
    }
    if (a->error != 0 && a->lost > 0) {
        lines_lost.fetch_add(a->lost);
        if (!loss_told.exchange(true)) {
            char text[32];
            if (!diag_post("vorkel.log: %d lines could not be written: %s", a->lost,
                           loss_reason(a->error, text, sizeof text)))
                loss_told.store(false);  // told with the next loss, or when it works again
        }
    } else if (a->file != nullptr && a->lines > 0 && lines_lost.load() > 0) {
        const int64_t lost = lines_lost.exchange(0);
        loss_told.store(false);
        if (lost > 0 &&
            !diag_post("vorkel.log: written again; %lld lines in all could not be written",
                       static_cast<long long>(lost)))
            lines_lost.fetch_add(lost);
    }
}

// Appends a line to the file in one append.
static void append_to_file(const char* line, size_t size)
{
    file_append a;
    append_begin(&a);
    append_put(&a, line, size);
    append_end(&a);
}

// --- the log writer ------------------------------------------------------------
// While it runs, lines are queued here, in the order they were written, and
// the writer thread appends them to the file, so no caller ever waits for the
// disk. The queue is a ring of bytes holding records: a kind, a size and that
// many bytes, either a whole line or a key note, whose line the writer makes.
// Callers copy their record in at head under queue_guard; the writer reads
// the records from tail to head without the guard (callers never write there
// until tail moves past them) and then moves tail. A record that does not fit
// is dropped and counted, and a note with the count goes into the log ahead
// of the next line that fits.

enum : char { RECORD_LINE = 'L', RECORD_KEY = 'K' };
constexpr size_t RECORD_HEAD = 1 + sizeof(uint32_t);  // the kind, the size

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
    return make_line(line, time(nullptr), "log_write(): %d lines dropped, the log queue was full",
                     count);
}

// Copies bytes in at head; queue_guard is held and there is room.
static void queue_put(const void* bytes, size_t size)
{
    const char* from = static_cast<const char*>(bytes);
    const size_t at = queue_head % QUEUE_SIZE;
    const size_t first = size < QUEUE_SIZE - at ? size : QUEUE_SIZE - at;
    memcpy(queue + at, from, first);
    memcpy(queue, from + first, size - first);
    queue_head += size;
}

// Copies `size` bytes out from `position` (a count of bytes ever queued).
static void queue_get(size_t position, void* bytes, size_t size)
{
    char* to = static_cast<char*>(bytes);
    const size_t at = position % QUEUE_SIZE;
    const size_t first = size < QUEUE_SIZE - at ? size : QUEUE_SIZE - at;
    memcpy(to, queue + at, first);
    memcpy(to + first, queue, size - first);
}

static void queue_put_record(char kind, const void* bytes, size_t size)
{
    const uint32_t record_size = static_cast<uint32_t>(size);
    queue_put(&kind, 1);
    queue_put(&record_size, sizeof record_size);
    queue_put(bytes, size);
}

// 1 when the record is queued or dropped; 0 when no writer runs and the
// caller is to append its line itself.
static int queue_record(char kind, const void* bytes, size_t size)
{
    std::unique_lock<std::mutex> lock(queue_guard);
    if (!writer_running) return 0;
    const bool was_empty = queue_head == queue_tail;
    size_t room = QUEUE_SIZE - (queue_head - queue_tail);
    if (lines_dropped > 0) {
        char note[LINE_SIZE];
        const size_t note_size = dropped_note(note, lines_dropped);
        if (RECORD_HEAD + note_size + RECORD_HEAD + size > room) {
            ++lines_dropped;
            return 1;
        }
        queue_put_record(RECORD_LINE, note, note_size);
        lines_dropped = 0;
        room -= RECORD_HEAD + note_size;
    }
    if (RECORD_HEAD + size > room) {
        ++lines_dropped;
        return 1;
    }
    queue_put_record(kind, bytes, size);
    lock.unlock();
    if (was_empty) queue_filled.notify_one();
    return 1;
}

// Appends the lines of the records from `from` to `to` to the file, opened
// once for them. The records are the writer's until it moves tail past them.
static void append_records(size_t from, size_t to)
{
    file_append a;
    append_begin(&a);
    for (size_t at = from; at < to;) {
        char kind;
        uint32_t size;
        queue_get(at, &kind, 1);
        queue_get(at + 1, &size, sizeof size);
        at += RECORD_HEAD;
        if (kind == RECORD_KEY) {
            key_note note;
            queue_get(at, &note, sizeof note);
            char line[LINE_SIZE];
            append_put(&a, line, key_line(line, note));
        } else {
            const size_t place = at % QUEUE_SIZE;
            const size_t first = size < QUEUE_SIZE - place ? size : QUEUE_SIZE - place;
            append_put(&a, queue + place, first);
            append_put(&a, queue, size - first);
        }
        at += size;
    }
    append_end(&a);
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
        append_records(from, to);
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
        append_to_file(note, dropped_note(note, dropped));
    }
}

void log_start(void)
{
    {
        std::lock_guard<std::mutex> lock(queue_guard);
        if (writer_running || writer.joinable()) return;
        writer_stopping = false;
        writer_running = true;
        writer = std::thread(writer_main);
    }
    // A log path that cannot be written is said now rather than at the first
    // frame (opening the log here makes an empty one, which its first line
    // would make anyway).
    if (logging_on()) {
        int error;
        FILE* file = open_log(&error);
        if (file != nullptr) fclose(file);
    }
    diag_flush();
}

void log_stop(void)
{
    {
        std::lock_guard<std::mutex> lock(queue_guard);
        if (!writer.joinable()) return;
        writer_stopping = true;
    }
    queue_filled.notify_one();
    // The writer opens nothing but a regular file and never waits for one to
    // be opened, so this wait ends once the queued lines are on disk.
    writer.join();
    diag_flush();                      // a note the writer made at its end
    refusal_said.store(FILE_REGULAR);  // the next start says it again
}

int log_write(const char* format, ...)
{
    if (!logging_on()) return 0;

    // The whole line is built here and handed on in one piece, so lines of
    // threads writing at the same moment do not interleave.
    char line[LINE_SIZE];
    va_list args;
    va_start(args, format);
    const size_t used = format_line(line, time(nullptr), format, args);
    va_end(args);
    if (!queue_record(RECORD_LINE, line, used)) append_to_file(line, used);
    return 0;
}

void log_key_event(int32_t port, int32_t key, const char* word)
{
    if (!logging_on()) return;
    key_note note{};
    note.when = time(nullptr);
    note.port = port;
    note.key = key;
    snprintf(note.word, sizeof note.word, "%s", word);
    if (queue_record(RECORD_KEY, &note, sizeof note)) return;
    char line[LINE_SIZE];
    append_to_file(line, key_line(line, note));
}

void log_remove(void)
{
    // Only a regular file: a pipe or a link to a device there is the user's
    // own, and the log is then not written at all.
    file_remove_regular(LOG_FILE_PATH);
}

// --- diagnostics for the simulator's log -------------------------------------

// A port name of 255 bytes fits, even with every byte escaped.
constexpr int DIAG_LINE_SIZE = 1280;
constexpr int DIAG_QUEUE_SIZE = 32;
constexpr char DIAG_PREFIX[] = "vorkel: ";

// Lines the workers queued for the main thread; guarded by diag_guard, held
// only to copy a line in or out. The lines stay in their slots; diag_order
// holds the used slots, oldest first.
static char diag_lines[DIAG_QUEUE_SIZE][DIAG_LINE_SIZE];
static int diag_keys[DIAG_QUEUE_SIZE];
static bool diag_used[DIAG_QUEUE_SIZE];
static int diag_order[DIAG_QUEUE_SIZE];
static int diag_queued = 0;
static int32_t diag_dropped = 0;  // lines lost since the last note about them
static std::mutex diag_guard;

// "vorkel: " and the formatted text, shown safely and cut to fit, into `line`.
LOG_FORMAT_CHECK_AT(2, 0) static void diag_format(char* line, const char* format, va_list args)
{
    const size_t prefix = sizeof DIAG_PREFIX - 1;
    memcpy(line, DIAG_PREFIX, prefix);
    format_shown(line + prefix, DIAG_LINE_SIZE - prefix, format, args);
}

static void diag_emit(const char* line)
{
    char text[DIAG_LINE_SIZE + 1];
    snprintf(text, sizeof text, "%s\n", line);
    xplm_simulator().debug_string(text);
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

// The place in diag_order of the oldest line that a newer one of its own key
// (or a new line of `key`) tells better; -1 when there is none. diag_guard
// is held.
static int superseded_line(int key)
{
    for (int i = 0; i < diag_queued; ++i) {
        const int k = diag_keys[diag_order[i]];
        if (k == DIAG_NO_KEY) continue;
        if (k == key) return i;
        for (int j = i + 1; j < diag_queued; ++j)
            if (diag_keys[diag_order[j]] == k) return i;
    }
    return -1;
}

// Queues `line` of `key`; when the queue is full, the oldest line that a
// newer line of its key tells better makes room, else `line` is dropped.
// Each line lost is counted.
static int diag_queue(int key, const char* line)
{
    std::lock_guard<std::mutex> lock(diag_guard);
    if (diag_queued == DIAG_QUEUE_SIZE) {
        ++diag_dropped;
        const int at = superseded_line(key);
        if (at < 0) return 0;
        diag_used[diag_order[at]] = false;
        memmove(diag_order + at, diag_order + at + 1,
                sizeof diag_order[0] * static_cast<size_t>(diag_queued - at - 1));
        --diag_queued;
    }
    int slot = 0;
    while (diag_used[slot]) ++slot;
    memcpy(diag_lines[slot], line, DIAG_LINE_SIZE);
    diag_keys[slot] = key;
    diag_used[slot] = true;
    diag_order[diag_queued++] = slot;
    return 1;
}

int diag_post(const char* format, ...)
{
    char line[DIAG_LINE_SIZE];
    va_list args;
    va_start(args, format);
    diag_format(line, format, args);
    va_end(args);
    return diag_queue(DIAG_NO_KEY, line);
}

int diag_post_state(int key, const char* format, ...)
{
    char line[DIAG_LINE_SIZE];
    va_list args;
    va_start(args, format);
    diag_format(line, format, args);
    va_end(args);
    return diag_queue(key < 0 ? DIAG_NO_KEY : key, line);
}

void diag_flush(void)
{
    for (;;) {
        char line[DIAG_LINE_SIZE];
        int32_t dropped;
        {
            std::lock_guard<std::mutex> lock(diag_guard);
            dropped = diag_dropped;
            diag_dropped = 0;
            if (diag_queued > 0) {
                const int slot = diag_order[0];
                memcpy(line, diag_lines[slot], DIAG_LINE_SIZE);
                diag_used[slot] = false;
                memmove(diag_order, diag_order + 1,
                        sizeof diag_order[0] * static_cast<size_t>(diag_queued - 1));
                --diag_queued;
            } else {
                line[0] = '\0';
            }
        }
        // Outside the guard: a worker never waits for the simulator. The
        // note comes before the lines that were kept.
        if (dropped > 0)
            diag_write(
                "%d lines dropped: the queue for the simulator's log was full (each "
                "port's latest line is kept)",
                dropped);
        if (line[0] == '\0') return;
        diag_emit(line);
    }
}
