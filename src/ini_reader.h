// The INI reader of vorkel.ini: one dialect on every system, read from a
// buffer. It calls its line handler as the inih library (version 55, default
// build) calls its own, line for line, so a file means the same wherever the
// plug-in runs.
//
// The text is read in pieces: up to and including the next line feed, but at
// most INI_PIECE_LENGTH bytes, so the rest of a longer line is a piece of its
// own. Pieces are numbered from 1 and treated as lines, one by one:
// - Only the text before the piece's first zero byte counts; a UTF-8 byte
//   order mark at the start of the first piece is skipped; blanks (space,
//   tab, line feed, vertical tab, form feed, carriage return) at both ends
//   are dropped.
// - Empty after that, or ";" or "#" first: skipped.
// - Indented while a name was read since the latest accepted section header:
//   the handler gets that name (cut to INI_NAME_LENGTH) and the whole trimmed
//   piece as the value.
// - "[" first: a header. Its name is the text up to the first "]", cut to
//   INI_NAME_LENGTH; without a "]" before any inline comment it is an error.
// - Otherwise a name and a value, split at the first "=" or ":" before any
//   inline comment; without one it is an error. The name loses its trailing
//   blanks. The value loses an inline comment, then its blanks at both ends.
// An inline comment is a ";" right after a blank, where both lie in the
// text searched: behind the "[" of a header, the whole name line, or the
// value from just behind its separator (so "a=;b" keeps ";b", "a= ;b" has
// an empty value).
#pragma once

#include <cstddef>

constexpr size_t INI_PIECE_LENGTH = 199;
constexpr size_t INI_NAME_LENGTH = 49;

// Gets the section, name and value of each name and value line and each
// continuation; 0 marks the piece as an error line, anything else accepts it.
typedef int (*ini_line_handler)(void* user, const char* section, const char* name,
                                const char* value);

// Gets each piece as it was read, before its line is handled: `length` bytes
// at `text`, zero bytes included, with a zero byte after them.
typedef void (*ini_piece_handler)(void* user, const char* text, size_t length);

// Reads `length` bytes at `text`, calling `handler` (and `piece`, if not
// null) with `user`. Returns 0, or the number of the first piece that was an
// error line or that the handler marked as one. Lines with errors are skipped
// and reading goes on.
int ini_read(const char* text, size_t length, ini_line_handler handler, void* user,
             ini_piece_handler piece = nullptr);
