// The checks and the restart of the printer status service's watchdog. The
// service and the watchdog meet only through the process list, the heartbeat
// file's modification time and the two commands that stop and start it.
#pragma once

#include <functional>

// Program name of the service; the process list shows its first 15 characters.
extern const char c_szServiceName[];
// Where the service is installed and started from.
extern const char c_szServicePath[];
// Passes between two unconditional restarts.
constexpr int c_iRestartPasses = 3600;
// Oldest heartbeat, in whole seconds, that still counts as fresh.
constexpr int c_iHeartbeatMaxAgeSeconds = 9;

// True when at least one process of the service runs: a process of the
// installed program, run by the watchdog's own user (root).
bool CheckIsRunning();

// True when service.hb in the print-side Temp folder is at most 9 whole
// seconds old (a modification time in the future counts as fresh).
bool CheckServiceHeartbeat();

// One pass's decision: adds 1 to passCounter; below the restart count it asks
// running() and, only when that holds, heartbeatFresh(). Returns true when
// the service must be restarted, after logging the counter and setting it to 0.
bool PassNeedsRestart(int &passCounter, const std::function<bool()> &running,
                      const std::function<bool()> &heartbeatFresh);

// Ends every process of the service, as CheckIsRunning finds them, by pid
// (SIGTERM, and SIGKILL for what is left after 1 s) and starts it again from
// /usr/sbin in the background, immune to hang-ups, its output discarded. Does
// not wait for it; results are not looked at.
void RestartService();

// The endless loop: one pass about every second.
[[noreturn]] void StartTask();
