// The isolation harness itself: private /tmp, /var/vexa, loopback and,
// on request, a private process table that reaps orphans.
#include "vexatest.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

#include <net/if.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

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
        QVERIFY(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)
                    .isEmpty());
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
        QTRY_VERIFY_WITH_TIMEOUT(vexatest::run("ps", {"-A", "-o", "stat="}, &out) == 0
                                     && !out.contains('Z'),
                                 3000);
    }
};

VEXA_ISOLATED_PIDS_GUILESS_TEST_MAIN(TestIsolation)
#include "tst_isolation.moc"
