// Reads TIFF files with libtiff's command-line tools: tags per directory from
// tiffdump, decoded samples per directory from tiffinfo -d.
#pragma once

#include "vexatest.h"

#include <QImage>
#include <QMap>
#include <QRegularExpression>
#include <QVector>

namespace tiffcheck
{

// Tag number -> values text ("300", "8 8 8 8"), one map per directory.
using Directory = QMap<int, QString>;

inline QVector<Directory> tiffDump(const QString &file)
{
    QByteArray out;
    QVector<Directory> directories;
    if (vexatest::run("tiffdump", {"-m", "1000", file}, &out) != 0)
        return directories;
    const QRegularExpression tag(R"(^\S+ \((\d+)\) \S+ \(\d+\) \d+<(.*)>$)");
    for (const QByteArray &line : out.split('\n')) {
        if (line.startsWith("Directory "))
            directories.append(Directory());
        const QRegularExpressionMatch m = tag.match(QString::fromLatin1(line));
        if (m.hasMatch() && !directories.isEmpty())
            directories.last().insert(m.captured(1).toInt(), m.captured(2));
    }
    return directories;
}

// Decoded sample bytes of every directory, strips joined, rows as stored
// (1-bit rows padded to whole bytes).
inline QVector<QByteArray> decodedStrips(const QString &file)
{
    QByteArray out;
    QVector<QByteArray> pages;
    if (vexatest::run("tiffinfo", {"-d", file}, &out) != 0)
        return pages;
    bool inStrip = false;
    for (const QByteArray &line : out.split('\n')) {
        if (line.startsWith("=== TIFF directory")) {
            pages.append(QByteArray());
            inStrip = false;
        } else if (line.startsWith("Strip ")) {
            inStrip = true;
        } else if (line.isEmpty()) {
            continue; // tiffinfo separates rows with a blank line now and then
        } else if (inStrip && line.startsWith(' ') && !pages.isEmpty()) {
            pages.last() += QByteArray::fromHex(line.simplified().replace(' ', ""));
        } else {
            inStrip = false;
        }
    }
    return pages;
}

// The unused low bits of each 1-bit row's last byte carry no pixels.
inline QByteArray maskRowPadding(QByteArray rows, int width)
{
    const int rowBytes = (width + 7) / 8;
    const int used = width % 8;
    if (used == 0 || rowBytes == 0)
        return rows;
    const char mask = char(0xFF << (8 - used));
    for (int end = rowBytes - 1; end < rows.size(); end += rowBytes)
        rows[end] = char(rows[end] & mask);
    return rows;
}

// The sample bytes a correct TIFF page of this image holds: 1-bit rows most
// significant bit first, 8-bit indices as stored, 32-bit pages as R, G, B, A.
inline QByteArray expectedSamples(const QImage &image)
{
    QByteArray bytes;
    if (image.depth() == 1) {
        const QImage mono = image.convertToFormat(QImage::Format_Mono);
        for (int y = 0; y < mono.height(); ++y)
            bytes.append(reinterpret_cast<const char *>(mono.constScanLine(y)),
                         (mono.width() + 7) / 8);
        return maskRowPadding(bytes, mono.width());
    }
    if (image.format() == QImage::Format_Indexed8) {
        for (int y = 0; y < image.height(); ++y)
            bytes.append(reinterpret_cast<const char *>(image.constScanLine(y)), image.width());
        return bytes;
    }
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) {
            const QRgb p = argb.pixel(x, y);
            bytes.append(char(qRed(p))).append(char(qGreen(p)));
            bytes.append(char(qBlue(p))).append(char(qAlpha(p)));
        }
    return bytes;
}

// The decoded page compared with what the image must give; the first
// difference is named on failure.
inline QString firstDifference(const QByteArray &decoded, const QImage &image)
{
    const QByteArray expected = expectedSamples(image);
    const QByteArray actual = image.depth() == 1 ? maskRowPadding(decoded, image.width()) : decoded;
    if (actual == expected)
        return QString();
    int at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at])
        ++at;
    return QString("byte %1 of %2 (expected %3): %4 instead of %5")
        .arg(at)
        .arg(actual.size())
        .arg(expected.size())
        .arg(QString(actual.mid(at, 8).toHex()), QString(expected.mid(at, 8).toHex()));
}

// Every strip decodes and libtiff has nothing to warn about.
inline bool decodesCleanly(const QString &file)
{
    QByteArray err;
    const int code = vexatest::run("tiffinfo", {"-D", file}, nullptr, &err);
    if (code != 0 || !err.isEmpty())
        qWarning() << "tiffinfo -D:" << err;
    return code == 0 && err.isEmpty();
}

} // namespace tiffcheck
