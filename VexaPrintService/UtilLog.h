// Diagnostic log of the print-side programs. Off until SetLogEnable(true);
// while off, WriteStringLog returns at once and touches no file.
#pragma once

#include <QString>

// File-name prefix of this program's log files ("log_srv", "log_wd", "log_un").
// Every program that links the log module defines it once.
extern const char c_szLogFilePrefix[];

// Switches logging on (a new file series named from the current time, index 0)
// or off. Call it before other threads start writing.
void SetLogEnable(bool enable);

// Writes one line "[time] (file@line function) message". format is
// printf-style; integers are passed for %d. The message is cut at 1023
// bytes. Safe to call from any thread; failures lose the line silently.
void WriteStringLog(const char *file, int line, const char *function, QString format, ...);

#define WRITE_LOG(...) WriteStringLog(__FILE__, __LINE__, __FUNCTION__, __VA_ARGS__)
