/*
 * Packs a file or a folder tree into a zip archive through minizip, at a path or through a
 * descriptor the caller opened. Both public functions give compress() a callback that opens the
 * archive, so the packing itself is the same code for both. compress() lists a folder's files and
 * then, file by file, opens an entry and writes the content into it; once the archive is open,
 * each way out goes through closeArchive. For a descriptor, minizip's file functions are replaced
 * by ones sharing a Descriptor, whose error field brings the cause of a failure back to the
 * caller.
 */
#include "minizip.h"

#include <minizip/zip.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <list>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{

std::string withSlash(std::string path)
{
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

// Appends to files the paths, relative to root, of every file below
// root/relative, descending into subfolders as they are met. Folders reached
// through a symbolic link are not descended.
void EnumDirFiles(const std::string &root, const std::string &relative,
                  std::list<std::string> &files)
{
    if (root.empty() || relative.empty())
        return;
    const std::string base = withSlash(root);
    // "ab" becomes "ab/"; a leading slash is dropped so that the listed names stay relative to
    // root.
    std::string rel = withSlash(relative);
    if (rel[0] == '/')
        rel.erase(0, 1);

    DIR *folder = opendir((base + rel).c_str());
    if (!folder)
        return;
    while (const dirent *entry = readdir(folder)) {
        if (!std::strcmp(entry->d_name, ".") || !std::strcmp(entry->d_name, ".."))
            continue;
        // lstat sees a link itself, not its target, so a linked folder is listed like a file and a
        // loop of links cannot recurse for ever.
        struct stat info;
        if (lstat((base + rel + entry->d_name).c_str(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode))
            EnumDirFiles(root, rel + entry->d_name, files);
        else
            files.push_back(rel + entry->d_name);
    }
    closedir(folder);
}

// Writes the whole file into the archive's open entry; minizip's result.
int WriteInZipFile(zipFile archive, const std::string &path)
{
    // A file that cannot be opened, is not regular or is empty leaves size at 0 and becomes an
    // entry without content.
    FILE *file = std::fopen(path.c_str(), "rb");
    long size = 0;
    struct stat info;
    // Only a regular file has a size to seek to (a linked folder opens too).
    if (file && fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) &&
        std::fseek(file, 0, SEEK_END) == 0)
        size = std::ftell(file);
    if (!file || size <= 0) {
        if (file)
            std::fclose(file);
        return zipWriteInFileInZip(archive, "", 0);
    }
    std::rewind(file);
    std::vector<char> buffer(static_cast<size_t>(size));
    // Only the bytes really read are written, so a file that shrank since its size was taken gives
    // a shorter entry.
    const size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
    std::fclose(file);
    return zipWriteInFileInZip(archive, buffer.data(), unsigned(got));
}

// Method 0 stores the data as it is. minizip closes an entry that is still open before it begins
// the next one, so callers do not close entries themselves.
bool openEntry(zipFile archive, const std::string &name)
{
    zip_fileinfo info;
    std::memset(&info, 0, sizeof info);
    return zipOpenNewFileInZip(archive, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0,
                               0) == ZIP_OK;
}

int closeArchive(zipFile archive, int result)
{
    // A close that fails (a full disk) leaves no usable archive.
    if (zipClose(archive, nullptr) != ZIP_OK)
        return -1;
    return result;
}

// minizip's file functions over a descriptor the caller opened: the archive
// never goes through a name that someone could have swapped meanwhile.
struct Descriptor {
    int fd;
    // errno of a failed read or write, 0 while none has failed; once set, it stops further
    // writing.
    int error;
};

// The stream minizip passes to the other functions is the Descriptor itself, received here as
// opaque.
voidpf openDescriptor(voidpf opaque, const void *, int)
{
    return opaque;
}

uLong readDescriptor(voidpf, voidpf stream, void *buffer, uLong size)
{
    auto *file = static_cast<Descriptor *>(stream);
    const ssize_t n = ::read(file->fd, buffer, size);
    if (n < 0) {
        file->error = errno;
        return 0;
    }
    return uLong(n);
}

// write() may take only a part: after 4096 of 10000 bytes the next round starts at data + 4096
// with 5904 left. A result of 0 counts as EIO, or the loop would not end.
uLong writeDescriptor(voidpf, voidpf stream, const void *buffer, uLong size)
{
    auto *file = static_cast<Descriptor *>(stream);
    const char *data = static_cast<const char *>(buffer);
    uLong done = 0;
    while (done < size && file->error == 0) {
        const ssize_t n = ::write(file->fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            file->error = n < 0 ? errno : EIO;
        else
            done += uLong(n);
    }
    return done;
}

ZPOS64_T tellDescriptor(voidpf, voidpf stream)
{
    const off_t at = ::lseek(static_cast<Descriptor *>(stream)->fd, 0, SEEK_CUR);
    return at < 0 ? ZPOS64_T(-1) : ZPOS64_T(at);
}

long seekDescriptor(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    const int whence = origin == ZLIB_FILEFUNC_SEEK_CUR   ? SEEK_CUR
                       : origin == ZLIB_FILEFUNC_SEEK_END ? SEEK_END
                                                          : SEEK_SET;
    return ::lseek(static_cast<Descriptor *>(stream)->fd, off_t(offset), whence) < 0 ? -1 : 0;
}

int closeDescriptor(voidpf, voidpf)
{
    return 0; // the caller's descriptor
}

int descriptorError(voidpf, voidpf stream)
{
    return static_cast<Descriptor *>(stream)->error;
}

// Packs source into the archive that open() makes; see zip_compress.
int compress(std::string source, bool strip, const std::function<zipFile()> &open)
{
    // With the slash left on, the name taken after the last slash below would be empty.
    if (!source.empty() && source.back() == '/')
        source.pop_back();

    struct stat info;
    if (stat(source.c_str(), &info) != 0)
        return -1;

    if (S_ISREG(info.st_mode)) {
        zipFile archive = open();
        if (!archive)
            return -1;
        if (!openEntry(archive, source) || WriteInZipFile(archive, source) != ZIP_OK)
            return closeArchive(archive, -1);
        return closeArchive(archive, 0);
    }
    if (!S_ISDIR(info.st_mode))
        return 0;

    // "/tmp/ab" gives parent "/tmp" and name "ab", "ab" gives ".", and "/ab" gives an empty parent
    // that becomes "/".
    const size_t slash = source.rfind('/');
    const std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
    std::string parent = slash == std::string::npos ? "." : source.substr(0, slash);
    if (parent.empty())
        parent = "/";

    zipFile archive = open();
    if (!archive)
        return -1;
    std::list<std::string> files;
    EnumDirFiles(parent, name, files);
    for (const std::string &listed : files) {
        // Stripping turns "ab/Doc_0/Document.xml" into "Doc_0/Document.xml"; the file is still
        // read under its full listed name.
        const std::string entry = strip ? listed.substr(listed.find('/') + 1) : listed;
        if (!openEntry(archive, entry) || WriteInZipFile(archive, parent + "/" + listed) != ZIP_OK)
            return closeArchive(archive, -1);
    }
    return closeArchive(archive, 0);
}

} // namespace

namespace zip
{

int zip_compress(std::string source, std::string output, bool strip)
{
    return compress(std::move(source), strip,
                    [&output] { return zipOpen(output.c_str(), APPEND_STATUS_CREATE); });
}

int zip_compress(std::string source, int output, bool strip)
{
    Descriptor file{output, 0};
    zlib_filefunc64_def functions;
    functions.zopen64_file = openDescriptor;
    functions.zread_file = readDescriptor;
    functions.zwrite_file = writeDescriptor;
    functions.ztell64_file = tellDescriptor;
    functions.zseek64_file = seekDescriptor;
    functions.zclose_file = closeDescriptor;
    functions.zerror_file = descriptorError;
    // Points at a local variable, which is enough because compress() closes the archive before it
    // returns.
    functions.opaque = &file;
    const int result = compress(std::move(source), strip, [&functions] {
        return zipOpen2_64("descriptor", APPEND_STATUS_CREATE, nullptr, &functions);
    });
    // Set last, since the calls that follow the failed write can change errno.
    if (result != 0 && file.error != 0)
        errno = file.error;
    return result;
}

} // namespace zip
