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

// One page, joined by readPackage() from the page list, the page's content file, the media list
// and the output of identify. Numbers stay as the text found in the XML, so tests compare the
// printed digits too.
struct Page {
    QString baseLoc;
    QString id, layer, object, resource;
    QString box, ctm;
    QString media;
    QSize pixels;
    QString colourspace; // of the stored JPEG, as identify names it
};

struct Package {
    QString root; // extracted package
    QStringList entries;
    QString maxUnitId, pageArea, docId, creator, creatorVersion, creationDate, modDate;
    // Counts the CustomDatas containers, not the entries in them: two custom values in one
    // container give 1.
    int customDatas = 0;
    QList<Page> pages;
};

// The exit status is not looked at, so a failing expression shows only through the text that comes
// back. Trimming removes the newline xmllint prints after the value.
inline QString xpath(const QString &file, const QString &expression)
{
    QByteArray out;
    vexatest::run("xmllint", {"--xpath", expression, file}, &out);
    return QString::fromUtf8(out).trimmed();
}

// Several string expressions evaluated by one xmllint run.
inline QStringList xpaths(const QString &file, const QStringList &expressions)
{
    // XPath's concat() needs at least two arguments, so a single expression gets an empty string
    // added. Two expressions a and b become concat(a,'|',b).
    const QString joined =
        "concat(" + expressions.join(",'|',") + (expressions.size() == 1 ? ",''" : "") + ")";
    // Empty parts are kept, so a missing node still takes its place and the result has one part
    // per expression. A value that contains '|' itself would shift the rest; callers therefore
    // compare the size before they index.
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

// Every XML file well-formed (one xmllint run), declaring version 1.0 and
// the gb2312 encoding on its first line.
inline void checkXmlFiles(const QStringList &files)
{
    // A failing QVERIFY2 or QCOMPARE returns from this helper only, which is why readPackage()
    // asks currentTestFailed() after the call.
    QByteArray err;
    QVERIFY2(vexatest::run("xmllint", QStringList("--noout") + files, nullptr, &err) == 0,
             err.constData());
    for (const QString &file : files) {
        QFile text(file);
        QVERIFY2(text.open(QIODevice::ReadOnly), qPrintable(file));
        // readLine() keeps the line end, so a CR LF ending or a declaration that shares its line
        // with other text fails as well.
        QCOMPARE(text.readLine(), QByteArray("<?xml version=\"1.0\" encoding=\"gb2312\"?>\n"));
    }
}

const QString OfdNamespace = "http://www.ofdspec.org/2016";

// Checks the archive and reads the package into p; use QTest::currentTestFailed()
// after the call. Tools run in batches: each run costs tens of milliseconds.
inline void readPackage(const QString &ofd, const QString &extractTo, Package &p)
{
    QByteArray out;
    QVERIFY2(vexatest::run("unzip", {"-t", ofd}, &out) == 0, out.constData());

    // Every entry stored: method "stor", compressed size equal to the size.
    QVERIFY(vexatest::run("zipinfo", {"-l", ofd}, &out) == 0);
    // The captures are size, compressed size, method and name. The heading and total lines of
    // zipinfo have no number in these columns, so they do not match and are skipped.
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
    QVERIFY(!p.entries.isEmpty());

    // Files of one folder lie together, as a depth-first listing gives them.
    QStringList closed;
    // Holds the folder of the previous entry; closed holds the folders already left. With Doc_0/a,
    // Doc_0/Res/b, Doc_0/c the third entry comes back to Doc_0, which was closed at the second,
    // and fails. As current starts empty, files in the package root have to come first.
    QString current;
    for (const QString &entry : p.entries) {
        const QString folder = entry.section('/', 0, -2);
        if (folder != current) {
            QVERIFY2(!closed.contains(folder), qPrintable("folder split: " + folder));
            closed.append(current);
            current = folder;
        }
    }

    // Set before unpacking, so p.root names the folder even if a later check fails. The -o below
    // makes unzip overwrite files already there instead of asking.
    p.root = extractTo;
    QDir().mkpath(extractTo);
    QVERIFY(vexatest::run("unzip", {"-o", "-q", ofd, "-d", extractTo}) == 0);

    QStringList xmlFiles;
    for (const QString &entry : p.entries)
        if (entry.endsWith(".xml"))
            xmlFiles.append(extractTo + "/" + entry);
    checkXmlFiles(xmlFiles);
    if (QTest::currentTestFailed())
        return;

    const QString ofdXml = extractTo + "/OFD.xml";
    const QString documentXml = extractTo + "/Doc_0/Document.xml";
    const QString resXml = extractTo + "/Doc_0/DocumentRes.xml";
    const QString info = "OFD/DocBody/DocInfo/";
    const QStringList root =
        xpaths(ofdXml, {"namespace-uri(/*)", path("OFD/@DocType"), path("OFD/@Version"),
                        path("OFD/DocBody/DocRoot"), path(info + "DocID"),
                        path(info + "CreationDate"), path(info + "ModDate"), path(info + "Creator"),
                        path(info + "CreatorVersion"), "count(//*[local-name()='CustomDatas'])"});
    // Ten expressions, ten parts. The check guards the indexing below, where root[9] is the last
    // one read.
    QCOMPARE(root.size(), 10);
    QCOMPARE(root[0], OfdNamespace);
    QCOMPARE(root[1], QString("OFD"));
    QCOMPARE(root[2], QString("1.1"));
    QCOMPARE(root[3], QString("Doc_0/Document.xml"));
    p.docId = root[4];
    p.creationDate = root[5];
    p.modDate = root[6];
    p.creator = root[7];
    p.creatorVersion = root[8];
    p.customDatas = root[9].toInt();

    const QStringList document =
        xpaths(documentXml,
               {"namespace-uri(/*)", path("Document/CommonData/MaxUnitID"),
                path("Document/CommonData/PageArea/PhysicalBox"),
                path("Document/CommonData/DocumentRes"), "count(/*/*[local-name()='Pages']/*)"});
    QCOMPARE(document.size(), 5);
    QCOMPARE(document[0], OfdNamespace);
    p.maxUnitId = document[1];
    p.pageArea = document[2];
    QCOMPARE(document[3], QString("DocumentRes.xml"));
    const int pageCount = document[4].toInt();
    QVERIFY(pageCount > 0);

    // Page list, then the media list in one run each: ID|BaseLoc per page,
    // ID|Type|MediaFile per resource.
    QStringList pageExpressions, mediaExpressions = {"namespace-uri(/*)", path("Res/@BaseLoc"),
                                                     "count(/*/*[local-name()='MultiMedias']/*)"};
    // XPath positions start at 1. The media list is read with the page count as well, since the
    // package is expected to hold exactly one image per page; the count in mediaValues[2] confirms
    // it.
    for (int i = 1; i <= pageCount; ++i) {
        const QString entry = QString("Document/Pages/Page[%1]/").arg(i);
        pageExpressions << path(entry + "@ID") << path(entry + "@BaseLoc");
        const QString media = QString("Res/MultiMedias/MultiMedia[%1]/").arg(i);
        mediaExpressions << path(media + "@ID") << path(media + "@Type")
                         << path(media + "MediaFile");
    }
    const QStringList pageValues = xpaths(documentXml, pageExpressions);
    const QStringList mediaValues = xpaths(resXml, mediaExpressions);
    QCOMPARE(pageValues.size(), 2 * pageCount);
    QCOMPARE(mediaValues.size(), 3 + 3 * pageCount);
    QCOMPARE(mediaValues[0], OfdNamespace);
    QCOMPARE(mediaValues[1], QString("Res"));
    QCOMPARE(mediaValues[2].toInt(), pageCount);
    QMap<QString, QString> mediaById;
    // Three leading values, then three per resource: for i = 1 the ID is at 6, the type at 7 and
    // the file name at 8.
    for (int i = 0; i < pageCount; ++i) {
        QCOMPARE(mediaValues[3 + 3 * i + 1], QString("Image"));
        mediaById.insert(mediaValues[3 + 3 * i], mediaValues[3 + 3 * i + 2]);
    }

    // Grows by one JPEG and one content file per page, so a three-page package must hold 3 + 2 * 3
    // = 9 entries.
    QStringList expected = {"OFD.xml", "Doc_0/Document.xml", "Doc_0/DocumentRes.xml"};
    QStringList jpegs;
    for (int i = 0; i < pageCount; ++i) {
        Page page;
        page.id = pageValues[2 * i];
        page.baseLoc = pageValues[2 * i + 1];
        const QString content = extractTo + "/Doc_0/" + page.baseLoc;
        const QString object = "Page/Content/Layer/ImageObject/";
        const QStringList values = xpaths(
            content, {"namespace-uri(/*)", path("Page/Area/PhysicalBox"),
                      path("Page/Content/Layer/@ID"), path(object + "@ID"), path(object + "@CTM"),
                      path(object + "@ResourceID"), path(object + "@Boundary")});
        QCOMPARE(values.size(), 7);
        QCOMPARE(values[0], OfdNamespace);
        page.box = values[1];
        page.layer = values[2];
        page.object = values[3];
        page.ctm = values[4];
        page.resource = values[5];
        QCOMPARE(values[6], page.box);

        // The image fills the page: the CTM scales the unit square to the box.
        const QStringList box = page.box.split(' ');
        QCOMPARE(box.size(), 4);
        // Compared as text: a box "0 0 W H" needs the matrix "W 0 0 H 0 0" with the very same
        // digits.
        QCOMPARE(page.ctm, QString("%1 0 0 %2 0 0").arg(box[2], box[3]));

        // value() gives an empty string for an unknown ID, which the next check reports with the
        // ID the page asked for.
        page.media = mediaById.value(page.resource);
        QVERIFY2(!page.media.isEmpty(), qPrintable("no media for resource " + page.resource));
        jpegs.append(extractTo + "/Doc_0/Res/" + page.media);
        expected << "Doc_0/Res/" + page.media << "Doc_0/" + page.baseLoc;
        p.pages.append(page);
    }

    // Every stored JPEG decodes; its pixel size and colour space per page.
    QCOMPARE(vexatest::run("/usr/bin/identify",
                           QStringList({"-format", "%m %w %h %[colorspace]\n"}) + jpegs, &out),
             0);
    // identify prints one line per file in the order of jpegs, so line i belongs to page i.
    // Without trimming, the last newline would add an empty line to the count.
    const QList<QByteArray> identified = out.trimmed().split('\n');
    QCOMPARE(identified.size(), pageCount);
    for (int i = 0; i < pageCount; ++i) {
        const QStringList fields = QString::fromUtf8(identified[i]).split(' ');
        QCOMPARE(fields.size(), 4);
        QCOMPARE(fields[0], QString("JPEG"));
        p.pages[i].pixels = QSize(fields[1].toInt(), fields[2].toInt());
        p.pages[i].colourspace = fields[3];
    }

    expected.sort();
    // A copy is sorted, so p.entries keeps the archive's order. Comparing whole lists also catches
    // duplicates, stray files and separate folder entries.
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
