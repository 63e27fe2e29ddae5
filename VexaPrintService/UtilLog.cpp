/*
 * Formats a message into one line and appends it to the current file of a numbered series in the
 * Log folder. SetLogEnable makes that folder and sets the switch, the index and the names;
 * WriteStringLog works from them and opens the folder anew for each line. The mutex orders the
 * writers among themselves and is not taken by SetLogEnable, which is why switching comes before
 * other threads write.
 */
#include "UtilLog.h"

#include "UtilOwnFolder.h"
#include "UtilPrintPaths.h"

#include <QDateTime>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <cstdarg>
#include <cstdio>

namespace
{

constexpr qint64 c_iLogFileLimit = 1024 * 1024;
constexpr int c_iMessageBufferSize = 1024;

bool s_bEnable = false;
int s_iLogIndex = 0;
QString s_strLogNameTmp;
QString s_strLogName;
QMutex s_mutexLog;

} // namespace

void SetLogEnable(bool enable)
{
    if (!enable) {
        s_bEnable = false;
        if (!s_strLogName.isEmpty())
            s_strLogName.clear();
        return;
    }
    s_bEnable = true;
    s_iLogIndex = 0;
    const QString folder = PrintLogFolder();
    MakePathExist(folder); // a failure shows as lines that cannot be written
    // With the prefix log_srv the first name is log_srv, the day and time, then 0.log; later files
    // of the series change only the number.
    s_strLogNameTmp = folder + QString::fromLatin1(c_szLogFilePrefix) +
                      QDateTime::currentDateTime().toString("_yyyyMMdd_hhmmss_");
    s_strLogName = s_strLogNameTmp + "0" + ".log";
}

void WriteStringLog(const char *file, int line, const char *function, QString format, ...)
{
    if (!s_bEnable)
        return;
    QMutexLocker locker(&s_mutexLog);

    char message[c_iMessageBufferSize];
    const QByteArray localFormat = format.toLocal8Bit();
    va_list arguments;
    va_start(arguments, format);
    // vsnprintf cuts a longer message at 1023 bytes and terminates it.
    if (std::vsnprintf(message, sizeof message, localFormat.constData(), arguments) < 0)
        message[0] = '\0';
    va_end(arguments);

    const QString text = QDateTime::currentDateTime().toString("[yyyy-MM-dd hh:mm:ss.zzz] (") +
                         QString::fromLocal8Bit(file) + "@" + QString::number(line) + " " +
                         QString::fromLocal8Bit(function) + ") " + QString::fromLocal8Bit(message) +
                         "\n";

    // Only in the Log folder made when logging was switched on, and only
    // while it is still ours.
    const QFileInfo current(s_strLogName);
    const UtilOwnFolder folder(current.path(), false);
    struct stat st;
    // The size is tested before appending, so a file of exactly 1048576 bytes still takes one more
    // line. A file not yet created fails IsOwnFile and keeps its index.
    if (folder.IsOwnFile(current.fileName(), &st) && st.st_size > c_iLogFileLimit) {
        ++s_iLogIndex;
        s_strLogName = s_strLogNameTmp + QString::number(s_iLogIndex) + ".log";
    }
    folder.AppendFile(QFileInfo(s_strLogName).fileName(), text.toLocal8Bit());
}
