// The scan-log writer: the exact line, lines that stay lines whatever the
// texts hold, the pending-record rule and a log that cannot be written.
#include "scanlog.h"
#include "vexatest.h"

#include <QHostInfo>
#include <QtTest>

#include <json/reader.h>

#include <sys/stat.h>
#include <unistd.h>

namespace
{

// The result starts with logged false, the state in which writePending still has the record to
// write. The texts are taken in the order user, computer, file, time, result; they are all
// QString, so swapped arguments compile unnoticed.
Data record(const QString &user, const QString &computer, const QString &file, const QString &time,
            const QString &result)
{
    Data d;
    d.userName = user;
    d.computerName = computer;
    d.fileName = file;
    d.scanTime = time;
    d.scanResult = result;
    d.logged = false;
    return d;
}

// A file that cannot be opened reads as empty, so a log that was never written fails the
// comparison in the calling test.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Reads a line back the way the log viewer does: jsoncpp's reader, every
// text decoded from the local encoding.
bool parse(const QByteArray &line, Data *out)
{
    Json::Value value;
    Json::Reader reader;
    // The type is checked before the lookups below because jsoncpp accepts a member name only on
    // an object or a null value.
    if (!reader.parse(line.toStdString(), value, true) || !value.isObject())
        return false;
    // A member that is not a string comes back as an empty text, since asCString may be called
    // only on a string.
    auto text = [&](const char *key) {
        const Json::Value &member = value[key];
        return member.isString() ? QString::fromLocal8Bit(member.asCString()) : QString();
    };
    out->userName = text("userName");
    out->computerName = text("computerName");
    out->fileName = text("fileName");
    out->scanTime = text("scanTime");
    out->scanResult = text("scanResult");
    // The logged flag has no place in a line: exactly five members are expected, and a sixth makes
    // the result false.
    return value.size() == 5;
}

} // namespace

// Lets whole records be a column of test data, as lineStaysOneLine_data uses them.
Q_DECLARE_METATYPE(Data)

class TestScanLog : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void exampleLine();
    void lineStaysOneLine_data();
    void lineStaysOneLine();
    void appendKeepsEarlierLines();
    void pendingRecordWrittenOnce();
    void unwritableLog_data();
    void unwritableLog();
    void newFileEveryoneCanAppendTo_data();
    void newFileEveryoneCanAppendTo();
    void recordOfThisUser_data();
    void recordOfThisUser();

private:
    // Valid only after init() has made the folder; the file itself does not exist until a test or
    // the writer creates it.
    QString logPath() const { return dir->filePath(QStringLiteral("scanAppLog.log")); }
    std::unique_ptr<QTemporaryDir> dir;
};

// Qt Test calls this before every test function and every data row. Assigning the new folder
// deletes the previous one with its log, so no row sees another row's lines.
void TestScanLog::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void TestScanLog::exampleLine()
{
    const QDateTime when(QDate(2024, 5, 7), QTime(14, 3, 59));
    Data d =
        record("u1", "pc1", "/home/u1/Documents/a.pdf", scanlog::timeText(when), "save success");
    QVERIFY(scanlog::writePending(d, logPath()));
    // Compared byte for byte: keys in alphabetical order, no spaces, one closing newline. The time
    // has a two-digit year and padded fields, so 7 May 2024 14:03:59 becomes 24-05-07-14-03-59.
    QCOMPARE(readAll(logPath()),
             QByteArray("{\"computerName\":\"pc1\",\"fileName\":\"/home/u1/Documents/a.pdf\","
                        "\"scanResult\":\"save success\",\"scanTime\":\"24-05-07-14-03-59\","
                        "\"userName\":\"u1\"}\n"));
}

void TestScanLog::lineStaysOneLine_data()
{
    QTest::addColumn<Data>("written");
    // Raw bytes looked for in the file itself, because parsing the line back would hide whether a
    // character was escaped.
    QTest::addColumn<QByteArray>("mustContain");

    // The file name x"}.pdf must appear as x\"}.pdf; an unescaped quote would end the string early
    // and leave the rest as broken JSON.
    QTest::newRow("quotes and backslash")
        << record("a\"b", "c\\d", "/tmp/x\"}.pdf", "t", "r") << QByteArray("x\\\"}.pdf");
    QTest::newRow("line breaks") << record("line\none", "cr\rhost", "/tmp/a\nb.pdf", "t",
                                           "two\r\nlines")
                                 << QByteArray("a\\nb.pdf");
    QTest::newRow("control characters")
        << record(QString::fromLatin1("tab\tbell\x07"), "h", "/tmp/\x01", "t", "r")
        << QByteArray("\\u0001");
    QTest::newRow("chinese unescaped")
        << record("张三", "扫描机", "/home/张三/文档/扫描.pdf", "t", "保存成功")
        << QByteArray("张三/文档/扫描.pdf");
    // U+2028 goes in as its plain UTF-8 bytes: only the newline byte separates records here.
    QTest::newRow("unicode line separator")
        << record("u", "h", QString::fromUtf8("/tmp/a\u2028b\u0085c"), "t", "r")
        << QByteArray("a\u2028b");
    QTest::newRow("all empty") << record("", "", "", "", "") << QByteArray("\"fileName\":\"\"");
}

void TestScanLog::lineStaysOneLine()
{
    QFETCH(Data, written);
    QFETCH(QByteArray, mustContain);

    // writePending changes the record it is given, so it gets a copy and the fetched one stays as
    // the reference for the comparisons below.
    Data copy = written;
    QVERIFY(scanlog::writePending(copy, logPath()));
    const QByteArray text = readAll(logPath());
    // One newline in the whole file, and that at its end, means that no text broke the record in
    // two.
    QCOMPARE(text.count('\n'), 1);
    QVERIFY(text.endsWith('\n'));
    QVERIFY2(!text.contains('\r'), text.constData());
    QVERIFY2(text.contains(mustContain), text.constData());

    Data back;
    QVERIFY2(parse(text, &back), text.constData());
    QCOMPARE(back.userName, written.userName);
    QCOMPARE(back.computerName, written.computerName);
    QCOMPARE(back.fileName, written.fileName); // UTF-8, which is also the local encoding here
    QCOMPARE(back.scanTime, written.scanTime);
    QCOMPARE(back.scanResult, written.scanResult);
}

void TestScanLog::appendKeepsEarlierLines()
{
    {
        // The block closes the file, which flushes the earlier line to disk before the writer
        // appends to it.
        QFile file(logPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{\"earlier\":\"line\"}\n");
    }
    Data first = record("u", "h", "/a.jpg", "t1", "save success");
    Data second = record("u", "h", "", "t2", "feeder is out");
    QVERIFY(scanlog::writePending(first, logPath()));
    QVERIFY(scanlog::writePending(second, logPath()));

    const QList<QByteArray> lines = readAll(logPath()).split('\n');
    QCOMPARE(lines.size(), 4); // three lines and the empty rest after the last newline
    QCOMPARE(lines[0], QByteArray("{\"earlier\":\"line\"}"));
    Data back;
    QVERIFY(parse(lines[1], &back));
    QCOMPARE(back.scanTime, QString("t1"));
    QVERIFY(parse(lines[2], &back));
    QCOMPARE(back.scanResult, QString("feeder is out"));
    QVERIFY(lines[3].isEmpty());
}

void TestScanLog::pendingRecordWrittenOnce()
{
    Data pending = scanlog::makeRecord(QString(), "t", "scanned,has not saved");
    QVERIFY(!pending.logged);
    QVERIFY(scanlog::writePending(pending, logPath()));
    QVERIFY(pending.logged);
    // The first call set logged, so this one returns false and the line count stays at 1.
    QVERIFY(!scanlog::writePending(pending, logPath()));
    QCOMPARE(readAll(logPath()).count('\n'), 1);

    Data nothing; // what a new window holds
    QVERIFY(!scanlog::writePending(nothing, logPath()));
    QCOMPARE(readAll(logPath()).count('\n'), 1);
}

void TestScanLog::unwritableLog_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("folder missing") << "missing";
    QTest::newRow("link planted at the path") << "link";
    QTest::newRow("path is a folder") << "folder";
}

void TestScanLog::unwritableLog()
{
    QFETCH(QString, kind);
    QString path = logPath();
    const QString victim = dir->filePath("victim");
    if (kind == "missing") {
        path = dir->filePath("gone/scanAppLog.log");
    } else if (kind == "link") {
        // The link's target exists with known content, so a writer that followed the link would
        // change "keep" and be caught at the end.
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep");
        file.close();
        QVERIFY(QFile::link(victim, path));
    } else {
        // Makes a folder at the log's own name, which cannot be opened for writing.
        QVERIFY(QDir().mkpath(path));
    }

    Data pending = record("u", "h", "", "t", "r");
    QVERIFY(!scanlog::writePending(pending, path));
    QVERIFY(pending.logged); // lost, never retried
    QVERIFY(!scanlog::writePending(pending, path));
    if (kind == "missing")
        QVERIFY(!QFileInfo::exists(path));
    if (kind == "link")
        QCOMPARE(readAll(victim), QByteArray("keep"));
}

void TestScanLog::newFileEveryoneCanAppendTo_data()
{
    // Whoever writes the first record, every user's records go in after it.
    QTest::addColumn<int>("mask");
    QTest::newRow("022") << 022;
    QTest::newRow("000") << 0;
    QTest::newRow("077") << 077;
}

void TestScanLog::newFileEveryoneCanAppendTo()
{
    QFETCH(int, mask);
    const int mode = 0666;
    // The mask belongs to the whole process, so it is put back before the first check: a failing
    // QVERIFY returns from the function at once. With mask 077 a plain create with 0666 would give
    // 0600, yet each row expects 0666.
    const mode_t old = ::umask(static_cast<mode_t>(mask));
    Data pending = record("u", "h", "", "t", "r");
    const bool written = scanlog::writePending(pending, logPath());
    ::umask(old);
    QVERIFY(written);
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(logPath()).constData(), &st), 0);
    QCOMPARE(static_cast<int>(st.st_mode & 0777), mode);
}

void TestScanLog::recordOfThisUser_data()
{
    // The account that runs the program, whatever HOME says.
    QTest::addColumn<QByteArray>("home");
    QTest::newRow("another user's home") << QByteArray("/home/u1");
    QTest::newRow("chinese") << QByteArray("/home/张三");
    QTest::newRow("empty") << QByteArray("");
}

void TestScanLog::recordOfThisUser()
{
    QFETCH(QByteArray, home);
    QByteArray account;
    // The expected name comes from the system's id command, independent of both the environment
    // and the code under test.
    QCOMPARE(vexatest::run("id", {"-un"}, &account), 0);
    QVERIFY(!account.trimmed().isEmpty());
    const QByteArray saved = qgetenv("HOME");
    // HOME is changed only around makeRecord and restored before the comparisons, which return
    // early on failure and would leave the wrong value for later rows.
    qputenv("HOME", home);
    const Data d = scanlog::makeRecord("/f.pdf", "t", "save success");
    qputenv("HOME", saved);
    QCOMPARE(d.userName, QString::fromLocal8Bit(account.trimmed()));
    QVERIFY(!d.computerName.isEmpty());
    QCOMPARE(d.computerName, QHostInfo::localHostName());
    QCOMPARE(d.fileName, QString("/f.pdf"));
    QVERIFY(!d.logged);
}

QTEST_GUILESS_MAIN(TestScanLog)
#include "tst_scanlog.moc"
