// The optional log file "Resources/plugins/vorkel.log".
#pragma once

#define LOG_FILE_PATH "Resources/plugins/vorkel.log"

#if defined(__GNUC__)
#define LOG_FORMAT_CHECK_AT(f, a) __attribute__((format(printf, f, a)))
#else
#define LOG_FORMAT_CHECK_AT(f, a)
#endif
#define LOG_FORMAT_CHECK LOG_FORMAT_CHECK_AT(1, 2)

// 1 for the values of the setting `log` that switch logging on: "on" and "ON".
int log_switch_on(const char* value);

// Writes one timestamped line while the setting `log` is "on" or "ON". Safe
// to call from any thread. Returns 0. The line is formatted at once; while
// the log writer runs it is queued for the writer, otherwise appended to the
// file before the call returns.
int log_write(const char* format, ...) LOG_FORMAT_CHECK;

// The log writer thread: from log_start on, lines go through a queue to it, so
// no caller waits for the disk; a full queue drops lines and logs their count
// later. log_stop returns once every queued line is in the file. Main thread.
void log_start(void);
void log_stop(void);

// Removes the log file, read-only or not; a missing file is no error.
void log_remove(void);

// Lines for the simulator's own log (Log.txt), each led by "vorkel: ", and
// the same line in vorkel.log while logging is on. Only the main thread may
// call the simulator, so:
// diag_write (main thread) writes one line at once;
// diag_post (any thread: the workers) queues one, and the main thread writes
// what is queued with diag_flush in its next frame. A full queue drops lines.
void diag_write(const char* format, ...) LOG_FORMAT_CHECK;
void diag_post(const char* format, ...) LOG_FORMAT_CHECK;
void diag_flush(void);
