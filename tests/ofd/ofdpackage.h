// Reads an OFD package with independent tools (unzip, zipinfo, xmllint,
// ImageMagick's identify) and checks that its files agree with each other.
#pragma once

#include "vexatest.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSize>

namespace ofdtest
{

struct Page {
    QString baseLoc;
    QString id, layer, object, resource;
    QString box, ctm;
    QString media;
    QSize pixels;
};

struct Package {
    QString root; // extracted package
    QStringList entries;
    QString maxUnitId, pageArea, docId, creator, creatorVersion, creationDate, modDate;
    int customDatas = 0;
    QList<Page> pages;
};

inline QString xpath(const QString &file, const QString &expression)
{
    QByteArray out;
    vexatest::run("xmllint", {"--xpath", expression, file}, &out);
    return QString::fromUtf8(out).trimmed();
}

// Several string expressions evaluated by one xmllint run.
inline QStringList xpaths(const QString &file, const QStringList &expressions)
{
    const QString joined =
        "concat(" + expressions.join(",'|',") + (expressions.size() == 1 ? ",''" : "") + ")";
    return xpath(file, joined).split('|');
}

// Element or attribute path built from local names: "OFD/DocBody/DocRoot".
inline QString path(const QString &localPath)
{
    QString expression;
    for (const QString &step : localPath.split('/')) {
        if (step.startsWith('@'))
            expression += "/@" + step.mid(1);
        else if (step.contains('['))
            expression +=
                "/*[local-name()='" + step.section('[', 0, 0) + "'][" + step.section('[', 1);
        else
            expression += "/*[local-name()='" + step + "']";
    }
    return "string(" + expression + ")";
}

inline QStringList zipNames(const QString &archive)
{
    QByteArray out;
    vexatest::run("zipinfo", {"-1", archive}, &out);
    return QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
}

inline void checkXmlFile(const QString &file)
{
    QByteArray err;
    QVERIFY2(vexatest::run("xmllint", {"--noout", file}, nullptr, &err) == 0, err.constData());
    QFile text(file);
    QVERIFY(text.open(QIODevice::ReadOnly));
    QCOMPARE(text.readLine(), QByteArray("<?xml version=\"1.0\" encoding=\"gb2312\"?>\n"));
    QCOMPARE(xpath(file, "namespace-uri(/*)"), QString("http://www.ofdspec.org/2016"));
}

// Checks the archive and reads the package into p; use QTest::currentTestFailed()
// after the call.
inline void readPackage(const QString &ofd, const QString &extractTo, Package &p)
{
    QByteArray out;
    QVERIFY2(vexatest::run("unzip", {"-t", ofd}, &out) == 0, out.constData());

    // Every entry stored: method "stor", compressed size equal to the size.
    QVERIFY(vexatest::run("zipinfo", {"-l", ofd}, &out) == 0);
    const QRegularExpression line(
        R"(^\S+\s+\S+\s+\S+\s+(\d+)\s+\S+\s+(\d+)\s+(\S+)\s+\S+\s+\S+\s+(.+)$)");
    for (const QByteArray &text : out.split('\n')) {
        const QRegularExpressionMatch m = line.match(QString::fromUtf8(text));
        if (!m.hasMatch())
            continue;
        QCOMPARE(m.captured(3), QString("stor"));
        QCOMPARE(m.captured(2), m.captured(1));
        p.entries.append(m.captured(4));
    }
    QCOMPARE(zipNames(ofd), p.entries);

    // Files of one folder lie together, as a depth-first listing gives them.
    QStringList closed;
    QString current;
    for (const QString &entry : p.entries) {
        const QString folder = entry.section('/', 0, -2);
        if (folder != current) {
            QVERIFY2(!closed.contains(folder), qPrintable("folder split: " + folder));
            closed.append(current);
            current = folder;
        }
    }

    p.root = extractTo;
    QDir().mkpath(extractTo);
    QVERIFY(vexatest::run("unzip", {"-o", "-q", ofd, "-d", extractTo}) == 0);

    const QString ofdXml = extractTo + "/OFD.xml";
    const QString documentXml = extractTo + "/Doc_0/Document.xml";
    const QString resXml = extractTo + "/Doc_0/DocumentRes.xml";
    for (const QString &file : {ofdXml, documentXml, resXml}) {
        checkXmlFile(file);
        if (QTest::currentTestFailed())
            return;
    }

    const QString info = "OFD/DocBody/DocInfo/";
    const QStringList root =
        xpaths(ofdXml, {path("OFD/@DocType"), path("OFD/@Version"), path("OFD/DocBody/DocRoot"),
                        path(info + "DocID"), path(info + "CreationDate"), path(info + "ModDate"),
                        path(info + "Creator"), path(info + "CreatorVersion"),
                        "count(//*[local-name()='CustomDatas'])"});
    QCOMPARE(root.size(), 9);
    QCOMPARE(root[0], QString("OFD"));
    QCOMPARE(root[1], QString("1.1"));
    QCOMPARE(root[2], QString("Doc_0/Document.xml"));
    p.docId = root[3];
    p.creationDate = root[4];
    p.modDate = root[5];
    p.creator = root[6];
    p.creatorVersion = root[7];
    p.customDatas = root[8].toInt();

    const QStringList document = xpaths(
        documentXml,
        {path("Document/CommonData/MaxUnitID"), path("Document/CommonData/PageArea/PhysicalBox"),
         path("Document/CommonData/DocumentRes"), "count(/*/*[local-name()='Pages']/*)"});
    QCOMPARE(document.size(), 4);
    p.maxUnitId = document[0];
    p.pageArea = document[1];
    QCOMPARE(document[2], QString("DocumentRes.xml"));
    const QStringList res =
        xpaths(resXml, {path("Res/@BaseLoc"), "count(/*/*[local-name()='MultiMedias']/*)"});
    QCOMPARE(res.size(), 2);
    QCOMPARE(res[0], QString("Res"));
    const int pageCount = document[3].toInt();
    QCOMPARE(res[1].toInt(), pageCount);

    QStringList expected = {"OFD.xml", "Doc_0/Document.xml", "Doc_0/DocumentRes.xml"};
    for (int i = 1; i <= pageCount; ++i) {
        Page page;
        const QString entry = QString("Document/Pages/Page[%1]/").arg(i);
        const QStringList entryValues =
            xpaths(documentXml, {path(entry + "@ID"), path(entry + "@BaseLoc")});
        QCOMPARE(entryValues.size(), 2);
        page.id = entryValues[0];
        page.baseLoc = entryValues[1];
        const QString content = extractTo + "/Doc_0/" + page.baseLoc;
        checkXmlFile(content);
        if (QTest::currentTestFailed())
            return;
        const QString object = "Page/Content/Layer/ImageObject/";
        const QStringList values =
            xpaths(content, {path("Page/Area/PhysicalBox"), path("Page/Content/Layer/@ID"),
                             path(object + "@ID"), path(object + "@CTM"),
                             path(object + "@ResourceID"), path(object + "@Boundary")});
        QCOMPARE(values.size(), 6);
        page.box = values[0];
        page.layer = values[1];
        page.object = values[2];
        page.ctm = values[3];
        page.resource = values[4];
        QCOMPARE(values[5], page.box);

        // The image fills the page: the CTM scales the unit square to the box.
        const QStringList box = page.box.split(' ');
        QCOMPARE(box.size(), 4);
        QCOMPARE(page.ctm, QString("%1 0 0 %2 0 0").arg(box[2], box[3]));

        const QString media =
            QString("//*[local-name()='MultiMedia'][@ID='%1']").arg(page.resource);
        const QStringList mediaValues =
            xpaths(resXml, {"string(" + media + "/@Type)",
                            "string(" + media + "/*[local-name()='MediaFile'])"});
        QCOMPARE(mediaValues.size(), 2);
        QCOMPARE(mediaValues[0], QString("Image"));
        page.media = mediaValues[1];
        QVERIFY2(!page.media.isEmpty(), qPrintable("no media for resource " + page.resource));
        QByteArray size;
        QCOMPARE(vexatest::run("/usr/bin/identify",
                               {"-format", "%m %w %h", extractTo + "/Doc_0/Res/" + page.media},
                               &size),
                 0);
        const QStringList fields = QString::fromUtf8(size).split(' ');
        QCOMPARE(fields.value(0), QString("JPEG"));
        page.pixels = QSize(fields.value(1).toInt(), fields.value(2).toInt());
        expected << "Doc_0/Res/" + page.media << "Doc_0/" + page.baseLoc;
        p.pages.append(page);
    }
    expected.sort();
    QStringList entries = p.entries;
    entries.sort();
    QCOMPARE(entries, expected);
}

// Names directly under /tmp, hidden ones included.
inline QStringList tmpEntries()
{
    return QDir("/tmp").entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                  QDir::System);
}

} // namespace ofdtest
