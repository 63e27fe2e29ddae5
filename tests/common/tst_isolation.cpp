// The isolation harness itself: private /tmp, /var/vexa, loopback, on
// request a private process table that reaps orphans, /var/vexa hidden
// without hiding the rest of /var, and the test's own trees reachable below
// every fresh folder. Its checks run once more from copies of the program in
// folders under /var/tmp and /tmp, where people clone the tree.
#include "vexatest.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <net/if.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

QString mountType(const QString &target)
{
    QFile mounts("/proc/self/mounts");
    if (!mounts.open(QIODevice::ReadOnly))
        return QString();
    QString type;
    for (const QByteArray &line : mounts.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 2 && fields[1] == target.toUtf8())
            type = QString::fromUtf8(fields[2]); // the last mount on a target wins
    }
    return type;
}

// The folder's entries: links with their targets, everything else with its
// device and inode, which tell the real entry from a copy or a fresh one.
QStringList contentOf(const QString &folder)
{
    QStringList content;
    const QDir::Filters all = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
    for (const QFileInfo &entry : QDir(folder).entryInfoList(all, QDir::Name)) {
        struct stat status = {};
        if (entry.isSymLink())
            content << entry.fileName() + " -> " + entry.symLinkTarget();
        else if (::lstat(QFile::encodeName(entry.filePath()).constData(), &status) == 0)
            content
                << QString("%1 %2:%3").arg(entry.fileName()).arg(status.st_dev).arg(status.st_ino);
        else
            content << entry.fileName() + " unreadable";
    }
    return content;
}

// The entries of the folder that hold this test's program or the suite's
// trees: all that a fresh folder of the harness keeps.
QStringList ownEntries(const QString &folder)
{
    QStringList entries;
    for (const QString &tree :
         {QCoreApplication::applicationDirPath(), QStringLiteral(VEXA_BINARY_DIR),
          QStringLiteral(VEXA_TEST_SOURCE_DIR)}) {
        const QString path = QFileInfo(tree).canonicalFilePath();
        const QString entry = path.mid(folder.size() + 1).section('/', 0, 0);
        if (path.startsWith(folder + '/') && !entries.contains(entry))
            entries << entry;
    }
    entries.sort();
    return entries;
}

const QDir::Filters Everything =
    QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;

// Set in the environment of the copies, which run the checks but make no copies.
const char *const CopyMark = "VEXA_ISOLATION_COPY";

} // namespace

class TestIsolation : public QObject
{
    Q_OBJECT
private slots:
    void fixedFoldersAreFreshTmpfs_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("tmp") << "/tmp";
        QTest::newRow("var-vexa") << "/var/vexa";
    }
    void fixedFoldersAreFreshTmpfs()
    {
        QFETCH(QString, folder);
        QCOMPARE(mountType(folder), QString("tmpfs"));
        QCOMPARE(QDir(folder).entryList(Everything, QDir::Name), ownEntries(folder));
    }

    void onlyLoopbackIsThere()
    {
        struct if_nameindex *names = if_nameindex();
        QVERIFY(names);
        QStringList found;
        for (struct if_nameindex *n = names; n->if_index != 0; ++n)
            found << QString::fromLatin1(n->if_name);
        if_freenameindex(names);
        QCOMPARE(found, QStringList{"lo"});
    }

    void fixedPortWorksOnLoopback()
    {
        QTcpServer server;
        QVERIFY2(server.listen(QHostAddress::LocalHost, 7000), qPrintable(server.errorString()));
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, 7000);
        QVERIFY(client.waitForConnected(3000));
        QVERIFY(server.waitForNewConnection(3000));
    }

    void hiddenPathLeavesEverythingElse()
    {
        const QString path = QStringLiteral("/var/vexa");
        const QStringList before = contentOf("/var");
        QVERIFY(before.size() > 1);
        QVERIFY(vexatest::hide(path));
        QVERIFY(!QFileInfo::exists(path));
        QStringList expected = before;
        expected.removeAt(expected.indexOf(QRegularExpression("vexa .*")));
        QCOMPARE(contentOf("/var"), expected);
        // A program that makes the missing folder can.
        QVERIFY(QDir().mkdir(path));
        QVERIFY(vexatest::unhide(path));
        QCOMPARE(contentOf("/var"), before);
        QCOMPARE(mountType(path), QString("tmpfs"));
    }

    void programsStayReachableWhileHidden()
    {
        QVERIFY(vexatest::hide(QStringLiteral("/var/vexa")));
        QByteArray out;
        const int status = vexatest::run(QCoreApplication::applicationFilePath(), {"-functions"},
                                         &out, nullptr, 20000);
        QVERIFY(vexatest::unhide(QStringLiteral("/var/vexa")));
        QCOMPARE(status, 0);
        QVERIFY(out.contains("programsStayReachableWhileHidden()"));
    }

    void freshFolderKeepsOnlyTheOwnTrees()
    {
        const QString self = QCoreApplication::applicationFilePath();
        const QString top = '/' + self.section('/', 1, 1);
        const QStringList own = ownEntries(top);
        QVERIFY(!own.isEmpty());
        QVERIFY(vexatest::mountTmpfs(top));
        const QStringList kept = QDir(top).entryList(Everything, QDir::Name);
        QByteArray out;
        const int status = vexatest::run(self, {"-functions"}, &out, nullptr, 20000);
        QCOMPARE(::umount2(QFile::encodeName(top).constData(), MNT_DETACH), 0);
        QCOMPARE(kept, own);
        QCOMPARE(status, 0);
        QVERIFY(out.contains("freshFolderKeepsOnlyTheOwnTrees()"));
    }

    void checksPassFromACopyIn_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("var-tmp") << "/var/tmp";
        QTest::newRow("tmp") << "/tmp";
    }
    void checksPassFromACopyIn()
    {
        QFETCH(QString, folder);
        if (qEnvironmentVariableIsSet(CopyMark))
            QSKIP("a copy makes no copies");
        QTemporaryDir checkout(folder + "/vexa-isolation-XXXXXX");
        QVERIFY(checkout.isValid());
        const QString copy = checkout.filePath(QStringLiteral("tst_isolation"));
        QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
        // The copy sets up its own private namespaces, as a test started by CTest.
        const QByteArray mark = qgetenv("VEXA_TEST_ISOLATED");
        qunsetenv("VEXA_TEST_ISOLATED");
        qputenv(CopyMark, "1");
        QByteArray out, err;
        const int status = vexatest::run(copy, {}, &out, &err, 120000);
        qunsetenv(CopyMark);
        qputenv("VEXA_TEST_ISOLATED", mark);
        QVERIFY2(status == 0, (out + err).constData());
        for (const char *check :
             {"fixedFoldersAreFreshTmpfs(tmp)", "hiddenPathLeavesEverythingElse()",
              "programsStayReachableWhileHidden()", "freshFolderKeepsOnlyTheOwnTrees()"})
            QVERIFY2(out.contains(QByteArray("PASS   : TestIsolation::") + check), check);
    }

    void orphansAreReaped()
    {
        QCOMPARE(getpid(), 2); // pid 1 is the reaper
        const pid_t child = fork();
        if (child == 0) {
            if (fork() == 0)
                _exit(0); // orphan: reparented to pid 1
            _exit(0);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT(
            vexatest::run("ps", {"-A", "-o", "stat="}, &out) == 0 && !out.contains('Z'), 3000);
    }
};

VEXA_ISOLATED_PIDS_GUILESS_TEST_MAIN(TestIsolation)
#include "tst_isolation.moc"
