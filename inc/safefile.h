// Files and folders in the shared folders /tmp and /var/vexa, which every
// local user can write. Nothing here follows a link at the last component of
// a path, blocks on a FIFO, or writes into a file that is not a regular file
// of the running user with a single name. Descriptors come back close-on-exec
// and blocking; -1 (or false) means refused or failed, with errno set.
// Parent folders are taken as they are: they are the system's (/tmp,
// /var/vexa) or were made by ownFolder().
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace safefile
{

// Makes the folder one that only the running user can write, with the given
// mode (0700 for private folders). A missing folder is created (parents are
// not). An existing one is taken when it is a real folder (not a link) of the
// running user that group and others cannot write; its mode is then set.
// A link, a file, another user's folder or one others can write is left as
// it is and refused.
bool ownFolder(const char *path, mode_t mode);

// Opens a file to write to: flags are O_WRONLY or O_RDWR plus any of
// O_CREAT, O_APPEND and O_TRUNC. Refuses a link, a FIFO, a device, another
// user's file and a file with more than one name (a hard link planted at the
// name); O_TRUNC empties the file only once it has been checked.
int openOwn(const char *path, int flags, mode_t mode);

// Opens a file that every local user shares (flags: O_WRONLY or O_RDWR plus
// any of O_CREAT, O_APPEND and O_TRUNC): a regular file with a single name,
// whoever made it; a link, a FIFO, a device or a second name of some file is
// refused. With O_CREAT a missing file is created with exactly mode, the
// umask notwithstanding, so that every user it names can write it.
int openShared(const char *path, int flags, mode_t mode);

// Creates a new file for writing; fails with EEXIST when anything, a
// dangling link included, is at the name already.
int createNew(const char *path, mode_t mode);

// Opens a regular file for reading: not through a link, never blocking on a
// FIFO. With ownedByUserOrRoot, also refuses a file that belongs to another
// user.
int openRegular(const char *path, bool ownedByUserOrRoot = false);

// Reads a whole regular file as openRegular() opens it; false (and text
// untouched) when it cannot be opened or read.
bool readRegular(const char *path, std::string &text, bool ownedByUserOrRoot = false);

// Replaces the file with the bytes in one step: a new file in the same
// folder takes them, is flushed to the disk and renamed over the old name.
// The old file's mode is kept; a new file gets 0666 less the umask. On any
// failure the old file stays whole and no temporary file is left. A link at
// the name is replaced, never followed.
bool replaceFile(const char *path, const void *data, std::size_t size);

} // namespace safefile
