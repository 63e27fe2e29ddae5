// Files in the shared /tmp, where every local user may create names while the
// daemon runs as root: nothing here follows a link at the last component,
// blocks on a FIFO, or writes or removes what is not the daemon's own file
// or, for page files, the file of the user the daemon made it for.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

// A regular file of the running user or of owner, with no second name (a
// hard link planted elsewhere would carry every write out).
bool isRegularFileOf(const struct stat &info, uid_t owner);
// The daemon's own file: isRegularFileOf the running user.
bool isOwnRegularFile(const struct stat &info);
// The same for what path names itself (lstat); false when there is nothing.
bool isOwnRegularFile(const char *path);

// Opens path for appending, creating it with mode when missing. -1 (errno
// set) unless what it opened is the daemon's own file; the descriptor is
// close-on-exec and blocking.
int openOwnFileForAppend(const char *path, mode_t mode);

// Creates path as a new file for writing (O_EXCL) with mode, then gives it
// to owner. A name that exists, whoever's, is left as it is: -1 with EEXIST.
// A file that cannot be given to owner is removed again: -1.
int createNewFile(const char *path, mode_t mode, uid_t owner);
// The same, but a file of owner's alone that holds the name already
// (removeFileOwnedBy) is removed first. What else holds it is left: -1, EEXIST.
int createReplacingFileOf(const char *path, mode_t mode, uid_t owner);

// Removes path when it is the daemon's own file; true when it did.
bool removeOwnFile(const char *path);
// Removes path when it is a regular file of owner's with no second name;
// true when it did. The unlink runs with owner's file rights, so in the
// sticky /tmp it cannot take a name someone else put there after the check.
bool removeFileOwnedBy(const char *path, uid_t owner);
