/*
 * Hands QFile a descriptor from safefile::openRegular(), which QFile then closes itself; if QFile
 * refuses it, it is closed here.
 */
#include "regularfile.h"

#include "safefile.h"

#include <unistd.h>

bool openRegularFile(QFile &file, const QString &path, QIODevice::OpenMode mode)
{
    const int fd = safefile::openRegular(QFile::encodeName(path).constData());
    if (fd < 0)
        return false;
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}
