// Single-instance guard shared by the GUI programs: a pid file of the user's
// own held under an fcntl write lock for the life of the process. One copy
// runs per user: people sharing a machine never stop each other.
#pragma once

#include <string>

// Takes a write lock on the whole file (also as it grows) without waiting.
// Returns fcntl's result: 0 taken, -1 failed with errno set.
int lockfile(int fd);

// The running user's own pid file for a program whose machine-wide name is
// path: "/var/vexa/mydaemon.pid" gives "/var/vexa/mydaemon-1000.pid" for
// uid 1000.
std::string userPidFile(const char *path);

// Call first thing in main(), before any Qt object exists, with the user's
// pid file. Returns 0 when this process now holds the lock and has written
// its pid into the file, 1 when another process of the user holds it. Exits
// the process with status 1 when the file cannot be made (no folder, no
// permission) or locked for another reason. Something at the name that is
// not a regular file of the user's own with one name (another user's file,
// a link, a FIFO, a folder) is left alone and the program runs unguarded:
// no one else can stop a user's program. Reports to syslog. The descriptor
// stays open on purpose: the lock ends with the process.
int already_running(const char *filename);
