// Single-instance guard shared by the GUI programs: a pid file held under an
// fcntl write lock for the life of the process.
#pragma once

// Takes a write lock on the whole file (also as it grows) without waiting.
// Returns fcntl's result: 0 taken, -1 failed with errno set.
int lockfile(int fd);

// Call first thing in main(), before any Qt object exists. Returns 0 when
// this process now holds the lock and has written its pid into the file, 1
// when another process holds it. Exits the process with status 1 when the
// file cannot be opened or locked for another reason. Reports to syslog.
// The descriptor stays open on purpose: the lock ends with the process.
int already_running(const char *filename);
