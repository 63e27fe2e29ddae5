/*
 * Turns the text printed by `lpstat -v` into queue records and, on request, keeps just the queues
 * whose installed PPD names a supported model. ReadQueueList splits the output into lines and
 * hands each to ParseQueueListLine, which picks one of two word-based parsers by how the line
 * begins. CheckDriverMatch then builds the PPD path from the parsed queue name and fills in the
 * model.
 */
#include "UtilQueueList.h"

#include "PrinterModelTable.h"
#include "UtilCommand.h"

#include <QFile>
#include <QTextCodec>

namespace
{

constexpr int c_iUsbPrefixLength = 6;    // "usb://"
constexpr int c_iSocketPrefixLength = 9; // "socket://"

// The host of a socket URI: up to the port's colon, or the whole rest when
// the URI names no port. The colons of a bracketed IPv6 address are not the
// port's.
QString SocketHost(const QString &uri)
{
    const QString rest = uri.mid(c_iSocketPrefixLength);
    const int colon = rest.lastIndexOf(':');
    // "printer:9100" gives "printer". With neither a colon nor a bracket both searches return -1,
    // so the whole rest is kept.
    return colon > rest.lastIndexOf(']') ? rest.left(colon) : rest;
}

bool ParseEnglishLine(const QString &line, stPrinterInfo &info)
{
    const QStringList parts = line.split(' ', Qt::SkipEmptyParts);
    if (parts.size() < 4)
        return false;
    const QString name = parts.at(2).trimmed();
    const QString uri = parts.at(3).trimmed();
    if (uri.startsWith("usb", Qt::CaseInsensitive)) {
        info.connectType = 1;
        info.port = uri.mid(c_iUsbPrefixLength);
    } else if (uri.startsWith("socket", Qt::CaseInsensitive)) {
        info.connectType = 2;
        info.port = SocketHost(uri);
    } else {
        return false;
    }
    info.name = name.left(name.size() - 1); // without its colon
    info.uri = uri;
    return true;
}

bool ParseLocalisedLine(const QString &line, stPrinterInfo &info)
{
    const QStringList parts = line.split(' ', Qt::SkipEmptyParts);
    if (parts.size() < 3)
        return false;
    const QString name = parts.at(1).trimmed();
    const QString third = parts.at(2).trimmed();
    int p = third.indexOf("usb://", 0, Qt::CaseInsensitive);
    if (p >= 0) {
        info.connectType = 1;
        info.port = third.mid(p + c_iUsbPrefixLength);
    } else if ((p = third.indexOf("socket://", 0, Qt::CaseInsensitive)) >= 0) {
        // The assignment inside the condition matters: the uri below is cut at p, whichever scheme
        // matched.
        info.connectType = 2;
        info.port = SocketHost(third.mid(p));
    } else {
        return false;
    }
    info.name = name;
    info.uri = third.mid(p);
    return true;
}

} // namespace

bool ParseQueueListLine(const QString &line, stPrinterInfo &info)
{
    stPrinterInfo parsed;
    const bool kept = line.startsWith("device for", Qt::CaseInsensitive)
                          ? ParseEnglishLine(line, parsed)
                          : ParseLocalisedLine(line, parsed);
    if (!kept)
        return false;
    // The whole record is replaced next, so the caller's model has to be carried over first.
    parsed.model = info.model;
    info = parsed;
    return true;
}

QList<stPrinterInfo> ReadQueueList(bool onlyOwnModels, QTextCodec *codec)
{
    if (!codec)
        codec = QTextCodec::codecForName("utf-8");
    // German, French, Japanese and other desktops word the line so that the
    // queue name stands elsewhere: read it in English.
    QByteArray listing;
    // The result is not looked at: an empty listing splits into one empty line, which the parser
    // rejects, leaving the list empty.
    RunCommandOutput("lpstat", {"-v"}, listing, true);

    QList<stPrinterInfo> queues;
    for (const QByteArray &raw : listing.split('\n')) {
        stPrinterInfo info;
        if (!ParseQueueListLine(codec->toUnicode(raw), info))
            continue;
        // Without onlyOwnModels the PPD is not read and model keeps its default.
        if (onlyOwnModels && !CheckDriverMatch(info.name, info.model))
            continue;
        queues.append(info);
    }
    return queues;
}

bool MatchPpdModelName(const QString &ppdPath, QString &model)
{
    QFile ppd(ppdPath);
    if (!ppd.exists() || !ppd.open(QIODevice::ReadOnly))
        return false;
    while (!ppd.atEnd()) {
        const QString line = QString::fromLatin1(ppd.readLine());
        if (!line.startsWith("*ModelName", Qt::CaseInsensitive))
            continue;
        const QStringList parts = line.split(':', Qt::SkipEmptyParts);
        if (parts.size() < 2)
            continue;
        // Trimming also drops the line end that readLine keeps, so the closing quote is the last
        // character when it is tested below.
        QString value = parts.at(1).trimmed();
        if (value.startsWith('"'))
            value.remove(0, 1);
        if (value.endsWith('"'))
            value.chop(1);
        // An unsupported name does not end the search; a later *ModelName line can still match.
        if (FindModelByDisplayName(value)) {
            model = value;
            return true;
        }
    }
    return false;
}

bool CheckDriverMatch(const QString &queueName, QString &model)
{
    return MatchPpdModelName(QLatin1String(c_szCupsPpdFolder) + queueName + ".ppd", model);
}
