// File utilities of the scan library: paths, folders and files.
//
// All functions take NUL-terminated narrow paths and keep no state. Every path
// argument (and the buffer of write_buffer_to_file) must be non-null; a null
// one is a programming error stopped by an assertion. Paths of any length work.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace helper
{

// Folder part of a path as POSIX dirname gives it: "a/b/c" -> "a/b",
// "abc" -> ".", "/" -> "/".
std::string get_file_directory(const char *path);

// Creates the folder and every missing parent (mode 0777 less the umask).
// A failing step prints "<path> created failed!/n" on standard output and the
// walk goes on; a path without any "/" prints "dir is not directory!/n" and
// creates nothing. True when the whole path is a folder at the end.
bool create_directory(const char *dir);

// create_directory() of the file's folder part.
bool create_file_directory(const char *file);

// Joins a folder and a name with exactly one "/". Leading blanks and then one
// leading "/" of the name are dropped; a null name gives the folder with a
// trailing "/" (an empty folder stays empty).
std::string combine_path_file(const char *dir, const char *name);

// Copies a file. The destination's folder is created when missing; when the
// destination is an existing folder the copy goes into it under the source's
// base name. With overwrite an existing target is deleted first, otherwise it
// is truncated. False when the source cannot be read, the target cannot be
// written, or a read or write fails. Copying a file onto itself leaves it as
// it is and succeeds.
bool copy_file(const char *src, const char *dst, bool overwrite);

// Appends every entry of the folder (files, folders, links; not "." and "..")
// as dir + "/" + name, in the order the system lists them. With recursive a
// folder's entries follow it at once, to any depth; links are never
// followed. False, with the list untouched, when the folder cannot be opened.
bool enum_directory(const char *dir, std::vector<std::string> &list, bool recursive);

// Removes a file (or link). True when it was removed.
bool delete_file(const char *file);

// Removes a folder with everything below it; links, the path itself
// included, are removed, never followed. True when the folder is gone
// afterwards.
bool delete_directory(const char *dir);

// Replaces the file with the given bytes (size > 0). False when the file
// cannot be created or not every byte reached it.
bool write_buffer_to_file(const char *file, const void *data, std::size_t size);

} // namespace helper
