// The daemon's run flag and its two log files, shared by all its processes.
#pragma once

#include <csignal>
#include <cstdio>

// Run flag: the listening loop and every request loop run while it is set.
// SIGQUIT clears it in the process that receives it.
extern volatile sig_atomic_t flag;

// Bound of each log in bytes: past it the log is moved aside to its name +
// ".1" (replacing the one kept before) and started afresh.
constexpr long VEXA_LOG_BOUND = 4L << 20;

extern FILE *outFile; // "/tmp/vexa_scan_info.log": successes, traces, process lines
extern FILE *errFile; // "/tmp/vexa_scan_err.log": failures

// Creates both logs empty (once per daemon start). True when both are open;
// a log that cannot be opened is skipped and its lines are dropped.
bool VexaInitDbg();

// Closes the inherited log streams and opens both logs again for appending.
// Every connection and data process calls it first.
bool VexaReopenDbg();

// One line each, flushed at once so that lines of different processes stay
// whole and in order. The text carries its own "[VexaScanSDK] " prefix.
void VexaDbgInfo(const char *format, ...) __attribute__((format(printf, 1, 2)));
void VexaDbgErr(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The SIGQUIT line, written with async-signal-safe calls only.
void VexaDbgSignalLine(int signal);
