// What another local user can plant in the shared /tmp before the daemon
// (running as root) writes or removes there: links, hard links, FIFOs, and
// files or folders of their own at the daemon's log, page-file and delete
// paths. The daemon is the real server built with a scripted scanner, in the
// test's private namespaces; the other user is nobody, in a forked child.
#include "daemonClient.h"
#include "daemonLog.h"
#include "vexa-usb.h"
#include "vexatest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVector>

#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace daemontest;

namespace
{

const char *const ScriptPath = "/tmp/fake-scanner.script";
const QString FakeDaemon = QStringLiteral(VEXA_BINARY_DIR "/tests/VexaScanDaemon/fakeScanDaemon");

// A file of root's that nobody else may read or change.
const QString Victim = "/tmp/root-secret";
const QByteArray VictimContent = "root's own bytes\n";

const uid_t Nobody = 65534;

enum Plant { LinkToRootFile, HardLinkToRootFile, Fifo, OtherUsersFile, OtherUsersFolder };
enum Place { LogsAtStart, LogsWhileRunning, PreviousLogs, PageFile, DeleteRequest, AbortRemoval };

bool writeScript(const QByteArray &script)
{
    QFile file(ScriptPath);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write("device " + QByteArray::number(VEXA_VENDOR_ID, 16) +
                      " 0001 Vexa Scanner-One SN-A\nabort 0\n" + script) > 0;
}

// Creates the thing at path. Everything but the hard link is made by nobody;
// the hard link is made by root, as another user can where hard-link
// protection is off (it is on here).
bool plant(Plant kind, const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    if (kind == HardLinkToRootFile)
        return ::link(QFile::encodeName(Victim).constData(), name.constData()) == 0;
    const QByteArray target = QFile::encodeName(Victim);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)
            ::_exit(2);
        bool made = false;
        switch (kind) {
        case LinkToRootFile:
            made = ::symlink(target.constData(), name.constData()) == 0;
            break;
        case Fifo:
            made = ::mkfifo(name.constData(), 0666) == 0;
            break;
        case OtherUsersFile: {
            const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            made = fd >= 0 && ::write(fd, "nobody's page\n", 14) == 14;
            break;
        }
        case OtherUsersFolder:
            made = ::mkdir(name.constData(), 0777) == 0;
            break;
        case HardLinkToRootFile:
            break;
        }
        ::_exit(made ? 0 : 1);
    }
    int status = -1;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// Type, owner, mode and link count of what is at path, and its content or
// target; a FIFO is never opened.
QByteArray stateOf(const QString &path)
{
    struct stat info;
    const QByteArray name = QFile::encodeName(path);
    if (::lstat(name.constData(), &info) != 0)
        return "absent";
    QByteArray state = QByteArray::number(info.st_mode, 8) + " uid " +
                       QByteArray::number(info.st_uid) + " links " +
                       QByteArray::number(qulonglong(info.st_nlink));
    if (S_ISREG(info.st_mode))
        state += " content " + readFile(path).toHex();
    else if (S_ISLNK(info.st_mode))
        state += " -> " + QFile::symLinkTarget(path).toLocal8Bit();
    else if (S_ISDIR(info.st_mode))
        state += " entries " + QDir(path)
                                   .entryList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                              QDir::Hidden | QDir::System)
                                   .join(' ')
                                   .toLocal8Bit();
    return state;
}

// Base name of a scan the connection has just started, and failed.
QString lastScanBase(int sock)
{
    if (!writeScript("start 9\n"))
        return QString();
    USBCommonReq req{firstHandle(sock)};
    USBScanStartRes reply = zeroed<USBScanStartRes>();
    if (!sendRequest(sock, USB_SCAN_START, req) || !recvRecord(sock, &reply))
        return QString();
    return QString::fromLatin1(reply.fileName);
}

// Base name of the connection's next scan.
QString nextScanBase(int sock)
{
    const QString failed = lastScanBase(sock);
    const int at = failed.lastIndexOf('_');
    return failed.isEmpty() ? failed
                            : failed.left(at + 1) + QString::number(failed.mid(at + 1).toInt() + 1);
}

void removeAll(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

} // namespace

class TestDaemonPlanted : public QObject
{
    Q_OBJECT
    int sock = -1;
    QStringList planted;

    // Closes the client first and lets its process end, so that the port is
    // free for the next daemon; then ends every process of this daemon,
    // also one that hangs on a planted FIFO.
    void stop()
    {
        if (sock >= 0)
            ::close(sock);
        sock = -1;
        if (listenerPid() > 0)
            settlesAt("fakeScanDaemon", 1, 5000); // a process stuck on a FIFO never ends
        QVERIFY(stopDaemon());
        for (pid_t pid : processesNamed("fakeScanDaemon"))
            ::kill(pid, SIGKILL);
        QTRY_VERIFY(processesNamed("fakeScanDaemon").isEmpty());
    }

private slots:
    void init()
    {
        QVERIFY(writeScript(""));
        QVERIFY(vexatest::writeFile(Victim, VictimContent));
        QVERIFY(QFile::setPermissions(Victim, QFile::ReadOwner | QFile::WriteOwner));
    }
    void cleanup()
    {
        stop();
        for (const QString &path : planted + QStringList{Victim, InfoLog, ErrLog})
            removeAll(path);
        planted.clear();
        for (const QString &page : QDir("/tmp").entryList({"vexascandata_*"}))
            removeAll("/tmp/" + page);
    }

    void plantedThingsStayAsTheyAre_data()
    {
        QTest::addColumn<int>("place");
        QTest::addColumn<int>("kind");
        const QList<QPair<int, const char *>> places = {
            {LogsAtStart, "logs at start"},     {LogsWhileRunning, "logs while running"},
            {PreviousLogs, "moved-aside logs"}, {PageFile, "page file"},
            {DeleteRequest, "delete request"},  {AbortRemoval, "abort"}};
        const QList<QPair<int, const char *>> kinds = {{LinkToRootFile, "link to root's file"},
                                                       {HardLinkToRootFile, "hard link"},
                                                       {Fifo, "FIFO"},
                                                       {OtherUsersFile, "other user's file"},
                                                       {OtherUsersFolder, "other user's folder"}};
        for (const auto &place : places)
            for (const auto &kind : kinds)
                QTest::addRow("%s: %s", place.second, kind.second) << place.first << kind.first;
    }
    void plantedThingsStayAsTheyAre()
    {
        QFETCH(int, place);
        QFETCH(int, kind);
        const auto plantAt = [&](const QString &path) {
            QVERIFY2(plant(Plant(kind), path), qPrintable(path));
            planted << path;
        };

        if (place == LogsAtStart) {
            plantAt(InfoLog);
            plantAt(ErrLog);
        }
        QByteArray before = stateOf(Victim);
        for (const QString &path : planted)
            before += "\n" + stateOf(path);

        // A FIFO at a log must not hold the daemon up before it listens.
        QVERIFY(startDaemon(FakeDaemon));
        sock = connectDaemon();
        QVERIFY(sock >= 0);
        QVERIFY(barrier(sock));

        switch (place) {
        case LogsAtStart:
            break;
        case LogsWhileRunning: {
            // The listener's line for this connection may come after its
            // answer; a log removed before it would be made afresh.
            QTRY_VERIFY(readFile(InfoLog).contains("new conn pid:"));
            QVERIFY(QFile::remove(InfoLog) && QFile::remove(ErrLog));
            plantAt(InfoLog);
            plantAt(ErrLog);
            before = stateOf(Victim);
            for (const QString &path : planted)
                before += "\n" + stateOf(path);
            // A new connection's process opens the logs again; its lines
            // (two per undefined type) pass a pipe's 64 KiB buffer.
            const int next = connectDaemon();
            QVERIFY(next >= 0);
            const QVector<int32_t> undefined(2000, 20);
            QVERIFY(sendAll(next, undefined.constData(), size_t(undefined.size()) * 4));
            const bool nextServed = barrier(next);
            ::close(next);
            QVERIFY(nextServed);
            break;
        }
        case PreviousLogs: {
            const QString info = QString(InfoLog) + ".1", err = QString(ErrLog) + ".1";
            plantAt(info);
            plantAt(err);
            before = stateOf(Victim) + "\n" + stateOf(info) + "\n" + stateOf(err);
            // Two lines of about 45 bytes each: both logs pass their bound,
            // and with the names taken they start over in place.
            const QVector<int32_t> undefined(120000, 20);
            QVERIFY(sendAll(sock, undefined.constData(), size_t(undefined.size()) * 4));
            QVERIFY(barrier(sock));
            for (const char *log : {InfoLog, ErrLog}) {
                QVERIFY2(QFileInfo(log).size() <= VEXA_LOG_BOUND, log);
                QVERIFY(readFile(log).startsWith("[VexaScanSDK] "));
            }
            break;
        }
        case PageFile: {
            const int32_t fd = firstHandle(sock);
            QVERIFY(fd > 2);
            const QString base = nextScanBase(sock);
            QVERIFY(!base.isEmpty());
            plantAt(base + "_0.tmp");
            before = stateOf(Victim) + "\n" + stateOf(planted.last());
            QVERIFY(writeScript("start 0\nrecord 9 0 0\nrecord 0 100 0\nrecord 1 0 5\n"));
            USBCommonReq req{fd};
            USBScanStartRes started = zeroed<USBScanStartRes>();
            QVERIFY(sendRequest(sock, USB_SCAN_START, req) && recvRecord(sock, &started));
            QCOMPARE(started.result, 0);
            QCOMPARE(QString::fromLatin1(started.fileName), base);
            // As for a page file that cannot be created: 11, and the scan ends.
            USBScanRecordRes notice = zeroed<USBScanRecordRes>();
            QVERIFY(recvRecord(sock, &notice));
            QCOMPARE((QList<int>{notice.st, notice.fileIndex, notice.dataSize, notice.result}),
                     (QList<int>{0, 0, 0, SANE_STATUS_ACCESS_DENIED}));
            QVERIFY(staysSilent(sock, 300));
            break;
        }
        case DeleteRequest: {
            // At a page name of a scan of this connection's, which it may remove.
            const QString base = lastScanBase(sock);
            QVERIFY(!base.isEmpty());
            const QString page = base + "_7.tmp";
            plantAt(page);
            before = stateOf(Victim) + "\n" + stateOf(planted.last());
            CmdDeleteFileReq req = zeroed<CmdDeleteFileReq>();
            std::strcpy(req.fileName, QFile::encodeName(page).constData());
            QVERIFY(sendRequest(sock, CMD_DELETE_FILE, req));
            break;
        }
        case AbortRemoval: {
            const QString base = lastScanBase(sock);
            QVERIFY(!base.isEmpty());
            plantAt(base + "_0.tmp");
            before = stateOf(Victim) + "\n" + stateOf(planted.last());
            USBScanAbortReq req = zeroed<USBScanAbortReq>();
            req.devfd = firstHandle(sock);
            std::strcpy(req.fileName, QFile::encodeName(base).constData());
            int32_t result = INT_MIN;
            QVERIFY(sendRequest(sock, USB_SCAN_ABORT, req) && recvRecord(sock, &result));
            QCOMPARE(result, 0);
            break;
        }
        }
        QVERIFY(barrier(sock)); // and the connection goes on

        QByteArray after = stateOf(Victim);
        for (const QString &path : planted)
            after += "\n" + stateOf(path);
        QCOMPARE(after, before);
        QCOMPARE(readFile(Victim), VictimContent);
    }

    // A page file of the connection's own user left from before (here root's,
    // as the client is root) is replaced by the scan's page.
    void ownLeftoverPageFileIsReplaced()
    {
        QVERIFY(startDaemon(FakeDaemon));
        sock = connectDaemon();
        const int32_t fd = firstHandle(sock);
        QVERIFY(fd > 2);
        const QString base = nextScanBase(sock);
        const QString page = base + "_0.tmp";
        QVERIFY(vexatest::writeFile(page, QByteArray(5000, 'x')));
        QVERIFY(QFile::setPermissions(page, QFileDevice::Permissions(0x6666)));
        QVERIFY(writeScript("start 0\nrecord 9 0 0\nrecord 0 100 0\nrecord 1 0 5\n"));
        USBCommonReq req{fd};
        USBScanStartRes started = zeroed<USBScanStartRes>();
        QVERIFY(sendRequest(sock, USB_SCAN_START, req) && recvRecord(sock, &started));
        QCOMPARE(started.result, 0);
        QCOMPARE(QString::fromLatin1(started.fileName), base);
        QList<QList<int>> notices;
        for (int i = 0; i < 3; ++i) {
            USBScanRecordRes n = zeroed<USBScanRecordRes>();
            QVERIFY(recvRecord(sock, &n));
            notices << QList<int>{n.st, n.fileIndex, n.dataSize, n.result};
        }
        QCOMPARE(notices, (QList<QList<int>>{{9, 0, 0, 0}, {0, 1, 100, 0}, {1, 1, 0, 5}}));
        // Byte j of script record 1 is (7 + j) mod 256.
        QByteArray expected;
        for (int j = 0; j < 100; ++j)
            expected.append(char(7 + j));
        QCOMPARE(readFile(page), expected);
        struct stat info;
        QCOMPARE(::lstat(QFile::encodeName(page).constData(), &info), 0);
        QVERIFY(S_ISREG(info.st_mode));
        QCOMPARE(info.st_uid, uid_t(0));
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
    }
};

VEXA_ISOLATED_PIDS_GUILESS_TEST_MAIN(TestDaemonPlanted)
#include "tst_daemonplanted.moc"
