// Reading files that sit in the shared folders (/tmp, /var/vexa) through a
// QFile, as safefile::openRegular() opens them. Shared by the scan
// application and the log viewer.
#pragma once

#include <QFile>
#include <QString>

// Opens file on the regular file at path for reading (mode: ReadOnly, with
// Text if wanted): never through a link and never waiting on a FIFO. False,
// with file closed, when there is no such regular file or it cannot be read.
bool openRegularFile(QFile &file, const QString &path,
                     QIODevice::OpenMode mode = QIODevice::ReadOnly);
