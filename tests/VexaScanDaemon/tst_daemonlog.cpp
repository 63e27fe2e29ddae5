// The daemon's two logs as its processes share them: several processes that
// write at once, as connection and data processes do, leave every line whole.
#include "daemonClient.h"
#include "daemonLog.h"
#include "vexatest.h"

#include <QList>
#include <QVector>

#include <sys/wait.h>
#include <unistd.h>

using namespace daemontest;

namespace
{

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
        QTest::newRow("info, short") << false << 100;
        QTest::newRow("info, longer than a stream buffer") << false << 6000;
        QTest::newRow("err, longest reply logged") << true << 8300;
    }
    void linesOfConcurrentProcessesStayWhole()
    {
        QFETCH(bool, error);
        QFETCH(int, length);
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

        const QList<QByteArray> lines = readFile(error ? ErrLog : InfoLog).split('\n');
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
};

VEXA_ISOLATED_GUILESS_TEST_MAIN(TestDaemonLog)
#include "tst_daemonlog.moc"
