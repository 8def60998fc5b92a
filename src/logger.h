// The optional log file "Resources/plugins/vorkel.log".
#pragma once

#include <cstdint>

#define LOG_FILE_PATH "Resources/plugins/vorkel.log"

#if defined(__GNUC__)
#define LOG_FORMAT_CHECK_AT(f, a) __attribute__((format(printf, f, a)))
#else
#define LOG_FORMAT_CHECK_AT(f, a)
#endif
#define LOG_FORMAT_CHECK LOG_FORMAT_CHECK_AT(1, 2)

// 1 for the values of the setting `log` that switch logging on: "on" and "ON".
int log_switch_on(const char* value);

// Takes the setting `log` as a load left it: logging is on from the next
// line while it is "on" or "ON". Every thread reads the switch; any thread
// may set it.
void log_use_setting(const char* value);

// Writes one timestamped line while logging is on (log_use_setting). Safe
// to call from any thread. Returns 0. The line is formatted at once, with
// control bytes and bytes that are not UTF-8 in it shown as \xHH (names and
// values from outside may hold them; see escape.h); while the log writer
// runs it is queued for the writer, otherwise appended to the file before the
// call returns. Only a regular file is written, and nothing here waits for
// one to be opened: a named pipe, a device (also through a link, /dev/null
// as well) or a folder at the log's path is said once in the simulator's log
// and no log is written while it is there.
int log_write(const char* format, ...) LOG_FORMAT_CHECK;

// The key log's line for a key event, "Port: P KeyNNN word", written as
// log_write would write it, in its place among the other lines; while the
// log writer runs, the writer makes the line, so the caller only queues the
// event (the main thread's frame stays short with many keys). `word` has at
// most 7 characters.
void log_key_event(int32_t port, int32_t key, const char* word);

// The log writer thread: from log_start on, lines go through a queue to it, so
// no caller waits for the disk; a full queue drops lines and logs their count
// later. log_stop returns once every queued line is in the file. Both end by
// writing what is queued for the simulator's log (diag_flush), so that a note
// about the log's path is there when they return. Main thread.
void log_start(void);
void log_stop(void);

// Removes the log file, read-only or not; a missing file is no error. Only a
// regular file (or a link to one) is removed; anything else there is left.
void log_remove(void);

// Lines for the simulator's own log (Log.txt), each led by "vorkel: ", and
// the same line in vorkel.log while logging is on; shown safely as log_write
// shows its lines. Only the main thread may call the simulator, so:
// diag_write (main thread) writes one line at once;
// diag_post and diag_post_state (any thread: the workers) queue one, and the
// main thread writes what is queued with diag_flush in its next frame.
//
// The queue holds 32 lines. diag_post_state's line tells the state of `key`
// (a port's slot, 0-7, or any other number 0 or more that the caller keeps
// for one thing): when the queue is full, the oldest line that a newer line
// of its own key (the new one included) tells better is dropped to make
// room, so the latest word on every key stays. A diag_post line (no key) is
// never dropped for another; when nothing can make room, the new line itself
// is dropped. Every line lost is counted, and diag_flush writes
// "vorkel: N lines dropped: ..." before the lines that were kept.
//
// Both return 1 once the line is queued and 0 when it was dropped: a caller
// counts a line as said only on 1, and says it again later otherwise.
constexpr int DIAG_NO_KEY = -1;
void diag_write(const char* format, ...) LOG_FORMAT_CHECK;
int diag_post(const char* format, ...) LOG_FORMAT_CHECK;
int diag_post_state(int key, const char* format, ...) LOG_FORMAT_CHECK_AT(2, 3);
void diag_flush(void);
