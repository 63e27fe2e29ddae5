// The print-side log module: off by default, line format, the 1023-byte cut,
// rotation past 1 MiB, new series on each switch-on, concurrent writers.
#include "UtilLog.h"

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>
#include <vector>

// Drives the log module through SetLogEnable, WRITE_LOG and WriteStringLog and judges it by the
// files left on disk. For each case init points TMPDIR at a temporary folder, the case switches
// logging on and writes, and logFiles and linesOf read the result back; cleanup then switches
// logging off and removes the folder. The switch is shared by the whole process, so the cases
// depend on that closing step. The extern gives this const external linkage, so code outside can
// link to it.
extern const char c_szLogFilePrefix[] = "log_srv";

namespace
{

// Captures 1 to 4 are the source file, line number, function and message. The newline is required,
// so a line cut off before its end does not match.
const QRegularExpression LineShape("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] "
                                   "\\(([^@]*)@(\\d+) (\\S+)\\) (.*)\\n$");

QString logFolder(const QTemporaryDir &temp)
{
    return temp.path() + "/.vexa/VezerIdavaraDevidu/Log";
}

QStringList logFiles(const QTemporaryDir &temp)
{
    // Sorting by name puts _0.log before _1.log of the same series, which the rotation case relies
    // on. A folder that does not exist gives an empty list.
    QStringList files = QDir(logFolder(temp)).entryList(QDir::Files, QDir::Name);
    return files;
}

QList<QByteArray> linesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines;
    while (!file.atEnd())
        lines << file.readLine();
    return lines;
}

} // namespace

class TestLog : public QObject
{
    Q_OBJECT
    QTemporaryDir *temp = nullptr;

private slots:
    void init()
    {
        // Each case gets its own temporary folder, so series never share names.
        temp = new QTemporaryDir;
        QVERIFY(temp->isValid());
        qputenv("TMPDIR", QFile::encodeName(temp->path()));
        QCOMPARE(QDir::tempPath(), temp->path());
    }
    void cleanup()
    {
        SetLogEnable(false);
        delete temp;
        temp = nullptr;
    }

    void offWritesNothing()
    {
        // Qt Test runs slots in declaration order, so this first case meets the switch in its
        // default state, before any cleanup has turned it off.
        WRITE_LOG("Start service, enable log");
        WRITE_LOG("printer num:%d", 3);
        QVERIFY(!QFileInfo::exists(temp->path() + "/.vexa"));

        // Switched on and off again: still nothing written.
        SetLogEnable(true);
        SetLogEnable(false);
        WRITE_LOG("printer num:%d", 3);
        // Files are counted here instead of looking for .vexa, because switching on already
        // creates the Log folder.
        QVERIFY(logFiles(*temp).isEmpty());
    }

    void lineFormatAndName()
    {
        const QDateTime before = QDateTime::currentDateTime();
        SetLogEnable(true);
        QVERIFY(QFileInfo(logFolder(*temp)).isDir());
        // A direct call fixes the location fields, so the captures below can be compared with
        // exact values.
        WriteStringLog("TrdDeviceManage.cpp", 42, "SlotTaskStart", "printer num:%d %s", 7, "队列");
        const QStringList files = logFiles(*temp);
        QCOMPARE(files.size(), 1);
        const QRegularExpressionMatch name =
            QRegularExpression("^log_srv_(\\d{8}_\\d{6})_0\\.log$").match(files[0]);
        QVERIFY2(name.hasMatch(), qPrintable(files[0]));
        const QDateTime started = QDateTime::fromString(name.captured(1), "yyyyMMdd_hhmmss");
        // The name holds whole seconds: with before at 10:00:00.900, a switch-on in the same
        // second reads as 10:00:00, 0.9 s earlier. The other bound leaves room for a slow
        // switch-on.
        QVERIFY(started.secsTo(before) <= 1 && before.secsTo(started) <= 2);

        const QList<QByteArray> lines = linesOf(logFolder(*temp) + "/" + files[0]);
        QCOMPARE(lines.size(), 1);
        const QRegularExpressionMatch line = LineShape.match(QString::fromUtf8(lines[0]));
        QVERIFY2(line.hasMatch(), lines[0].constData());
        QCOMPARE(line.captured(1), QString("TrdDeviceManage.cpp"));
        QCOMPARE(line.captured(2), QString("42"));
        QCOMPARE(line.captured(3), QString("SlotTaskStart"));
        QCOMPARE(line.captured(4), QString("printer num:7 队列"));
    }

    void longMessageIsCut()
    {
        SetLogEnable(true);
        const QByteArray longText(3000, 'x');
        WRITE_LOG("%s", longText.constData());
        WRITE_LOG("after");
        const QList<QByteArray> lines = linesOf(logFolder(*temp) + "/" + logFiles(*temp).value(0));
        QCOMPARE(lines.size(), 2);
        // The limit counts the message alone, not the prefix. Matching from the closing bracket to
        // the newline proves that exactly 1023 of the 3000 bytes are kept and that the cut line is
        // still ended.
        QVERIFY(lines[0].endsWith(") " + QByteArray(1023, 'x') + "\n"));
        QVERIFY(lines[1].endsWith(") after\n"));
    }

    void rotatesPastOneMebibyte()
    {
        SetLogEnable(true);
        const QByteArray chunk(1000, 'r');
        const qint64 limit = 1024 * 1024;
        QString first;
        qint64 lineSize = 0;
        int written = 0;
        for (;;) {
            // The counter is the message's first word, so lines can be traced to their file later;
            // the increment relies on WRITE_LOG evaluating its arguments once.
            WRITE_LOG("%d %s", written++, chunk.constData());
            const QStringList files = logFiles(*temp);
            first = logFolder(*temp) + "/" + files.value(0);
            if (!lineSize)
                lineSize = QFileInfo(first).size();
            if (files.size() > 1)
                break;
            // Each line carries over 1000 bytes, so 1,048,576 bytes are passed within 1049 lines;
            // this bound ends the loop if rotation never comes.
            QVERIFY(written < 2000);
        }
        const QStringList files = logFiles(*temp);
        QCOMPARE(files.size(), 2);
        QVERIFY(files[0].endsWith("_0.log"));
        QCOMPARE(files[1], QString(files[0]).replace("_0.log", "_1.log"));

        // The first file passed the limit by at most one line; the line that
        // found it too big went to the next file.
        const qint64 firstSize = QFileInfo(first).size();
        QVERIFY(firstSize > limit);
        QVERIFY(firstSize <= limit + lineSize);
        const QList<QByteArray> firstLines = linesOf(first);
        const QList<QByteArray> secondLines = linesOf(logFolder(*temp) + "/" + files[1]);
        QCOMPARE(firstLines.size() + secondLines.size(), written);
        QCOMPARE(secondLines.size(), 1);
        // The post-increment leaves written one above the last number used. The space and the r
        // around the number keep 1 from matching 10.
        QVERIFY(secondLines[0].contains(") " + QByteArray::number(written - 1) + " r"));
        for (int i = 0; i < firstLines.size(); ++i)
            QVERIFY(firstLines[i].contains(") " + QByteArray::number(i) + " r"));

        // The next lines stay in file 1.
        WRITE_LOG("more");
        QCOMPARE(linesOf(logFolder(*temp) + "/" + files[1]).size(), 2);
        QCOMPARE(QFileInfo(first).size(), firstSize);
    }

    void fileOfExactlyTheLimitIsKept()
    {
        SetLogEnable(true);
        WRITE_LOG("first");
        const QString first = logFolder(*temp) + "/" + logFiles(*temp).value(0);
        QFile file(first);
        // The size is looked at before each write. At exactly 1,048,576 bytes the file is not yet
        // over the limit, so "second" still goes in; that line takes it over, and "third" opens
        // the next file.
        QVERIFY(file.resize(1024 * 1024));
        WRITE_LOG("second");
        QCOMPARE(logFiles(*temp).size(), 1);
        WRITE_LOG("third");
        QCOMPARE(logFiles(*temp).size(), 2);
    }

    void switchOnAgainStartsNewSeries()
    {
        SetLogEnable(true);
        WRITE_LOG("one");
        const QString firstFile = logFiles(*temp).value(0);
        SetLogEnable(false);
        WRITE_LOG("lost");
        // A new series is named from its own start time.
        const QString startSecond = QDateTime::currentDateTime().toString("hhmmss");
        // Names have a resolution of one second, so switching on again within the same second
        // would give the new series the first one's name.
        QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentDateTime().toString("hhmmss") != startSecond,
                                 2000);
        SetLogEnable(true);
        WRITE_LOG("two");
        const QStringList files = logFiles(*temp);
        QCOMPARE(files.size(), 2);
        QVERIFY(files.contains(firstFile));
        const QString second = files[0] == firstFile ? files[1] : files[0];
        QVERIFY(second.endsWith("_0.log"));
        QCOMPARE(linesOf(logFolder(*temp) + "/" + firstFile).size(), 1);
        QCOMPARE(linesOf(logFolder(*temp) + "/" + second).size(), 1);
    }

    void unwritableFolderLosesLines()
    {
        // The temporary folder is a plain file: no Log folder can exist.
        const QString blocked = temp->filePath("blocked");
        QFile file(blocked);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        qputenv("TMPDIR", QFile::encodeName(blocked));
        SetLogEnable(true);
        WRITE_LOG("printer num:%d", 1);
        // Still empty and still a plain file: the failed log neither wrote into it nor replaced it
        // with a folder.
        QCOMPARE(QFileInfo(blocked).size(), qint64(0));
        QVERIFY(!QFileInfo(blocked).isDir());
    }

    void threadsNeverInterleave()
    {
        SetLogEnable(true);
        const QByteArray chunk(300, 't');
        constexpr int threads = 4;
        constexpr int perThread = 300;
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t) {
            // t is copied because the loop changes it while threads run; chunk can be shared by
            // reference since it is only read and outlives the joins.
            writers.emplace_back([t, &chunk] {
                for (int i = 0; i < perThread; ++i)
                    WRITE_LOG("w%d %d %s", t, i, chunk.constData());
            });
        }
        for (std::thread &writer : writers)
            writer.join();

        QList<QByteArray> lines;
        for (const QString &name : logFiles(*temp))
            lines += linesOf(logFolder(*temp) + "/" + name);
        QCOMPARE(lines.size(), threads * perThread);
        QSet<QString> seen;
        for (const QByteArray &raw : lines) {
            const QRegularExpressionMatch line = LineShape.match(QString::fromUtf8(raw));
            QVERIFY2(line.hasMatch(), raw.constData());
            QVERIFY(line.captured(4).endsWith(" " + QString(chunk)));
            // The key is the first two words, such as "w2 17". With 1200 lines and 1200 different
            // keys, no line was lost or written twice.
            seen.insert(line.captured(4).section(' ', 0, 1));
        }
        QCOMPARE(seen.size(), threads * perThread);
    }
};

QTEST_GUILESS_MAIN(TestLog)
#include "tst_printservice_log.moc"
