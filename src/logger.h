// The optional log file "Resources/plugins/vorkel.log".
#pragma once

#define LOG_FILE_PATH "Resources/plugins/vorkel.log"

#if defined(__GNUC__)
#define LOG_FORMAT_CHECK __attribute__((format(printf, 1, 2)))
#else
#define LOG_FORMAT_CHECK
#endif

// Appends one timestamped line while the setting `log` is "on" or "ON".
// Safe to call from any thread. Returns 0.
int log_write(const char* format, ...) LOG_FORMAT_CHECK;

// Removes the log file, read-only or not; a missing file is no error.
void log_remove(void);
