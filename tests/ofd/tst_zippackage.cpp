// Zip packaging: archives checked with unzip -t, zipinfo and unzip -p.
#include "minizip.h"
#include "vexatest.h"

#include <QRandomGenerator>
#include <QTemporaryDir>

namespace
{

// The sizes start at -1 so that an unfilled entry cannot pass for an empty file, whose size is 0.
struct Entry {
    QString name;
    QString method;
    qint64 size = -1;
    qint64 stored = -1;
};

// Entries as zipinfo lists them, in archive order.
QList<Entry> zipEntries(const QString &archive)
{
    QByteArray out;
    QList<Entry> entries;
    // A failed listing gives an empty list, which then fails the caller's comparison of names.
    if (vexatest::run("zipinfo", {"-l", archive}, &out) != 0)
        return entries;
    // -rw----     2.0 fat      123 b-      123 stor 80-000-00 00:00 Doc_0/x.xml
    const QRegularExpression line(
        R"(^\S+\s+\S+\s+\S+\s+(\d+)\s+\S+\s+(\d+)\s+(\S+)\s+\S+\s+\S+\s+(.+)$)");
    // Heading and summary lines lack this column layout and are skipped. The sample line yields
    // 123, 123, stor and Doc_0/x.xml as captures 1 to 4, which are reordered below to fit the
    // fields of Entry. The last capture takes the rest of the line, so names with spaces stay
    // whole.
    for (const QByteArray &text : out.split('\n')) {
        const QRegularExpressionMatch m = line.match(QString::fromUtf8(text));
        if (m.hasMatch())
            entries.append({m.captured(4), m.captured(3), m.captured(1).toLongLong(),
                            m.captured(2).toLongLong()});
    }
    return entries;
}

QStringList names(const QList<Entry> &entries)
{
    QStringList list;
    for (const Entry &entry : entries)
        list.append(entry.name);
    return list;
}

// The list is taken by value, so the caller's archive order is left unchanged.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// unzip -t unpacks each member without writing it and compares its checksum. The report is logged
// when that fails.
bool testArchive(const QString &archive)
{
    QByteArray out;
    const bool ok = vexatest::run("unzip", {"-t", archive}, &out) == 0;
    if (!ok)
        qWarning() << out;
    return ok;
}

// With -p the output is the member's bytes alone, without headings. The exit status is dropped, so
// an absent member looks the same as an empty one and callers have to check the listing as well.
QByteArray member(const QString &archive, const QString &name)
{
    QByteArray out;
    vexatest::run("unzip", {"-p", archive, name}, &out);
    return out;
}

// QVERIFY and QCOMPARE leave the function with a plain return on failure, which is why it returns
// void. By default a failure is recorded and ends this helper, not its caller.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), qint64(content.size()));
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The source tree x is built once and then just read by the tests. Archives are written beside it,
// not inside it, so no output can end up being packed as input.
class TestZipPackage : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    // Kept as a member so that the unpacked bytes can be compared with what was written to d.bin.
    QByteArray binary;

private slots:
    void initTestCase()
    {
        binary.resize(300000);
        // The fixed seed gives the same content on each run. The values cover 0 to 255, so zero
        // bytes and line breaks must pass through unchanged.
        QRandomGenerator generator(7);
        for (char &byte : binary)
            byte = char(generator.bounded(256));
        const QString tree = dir.filePath("x");
        writeFile(tree + "/a/b.xml", "<b/>\n");
        writeFile(tree + "/c.xml", "<c/>\n");
        writeFile(tree + "/a/deep/er/d.bin", binary);
        writeFile(tree + "/empty.txt", QByteArray());
        // An empty folder inside the tree has no counterpart in the expected entries, which shows
        // that folders get no entry of their own. The void folder lies outside x and serves
        // emptyFolder.
        QDir(dir.path()).mkpath("x/hollow");
        QDir(dir.path()).mkpath("void");
    }

    void folderEntries_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("strip");
        QTest::addColumn<QStringList>("expected");
        // This list must stay in sorted order, because the test sorts just the names read from the
        // archive. Adding the same prefix to each name keeps that order.
        const QStringList stripped = {"a/b.xml", "a/deep/er/d.bin", "c.xml", "empty.txt"};
        QStringList full;
        for (const QString &name : stripped)
            full.append("x/" + name);
        QTest::newRow("stripped") << "x" << true << stripped;
        QTest::newRow("stripped, trailing slash") << "x/" << true << stripped;
        QTest::newRow("with folder name") << "x" << false << full;
    }
    void folderEntries()
    {
        QFETCH(QString, source);
        QFETCH(bool, strip);
        QFETCH(QStringList, expected);
        // The rows share one archive name, so packing has to replace the earlier archive: leftover
        // entries would show up in the list of names.
        const QString archive = dir.filePath("out.zip");
        QCOMPARE(
            zip::zip_compress(dir.filePath(source).toStdString(), archive.toStdString(), strip), 0);
        QVERIFY(testArchive(archive));
        const QList<Entry> entries = zipEntries(archive);
        // Sorting makes the test independent of the order in which the folder is walked.
        QCOMPARE(sorted(names(entries)), expected);
        // Entries are stored without compression, so both sizes have to agree.
        for (const Entry &entry : entries) {
            QCOMPARE(entry.method, QString("stor"));
            QCOMPARE(entry.stored, entry.size);
        }
        const QString prefix = strip ? QString() : QString("x/");
        QCOMPARE(member(archive, prefix + "a/deep/er/d.bin"), binary);
        QCOMPARE(member(archive, prefix + "c.xml"), QByteArray("<c/>\n"));
        QCOMPARE(member(archive, prefix + "empty.txt"), QByteArray());
        // The empty content above would also result from an absent member, so the recorded size is
        // checked too.
        for (const Entry &entry : entries)
            if (entry.name.endsWith("empty.txt"))
                QCOMPARE(entry.size, qint64(0));
    }

    // The entries carry no time stamp: the same tree packs to the same bytes,
    // with or without a trailing slash.
    void repeatableBytes()
    {
        const QString first = dir.filePath("first.zip"), second = dir.filePath("second.zip");
        QCOMPARE(zip::zip_compress(dir.filePath("x").toStdString(), first.toStdString(), true), 0);
        QCOMPARE(zip::zip_compress(dir.filePath("x/").toStdString(), second.toStdString(), true),
                 0);
        const QByteArray bytes = readFile(first);
        QCOMPARE(readFile(second), bytes);
        // Local header: signature, version, flags, method 0, DOS time 0, date 0x0020.
        QCOMPARE(bytes.left(4), QByteArray("PK\x03\x04", 4));
        // Signature, version and flags take 4 + 2 + 2 = 8 bytes, so method, time and date are the
        // six bytes from offset 8, each with its low byte first. The explicit length is needed
        // because the literal starts with zero bytes.
        QCOMPARE(bytes.mid(8, 6), QByteArray("\x00\x00\x00\x00\x20\x00", 6));
    }

    void emptyFolder()
    {
        const QString archive = dir.filePath("empty.zip");
        QCOMPARE(zip::zip_compress(dir.filePath("void").toStdString(), archive.toStdString(), true),
                 0);
        const QByteArray bytes = readFile(archive);
        // An archive without entries is just the end record of the central directory, which takes
        // 22 bytes when it has no comment.
        QCOMPARE(bytes.size(), 22);
        QCOMPARE(bytes.left(4), QByteArray("PK\x05\x06", 4));
        QByteArray out;
        vexatest::run("zipinfo", {archive}, &out);
        QVERIFY2(out.contains("number of entries: 0"), out.constData());
    }

    void singleFile()
    {
        const QString source = dir.filePath("x/c.xml");
        const QString archive = dir.filePath("single.zip");
        QCOMPARE(zip::zip_compress(source.toStdString(), archive.toStdString(), true), 0);
        QByteArray out;
        QCOMPARE(vexatest::run("zipinfo", {"-1", archive}, &out), 0);
        // For a single file the entry keeps the whole path as it was passed, although the strip
        // flag is set. The listing with -1 prints bare names, and trimming removes the line break.
        QCOMPARE(out.trimmed(), source.toUtf8());
        QVERIFY(testArchive(archive));
    }

    void linkedFolderNotDescended()
    {
        const QString tree = dir.filePath("linked");
        writeFile(tree + "/real.txt", "r");
        // The link leads to the filled tree x, so following it would add names such as
        // elsewhere/a/b.xml.
        QVERIFY(QFile::link(dir.filePath("x"), tree + "/elsewhere"));
        const QString archive = dir.filePath("linked.zip");
        QCOMPARE(zip::zip_compress(tree.toStdString(), archive.toStdString(), true), 0);
        const QStringList listed = names(zipEntries(archive));
        // Without this check an empty listing would pass the loop below. The loop rejects names
        // under the link and leaves open whether the link itself is listed.
        QVERIFY(listed.contains("real.txt"));
        for (const QString &name : listed)
            QVERIFY2(!name.startsWith("elsewhere/"), qPrintable(name));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("output");
        QTest::newRow("output folder missing") << "x"
                                               << "nowhere/out.zip";
        // Folders and single files are different kinds of source, so an output that cannot be
        // created is tried with both.
        QTest::newRow("single file, output folder missing") << "x/c.xml"
                                                            << "nowhere/out.zip";
        QTest::newRow("source missing") << "absent"
                                        << "absent.zip";
    }
    void failures()
    {
        QFETCH(QString, source);
        QFETCH(QString, output);
        QCOMPARE(zip::zip_compress(dir.filePath(source).toStdString(),
                                   dir.filePath(output).toStdString(), true),
                 -1);
        // A failed call must leave no archive behind. For the absent source this matters most,
        // since there the output folder exists and a file could have been created.
        QVERIFY(!QFile::exists(dir.filePath(output)));
    }
};

QTEST_GUILESS_MAIN(TestZipPackage)
#include "tst_zippackage.moc"
