/*
 * Handles path splitting and joining, folder creation and removal, copying and listing on top of
 * POSIX calls and stdio, and reports failures through return values. Creating a file's folder
 * takes the folder part of the path and passes it to the folder creation, which makes one path
 * prefix after another. Copying does this first, so a missing destination folder exists before the
 * target is opened. Removing a folder builds on the recursive listing and walks it backwards. No
 * state is kept between calls.
 */
#include "utils.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

// Programming errors: the message names the interface and the function.
#define UTILS_REQUIRE(condition, message) assert((condition) && message)

namespace helper
{

namespace
{

const std::size_t CopyBlock = 8192;

// Follows links, so a link to a folder counts as a folder. A path that cannot be examined counts
// as not being one.
bool is_directory(const std::string &path)
{
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// One step of create_directory: makes the folder unless it already is one.
void make_folder(const std::string &folder, const char *whole)
{
    if (is_directory(folder))
        return;
    // Someone else may have made it in the meantime; that is no failure.
    if (::mkdir(folder.c_str(), 0777) != 0 && !is_directory(folder)) {
        std::printf("%s created failed!/n", whole);
        std::fflush(stdout);
    }
}

// Last path component, as POSIX basename gives it.
std::string base_name(const char *path)
{
    // basename may write into its argument and may return a pointer into it, so it gets a writable
    // copy, terminator included. The result becomes a string before that copy is destroyed.
    std::vector<char> copy(path, path + std::strlen(path) + 1);
    return ::basename(copy.data());
}

} // namespace

std::string get_file_directory(const char *path)
{
    UTILS_REQUIRE(path, "utils.h: helper::get_file_directory: path is null");
    std::vector<char> copy(path, path + std::strlen(path) + 1);
    return ::dirname(copy.data());
}

bool create_directory(const char *dir)
{
    UTILS_REQUIRE(dir, "utils.h: helper::create_directory: dir is null");
    const std::string whole(dir);
    if (whole.find('/') == std::string::npos) {
        std::printf("dir is not directory!/n");
        std::fflush(stdout);
        return false;
    }
    // The search starts at index 1 so that the leading "/" of an absolute path does not yield an
    // empty folder name. "/a/b/c" gives "/a" and "/a/b" here, and the last component follows after
    // the loop.
    for (std::size_t slash = whole.find('/', 1); slash != std::string::npos;
         slash = whole.find('/', slash + 1))
        make_folder(whole.substr(0, slash), dir);
    // A trailing slash means the loop has made the last folder already: "a/b/" gives "a" and then
    // "a/b". The string holds at least one "/" at this point, so back() is valid.
    if (whole.back() != '/')
        make_folder(whole, dir);
    return is_directory(whole);
}

bool create_file_directory(const char *file)
{
    UTILS_REQUIRE(file, "utils.h: helper::create_file_directory: file is null");
    return create_directory(get_file_directory(file).c_str());
}

std::string combine_path_file(const char *dir, const char *name)
{
    UTILS_REQUIRE(dir, "utils.h: helper::combine_path_file: dir is null");
    // Example: "a" with "  /b" gives "a/b", and an empty folder with "b" gives "b", not "/b".
    std::string path(dir);
    if (!path.empty() && path.back() != '/')
        path += '/';
    if (name) {
        while (*name == ' ')
            ++name;
        if (*name == '/')
            ++name;
        path += name;
    }
    return path;
}

bool copy_file(const char *src, const char *dst, bool overwrite)
{
    UTILS_REQUIRE(src, "utils.h: helper::copy_file: src is null");
    UTILS_REQUIRE(dst, "utils.h: helper::copy_file: dst is null");
    FILE *in = std::fopen(src, "rb");
    if (!in)
        return false;
    struct stat source;
    // fopen can open a folder for reading, so the type is checked here, before anything is created
    // or deleted at the destination.
    if (::fstat(::fileno(in), &source) != 0 || S_ISDIR(source.st_mode)) {
        std::fclose(in);
        return false;
    }

    // The result is not used: for a bare name such as "b.txt" the folder part is ".", which
    // create_directory refuses although nothing is missing. A folder that really is missing shows
    // up when the target is opened.
    create_file_directory(dst);
    std::string target(dst);
    if (is_directory(target))
        target = combine_path_file(dst, base_name(src).c_str());

    // Opening the source itself for writing would truncate it: nothing to do.
    struct stat existing;
    // Device and inode together identify a file, so a hard link or another spelling of the path is
    // recognised too. This has to come before the unlink below.
    if (::stat(target.c_str(), &existing) == 0 && existing.st_dev == source.st_dev &&
        existing.st_ino == source.st_ino) {
        std::fclose(in);
        return true;
    }
    if (overwrite)
        ::unlink(target.c_str());
    FILE *out = std::fopen(target.c_str(), "wb");
    if (!out) {
        std::fclose(in);
        return false;
    }

    std::vector<char> block(CopyBlock);
    bool ok = true;
    for (;;) {
        const std::size_t got = std::fread(block.data(), 1, block.size(), in);
        if (got == 0)
            break;
        if (std::fwrite(block.data(), 1, got, out) != got) {
            ok = false;
            break;
        }
    }
    // fread returns 0 at the end of the file and on an error alike; only ferror tells the two
    // apart.
    if (std::ferror(in))
        ok = false;
    std::fclose(in);
    // Buffered bytes may reach the disk only now, so a failing close, on a full disk for instance,
    // is a failed copy.
    if (std::fclose(out) != 0)
        ok = false;
    return ok;
}

bool enum_directory(const char *dir, std::vector<std::string> &list, bool recursive)
{
    UTILS_REQUIRE(dir, "utils.h: helper::enum_directory: dir is null");
    DIR *folder = ::opendir(dir);
    if (!folder)
        return false;
    // Read the names first and close the handle before descending, so deep
    // trees do not hold one open folder per level.
    std::vector<std::string> names;
    while (const dirent *entry = ::readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    ::closedir(folder);

    for (const std::string &name : names) {
        std::string path = std::string(dir) + "/" + name;
        struct stat info;
        // lstat describes a link itself, not its target, so links are listed but not entered. An
        // entry that vanished since the names were read is skipped.
        if (::lstat(path.c_str(), &info) != 0)
            continue;
        // Added before descending; delete_directory relies on a folder standing ahead of its
        // content.
        list.push_back(path);
        if (recursive && S_ISDIR(info.st_mode))
            enum_directory(path.c_str(), list, true);
    }
    return true;
}

bool delete_file(const char *file)
{
    UTILS_REQUIRE(file, "utils.h: helper::delete_file: file is null");
    return ::unlink(file) == 0;
}

bool delete_directory(const char *dir)
{
    UTILS_REQUIRE(dir, "utils.h: helper::delete_directory: dir is null");
    struct stat info;
    // Through a link the walk would empty a folder that is not ours to remove.
    if (::lstat(dir, &info) == 0 && S_ISLNK(info.st_mode))
        return ::unlink(dir) == 0;
    // remove() handles files and empty folders alike, so the list needs no types. Single failures
    // are not tracked; the check at the end decides.
    std::vector<std::string> entries;
    enum_directory(dir, entries, true);
    // A folder is listed before its content, so the reverse order empties
    // every folder before it is removed.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry)
        std::remove(entry->c_str());
    ::rmdir(dir);
    // Only the final state counts: a folder that was missing from the start is a success, one with
    // a leftover entry is not.
    return ::lstat(dir, &info) != 0 && errno == ENOENT;
}

bool write_buffer_to_file(const char *file, const void *data, std::size_t size)
{
    UTILS_REQUIRE(file, "utils.h: helper::write_buffer_to_file: file is null");
    UTILS_REQUIRE(data, "utils.h: helper::write_buffer_to_file: data is null");
    UTILS_REQUIRE(size > 0, "utils.h: helper::write_buffer_to_file: size is 0");
    ::unlink(file);
    FILE *out = std::fopen(file, "wb+");
    if (!out)
        return false;
    // The file is closed even after a short write, and both results must be good.
    const bool written = std::fwrite(data, 1, size, out) == size;
    const bool closed = std::fclose(out) == 0;
    return written && closed;
}

} // namespace helper
