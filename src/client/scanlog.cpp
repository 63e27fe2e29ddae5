#include "scanlog.h"

#include "safefile.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QHostInfo>

#include <json/writer.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace scanlog
{

QString userName()
{
    // The account that runs the program: HOME is the user's to set to
    // anything, an audit record's user is not.
    const uid_t uid = ::getuid();
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

QString computerName()
{
    return QHostInfo::localHostName();
}

QString timeText(const QDateTime &time)
{
    return time.toString(QString::fromLatin1(TimeFormat));
}

QString timeNow()
{
    return timeText(QDateTime::currentDateTime());
}

Data makeRecord(const QString &fileName, const QString &scanTime, const QString &result)
{
    Data record;
    record.userName = userName();
    record.computerName = computerName();
    record.fileName = fileName;
    record.scanTime = scanTime;
    record.scanResult = result;
    record.logged = false;
    return record;
}

Json::Value toJson(const Data &record)
{
    Json::Value object(Json::objectValue);
    object["userName"] = record.userName.toLocal8Bit().toStdString();
    object["computerName"] = record.computerName.toLocal8Bit().toStdString();
    object["fileName"] = record.fileName.toUtf8().toStdString();
    object["scanTime"] = record.scanTime.toLocal8Bit().toStdString();
    object["scanResult"] = record.scanResult.toLocal8Bit().toStdString();
    return object;
}

std::string toLine(const Json::Value &object)
{
    // The compact form of the fast writer, with the bytes of the local
    // encoding left as they are: escaping them as UTF-8 code points would
    // garble any text that is not UTF-8.
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, object) + '\n';
}

bool appendLine(const Json::Value &object, const QString &path)
{
    const std::string line = toLine(object);
    const QByteArray name = QFile::encodeName(path);
    // One log for every user of the machine, whoever made it; but /var/vexa
    // is writable by all, so a link, a FIFO or a second name of some other
    // file at the log's name loses the record rather than taking it there.
    const int fd = safefile::openShared(name.constData(), O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (fd < 0) {
        qDebug() << "Open failed." << path << strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    const bool whole = done == line.size();
    if (!whole)
        qDebug() << "Write failed." << path << strerror(errno);
    ::close(fd);
    return whole;
}

bool writePending(Data &record, const QString &path)
{
    if (record.logged)
        return false;
    record.logged = true;
    return appendLine(toJson(record), path);
}

} // namespace scanlog
