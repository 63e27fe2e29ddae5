// The scan log: one record per scan job, appended as one JSON object per line
// to a file that the log viewer reads and empties. No lock guards the file
// between the two programs.
#pragma once

#include <QString>

#include <json/value.h>

#include <string>

class QDateTime;

// One scan-log record. The five texts are what the file holds; `logged` is
// the writer's own bookkeeping.
struct Data {
    QString userName;     // the account that runs the program
    QString computerName; // host name
    QString fileName;     // saved output; empty when nothing was saved
    QString scanTime;     // local time, see scanlog::TimeFormat
    QString scanResult;   // translated result or error text
    // Handed to the writer already (whatever came of it), or nothing to
    // write, as with a record made empty. Set before the append, so a record
    // is never appended twice.
    bool logged = true;
};

namespace scanlog
{

constexpr const char *LogPath = "/var/vexa/scanAppLog.log";
constexpr const char *TimeFormat = "yy-MM-dd-HH-mm-ss";

QString userName();
QString computerName();
QString timeText(const QDateTime &time);
QString timeNow();

// A new, not yet logged record of this user on this computer.
Data makeRecord(const QString &fileName, const QString &scanTime, const QString &result);

// The record as the file holds it: the file name in UTF-8, the other texts in
// the local 8-bit encoding.
Json::Value toJson(const Data &record);

// The object as one line of the file, newline included. Quotes, backslashes
// and control characters are escaped, so whatever the texts hold the line
// stays one line; bytes from 0x80 up are written as they are.
std::string toLine(const Json::Value &object);

// Appends the object's line to the file, creating it with mode 0666 when
// missing, so that every local user's records go into it. The line goes out
// in one write, so a reader never sees half of it unless the file is emptied
// meanwhile. Only a regular file with a single name is written, whoever made
// it: a link is not followed, a FIFO does not block. False when the file
// cannot be opened or written; the record is then lost.
bool appendLine(const Json::Value &object, const QString &path = QString::fromLatin1(LogPath));

// The pending-record rule: a record not yet logged is marked logged, then
// appended. True when a line was written.
bool writePending(Data &record, const QString &path = QString::fromLatin1(LogPath));

} // namespace scanlog
