// Which running processes count as the service's own: real processes of
// chosen programs, names and user ids in a private process table.
#include "UtilProcessList.h"
#include "namesake.h"
#include "vexatest.h"

#include <QDir>
#include <QFile>
#include <QtTest>

namespace
{

// The program the processes are checked against, as the service's own would be.
const QString Program = "/tmp/service/VexaPrintService";
const QString Name = "VexaPrintServic";

enum RunAs { Root, OtherUser, SetUidByOtherUser };

} // namespace

class TestProcesses : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(printtest::Namesake::placeCopy(Program, 0, 0)); }

    void ownProcess_data()
    {
        QTest::addColumn<QString>("launched"); // the path the process was started from
        QTest::addColumn<int>("runAs");
        QTest::addColumn<bool>("replaced"); // the program file replaced once it runs
        QTest::addColumn<bool>("counted");

        QTest::newRow("root runs the program") << Program << int(Root) << false << true;
        QTest::newRow("root runs it through a link of the same name")
            << "/tmp/link/VexaPrintService" << int(Root) << false << true;
        QTest::newRow("root runs it updated since") << Program << int(Root) << true << true;
        QTest::newRow("root runs it under another name")
            << "/tmp/link/VexaPrintWatchdog" << int(Root) << false << false;
        QTest::newRow("another user runs the program")
            << Program << int(OtherUser) << false << false;
        QTest::newRow("another user runs it set-user-id root")
            << Program << int(SetUidByOtherUser) << false << false;
        QTest::newRow("another user's program of the same name")
            << "/tmp/other/VexaPrintService" << int(OtherUser) << false << false;
        QTest::newRow("root's other program of the same name")
            << "/tmp/root/VexaPrintService" << int(Root) << false << false;
    }
    void ownProcess()
    {
        QFETCH(QString, launched);
        QFETCH(int, runAs);
        QFETCH(bool, replaced);
        QFETCH(bool, counted);
        const uid_t other = vexatest::otherUid();
        const gid_t otherGroup = vexatest::otherGid();

        if (launched.startsWith("/tmp/link/")) {
            QVERIFY(QDir().mkpath("/tmp/link"));
            QFile::remove(launched);
            QVERIFY(QFile::link(Program, launched));
        } else if (launched != Program) {
            const bool others = launched.startsWith("/tmp/other/");
            QVERIFY(printtest::Namesake::placeCopy(launched, others ? other : 0,
                                                   others ? otherGroup : 0));
        }
        printtest::Namesake process;
        const uid_t realUid = runAs == Root ? 0 : other;
        const uid_t effectiveUid = runAs == OtherUser ? other : 0;
        QVERIFY2(process.start(launched, realUid, effectiveUid, runAs == Root ? 0 : otherGroup),
                 qPrintable(process.error()));
        if (replaced) {
            // As a package update does: a new file renamed over the old one.
            QVERIFY(printtest::Namesake::placeCopy(Program + ".new", 0, 0));
            QVERIFY(::rename(QFile::encodeName(Program + ".new").constData(),
                             QFile::encodeName(Program).constData()) == 0);
        }

        const QList<qint64> expected = counted ? QList<qint64>{process.pid()} : QList<qint64>{};
        QCOMPARE(FindOwnProcesses(Name, Program), expected);
        QCOMPARE(IsOwnProcess(process.pid(), Name, Program), counted);
        // Through a link to the program, the same.
        QVERIFY(QDir().mkpath("/tmp/alias"));
        QFile::remove("/tmp/alias/service");
        QVERIFY(QFile::link(Program, "/tmp/alias/service"));
        QCOMPARE(FindOwnProcesses(Name, "/tmp/alias/service"), expected);
    }

    // The test runs its own program as root, and so does the harness's pid 1,
    // a fork of it that reaps the test's orphans.
    void ownExecutable()
    {
        QCOMPARE(OwnExecutable(),
                 QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
        const QString name = ProcessNameOf(QCoreApplication::applicationName());
        QCOMPARE(FindOwnProcesses(name, OwnExecutable()),
                 (QList<qint64>{1, QCoreApplication::applicationPid()}));
        QVERIFY(FindOwnProcesses(name, Program).isEmpty());
        QVERIFY(FindOwnProcesses(Name, OwnExecutable()).isEmpty());
    }
};

VEXA_ISOLATED_PIDS_GUILESS_TEST_MAIN(TestProcesses)
#include "tst_printservice_processes.moc"
