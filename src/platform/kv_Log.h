// The program log "Vosk.log": opened only when the command line holds "-log";
// once open, every line is appended (the file is opened and closed per line,
// so the log survives a crash up to its last line) and echoed to stdout.
// A run writes at most 16 MB of log: a last line says when it is full. A line
// longer than 4096 bytes is cut (the cut is noted on it), and a line that
// comes more than 10 times in a row is counted past that rather than
// written: "(the line above came N more times)" follows when a different
// line comes. What the program writes to standard error for the scripts
// keeps the same bounds (kv_Log_ToStandardError).
#pragma once

#include <ctime>
#include <string>
#include <string_view>

// Returns 1 when the log was opened now, 0 when it was already open or
// opening failed.
int kv_Log_Open(const char* name);
// Appends one line when the log is open; does nothing otherwise.
void kv_Log_Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int kv_Log_IsOpen(void);
// Text that comes from files and scripts as the log writes it: a control
// character becomes an escape ("\n", "\r", "\t", "\x1b"), so one call is
// always one line and the text cannot forge lines or steer a terminal. What
// writes such text elsewhere (standard error) escapes it the same way.
std::string kv_Log_Escape(std::string_view text);
// Writes one line to standard error (a trailing line feed is the caller's
// business: the text is escaped as the log escapes it) within the log's
// bounds, kept apart from the log's own: at most 16 MB a run with a last line
// that says so, a line cut at 4096 bytes, and a line that repeats the one
// before counted past ten rather than written again.
void kv_Log_ToStandardError(std::string_view text);
// The log's first line for a local time: "Log started: %i/%02i/%02i @ %02i:%02i:%02i".
void kv_Log_FormatStartLine(const struct tm* local, char* buffer, int size);
// Forgets the open log and standard error's count (tests only): the next
// kv_Log_Open starts afresh.
void kv_Log_ResetForTest(void);
