// The built viewer as a real process in a private /var/vexa: one copy per
// user, exit statuses, and the road from the log-in to the table.
#include "scanlog.h"
#include "singleinstance.h"
#include "vexatest.h"
#include "viewerrun.h"

#include <QProcess>
#include <QtTest>

#include <signal.h>

namespace
{

// Runs the viewer as a separate process and judges it from outside, by its exit status, its output
// and the files it leaves. init() removes the pid file, the credentials file and the log, so a
// file that appears later shows how far the process got. The case with two copies handles QProcess
// itself, because one must stay alive while the other is tried; the others go through helpers that
// return the exit status.
const QString Program = QStringLiteral(VEXA_LOGVIEWER);
const QString PidFile = QString::fromStdString(userPidFile("/var/vexa/vexaLogDaemon.pid"));
const QString AuthFile = QStringLiteral("/var/vexa/auth");

QByteArray pidContent(qint64 pid)
{
    // The number is followed by one zero byte, so pid 1234 gives five bytes. Appending a char adds
    // that byte, where an empty C string would add nothing.
    return QByteArray::number(pid) + '\0';
}

} // namespace

class TestMain : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QFile::remove(AuthFile);
        QFile::remove(PidFile);
        QFile::remove(QString::fromLatin1(scanlog::LogPath));
    }

    void secondCopyEndsAtOnce()
    {
        QProcess first;
        first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        first.start(Program, QStringList());
        QVERIFY(first.waitForStarted());
        // Waiting in its log-in dialog, with the pid file locked.
        QTRY_COMPARE_WITH_TIMEOUT(vexatest::readFile(PidFile), pidContent(first.processId()),
                                  20000);
        // The log-in dialog makes this file, so its presence shows that the first copy got past
        // the lock.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(AuthFile), 20000);

        QElapsedTimer clock;
        clock.start();
        // Being turned away is not an error: the second copy ends with status 0.
        QCOMPARE(vexatest::run(Program, {}), 0);
        // A copy that opened its own dialog would wait for an answer, so a quick end shows that
        // none was opened.
        QVERIFY(clock.elapsed() < 10000);
        // The second copy must not have put its own pid in the file.
        QCOMPARE(vexatest::readFile(PidFile), pidContent(first.processId()));
        QCOMPARE(first.state(), QProcess::Running);

        ::kill(pid_t(first.processId()), SIGKILL);
        // SIGKILL leaves no time to tidy up, so the pid file stays behind with the old number.
        // Only the end of the process releases the lock, hence the wait before the next start.
        QVERIFY(first.waitForFinished());
        // The lock ended with its holder: a new copy takes it.
        QProcess next;
        next.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        next.start(Program, QStringList());
        QVERIFY(next.waitForStarted());
        // The file still holds the killed copy's pid at first, so its existence says nothing; the
        // new number is awaited.
        QTRY_COMPARE_WITH_TIMEOUT(vexatest::readFile(PidFile), pidContent(next.processId()), 20000);
        ::kill(pid_t(next.processId()), SIGKILL);
        QVERIFY(next.waitForFinished());
    }

    void withoutFolderExitStatusIsOne()
    {
        QVERIFY(vexatest::hide(QStringLiteral("/var/vexa")));
        const int status = vexatest::run(Program, {});
        // The folder is brought back before the status is compared. A failed comparison returns at
        // once and would leave it hidden for the cases that follow.
        QVERIFY(vexatest::unhide(QStringLiteral("/var/vexa")));
        QCOMPARE(status, 1);
        // Ended before anything else: no credentials file was made.
        QVERIFY(!QFileInfo::exists(AuthFile));
    }

    void somethingElseAtThePidFileDoesNotStopIt_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("a folder") << QStringLiteral("folder");
        QTest::newRow("another user's file") << QStringLiteral("file");
    }
    void somethingElseAtThePidFileDoesNotStopIt()
    {
        QFETCH(QString, what);
        if (what == QLatin1String("folder"))
            QVERIFY(QDir().mkdir(PidFile));
        else
            QVERIFY(vexatest::writeAsOtherUser(PidFile, "1\n"));

        QByteArray out;
        const int status = viewerrun::answered(QStringLiteral("cancel"), &out);

        QCOMPARE(status, 0);
        // It got as far as the log-in, which made the credentials file.
        QVERIFY(QFileInfo::exists(AuthFile));
        // Neither obstacle may be changed: readFile() reports the folder as unreadable, and the
        // other user's file keeps its text.
        QCOMPARE(vexatest::readFile(PidFile),
                 what == QLatin1String("folder") ? QByteArray("<unreadable>") : QByteArray("1\n"));
        // init() removes files only, so the folder would otherwise stand in the way of the next
        // case.
        if (what == QLatin1String("folder"))
            QVERIFY(QDir().rmdir(PidFile));
    }

    void answered_data()
    {
        QTest::addColumn<QString>("order");
        QTest::addColumn<QByteArray>("output");
        QTest::newRow("cancel") << QStringLiteral("cancel") << QByteArray();
        // The two rows in the output are the two records that answered() appends before the start.
        QTest::newRow("log-in with the defaults")
            << QStringLiteral("login:admin:" VEXA_DEFAULT_PASSWORD)
            << QByteArray("Vexa扫描日志: rows 2\n");
    }
    void answered()
    {
        QFETCH(QString, order);
        QFETCH(QByteArray, output);
        Data record;
        // Only the user name is set; the row count does not depend on the other fields.
        record.userName = QStringLiteral("u1");
        QVERIFY(scanlog::appendLine(scanlog::toJson(record)));
        QVERIFY(scanlog::appendLine(scanlog::toJson(record)));

        QByteArray out;
        QCOMPARE(viewerrun::answered(order, &out), 0);
        QCOMPARE(out, output);
        // Holds for cancel as well, since the file is made before anyone answers the dialog.
        QVERIFY(vexatest::readFile(AuthFile).contains("\"$y$"));
    }
};

VEXA_ISOLATED_GUILESS_TEST_MAIN(TestMain)

#include "tst_logviewer_main.moc"
