// The daemon's two logs as its processes share them: several processes that
// write at once, as connection and data processes do, leave every line whole;
// a client that floods them cannot make them grow past their bound.
#include "daemonClient.h"
#include "daemonLog.h"
#include "vexatest.h"

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QVector>

#include <sys/wait.h>
#include <unistd.h>

using namespace daemontest;

namespace
{

const QString Daemon = QStringLiteral(VEXA_BINARY_DIR "/VexaScanDaemon/VexaScanDaemon");
const QString InfoPrevious = QString(InfoLog) + ".1";
const QString ErrPrevious = QString(ErrLog) + ".1";

qint64 sizeOf(const QString &path)
{
    return QFileInfo(path).size();
}

// Every line of the text is a daemon line, the last one ended.
bool wholeLines(const QByteArray &text, QByteArray *bad)
{
    if (!text.isEmpty() && !text.endsWith('\n')) {
        *bad = text.right(80);
        return false;
    }
    int at = 0;
    while (at < text.size()) {
        const int end = text.indexOf('\n', at);
        if (!text.mid(at, end - at).startsWith("[VexaScanSDK] ")) {
            *bad = text.mid(at, qMin(end - at, 80));
            return false;
        }
        at = end + 1;
    }
    return true;
}

constexpr int Writers = 4;
constexpr int LinesEach = 150;

// The text of writer w's lines: one letter, length times.
QByteArray lineText(int writer, int length)
{
    return QByteArray(length, char('a' + writer));
}

} // namespace

class TestDaemonLog : public QObject
{
    Q_OBJECT

private slots:
    void linesOfConcurrentProcessesStayWhole_data()
    {
        QTest::addColumn<bool>("error");
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("passesBound");
        QTest::newRow("info, short") << false << 100 << false;
        QTest::newRow("info, longer than a stream buffer") << false << 6000 << false;
        // 600 lines of 8314 bytes: the log is moved aside once on the way.
        QTest::newRow("err, longest reply logged") << true << 8300 << true;
    }
    void linesOfConcurrentProcessesStayWhole()
    {
        QFETCH(bool, error);
        QFETCH(int, length);
        QFETCH(bool, passesBound);
        QVERIFY(VexaInitDbg());

        int go[2];
        QCOMPARE(::pipe(go), 0);
        QList<pid_t> writers;
        for (int w = 0; w < Writers; ++w) {
            const pid_t child = ::fork();
            QVERIFY(child >= 0);
            if (child == 0) {
                ::close(go[1]);
                char start;
                if (::read(go[0], &start, 1) != 1)
                    ::_exit(2);
                VexaReopenDbg();
                const QByteArray text = lineText(w, length);
                for (int i = 0; i < LinesEach; ++i) {
                    if (error)
                        VexaDbgErr("[VexaScanSDK] %s\n", text.constData());
                    else
                        VexaDbgInfo("[VexaScanSDK] %s\n", text.constData());
                }
                ::_exit(0);
            }
            writers << child;
        }
        ::close(go[0]);
        // All start together.
        const QByteArray starts(Writers, 'g');
        QCOMPARE(::write(go[1], starts.constData(), size_t(starts.size())), ssize_t(Writers));
        ::close(go[1]);
        for (pid_t child : writers) {
            int status = -1;
            QCOMPARE(::waitpid(child, &status, 0), child);
            QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }

        const QString log = error ? ErrLog : InfoLog;
        const QString previous = log + ".1";
        QCOMPARE(QFileInfo::exists(previous), passesBound);
        QVERIFY(sizeOf(log) <= VEXA_LOG_BOUND);
        // Whichever process moved the log, no line is lost or torn.
        const QList<QByteArray> lines = (readFile(previous) + readFile(log)).split('\n');
        QCOMPARE(lines.size(), Writers * LinesEach + 1);
        QVERIFY(lines.last().isEmpty());
        QVector<int> perWriter(Writers, 0);
        for (int i = 0; i < lines.size() - 1; ++i) {
            const QByteArray &line = lines[i];
            QVERIFY2(line.startsWith("[VexaScanSDK] "), qPrintable(QString::number(i)));
            const int w = line.size() > 14 ? line[14] - 'a' : -1;
            QVERIFY2(w >= 0 && w < Writers && line.mid(14) == lineText(w, length),
                     qPrintable(QStringLiteral("line %1 is torn").arg(i)));
            ++perWriter[w];
        }
        QCOMPARE(perWriter, QVector<int>(Writers, LinesEach));
        // The other log got nothing.
        QVERIFY(readFile(error ? InfoLog : ErrLog).isEmpty());
    }

    // Every undefined request type writes a line to each log: 10 MB of them
    // would write about 120 MB to each.
    void floodOfUndefinedTypesStaysWithinTheBound()
    {
        QVERIFY(startDaemon(Daemon));
        const int sock = connectDaemon();
        QVERIFY(sock >= 0);
        const QVector<int32_t> chunk(1 << 16, 20);
        const size_t chunkBytes = size_t(chunk.size()) * sizeof(int32_t);
        for (size_t sent = 0; sent < 10 * 1000 * 1000; sent += chunkBytes)
            QVERIFY(sendAll(sock, chunk.constData(), chunkBytes));
        // Still served, once the flood has been read.
        QVERIFY(barrier(sock, 120000));
        ::close(sock);
        QVERIFY2(settlesAt("VexaScanDaemon", 1), describeProcesses("VexaScanDaemon").constData());
        QVERIFY(stopDaemon());

        // A line or so per process past the bound; the previous file was
        // moved aside at the bound.
        const qint64 slack = 4096;
        for (const QString &path : {QString(InfoLog), QString(ErrLog), InfoPrevious, ErrPrevious}) {
            if (path.endsWith(".1"))
                QVERIFY2(sizeOf(path) > VEXA_LOG_BOUND - slack, qPrintable(path));
            QVERIFY2(sizeOf(path) <= VEXA_LOG_BOUND + slack, qPrintable(path));
            QByteArray bad;
            QVERIFY2(wholeLines(readFile(path), &bad), bad.constData());
        }
        // The newest lines are in the current files.
        QVERIFY(readFile(InfoLog).endsWith("[VexaScanSDK] parent pro exit\n"));
        QVERIFY(readFile(ErrLog).endsWith("[VexaScanSDK] accept err\n"));
        QVERIFY(readFile(ErrPrevious).endsWith("[VexaScanSDK] undefined scanCommandType 20\n"));
        // Nothing else of the daemon's in /tmp.
        QStringList files = QDir("/tmp").entryList(QDir::Files);
        files.sort();
        QCOMPARE(files, (QStringList{"vexa_scan_err.log", "vexa_scan_err.log.1",
                                     "vexa_scan_info.log", "vexa_scan_info.log.1"}));
    }
};

VEXA_ISOLATED_PIDS_GUILESS_TEST_MAIN(TestDaemonLog)
#include "tst_daemonlog.moc"
