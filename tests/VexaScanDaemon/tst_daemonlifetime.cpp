// The daemon program as it is installed: detaching, its two logs, a second
// start, SIGQUIT, and the answers of a build without scanner layers. The test
// makes itself the subreaper of the daemon's processes to see their exit codes.
#include "daemonClient.h"
#include "vexa-usb.h"
#include "vexatest.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace daemontest;

namespace
{

const QString Daemon = QStringLiteral(VEXA_BINARY_DIR "/VexaScanDaemon/VexaScanDaemon");

// What the starter says when the port is taken.
const char *const PortTaken =
    "VexaScanDaemon: cannot listen on 127.0.0.1:7000: Address already in use\n";

// Waits for a child of ours (the daemon's processes are, once orphaned) to
// end; returns its exit code, or -1 on timeout or death by signal.
int waitExit(pid_t pid, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        int status = 0;
        const pid_t gone = ::waitpid(pid, &status, WNOHANG);
        if (gone == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (gone < 0)
            return -1;
        QThread::msleep(10);
    }
    return -1;
}

int32_t feederResult(int sock)
{
    const int32_t type = USB_SCAN_ADFSTATUS;
    const int32_t fd = 5;
    USBScanAdfStatusRes reply{-1, -1};
    if (!sendAll(sock, &type, 4) || !sendAll(sock, &fd, 4) || !recvRecord(sock, &reply))
        return -1;
    return reply.result;
}

mode_t modeOf(const char *path)
{
    struct stat info;
    return ::lstat(path, &info) == 0 ? info.st_mode : 0;
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), qint64(content.size()));
}

} // namespace

class TestDaemonLifetime : public QObject
{
    Q_OBJECT
    QList<int> sockets;

    int client()
    {
        const int sock = connectDaemon();
        sockets << sock;
        return sock;
    }

private slots:
    void initTestCase()
    {
        QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        closeInheritedOnExec();
    }

    void init()
    {
        QFile::remove(InfoLog);
        QFile::remove(ErrLog);
    }

    void cleanup()
    {
        for (int sock : sockets)
            ::close(sock);
        sockets.clear();
        QVERIFY(stopDaemon());
        // Reap whatever of the daemon ended under us.
        QVERIFY(settlesAt("VexaScanDaemon", 0));
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }

    void startReturnsAtOnceAndDetaches()
    {
        QElapsedTimer timer;
        timer.start();
        QByteArray err;
        QCOMPARE(vexatest::run(Daemon, {}, nullptr, &err, 10000), 0);
        QCOMPARE(err, QByteArray());
        // It has returned only once the daemon listens.
        QVERIFY(portListening());
        QVERIFY(timer.elapsed() < 3000);
        const pid_t pid = listenerPid();
        QVERIFY(pid > 0);
        QCOMPARE(statField(pid, 7), QByteArray("0")); // no controlling terminal
        const QByteArray session = statField(pid, 6);
        QVERIFY(session != QByteArray::number(::getsid(0)));
        QVERIFY(session != QByteArray::number(pid)); // no session leader: cannot gain one
        QCOMPARE(descriptorTarget(pid, 0), QString("/dev/null"));
        QCOMPARE(descriptorTarget(pid, 1), QString("/dev/null"));
        QCOMPARE(descriptorTarget(pid, 2), QString("/dev/null"));
        QCOMPARE(QFileInfo(QString("/proc/%1/cwd").arg(pid)).symLinkTarget(), QString("/"));
        QVERIFY(readFile(QString("/proc/%1/status").arg(pid)).contains("\nUmask:\t0022\n"));
        // The standard three, two logs and the socket: nothing else is open.
        const QString socket = QString("socket:[%1]").arg(QString::fromLatin1(listeningInode()));
        QCOMPARE(descriptorTargets(pid),
                 QStringList({"/dev/null", "/dev/null", "/dev/null", ErrLog, InfoLog, socket}));
    }

    void logsAreFreshAndPrivate_data()
    {
        QTest::addColumn<bool>("leftOver");
        QTest::newRow("no logs yet") << false;
        QTest::newRow("logs of an earlier run") << true;
    }
    void logsAreFreshAndPrivate()
    {
        QFETCH(bool, leftOver);
        if (leftOver) {
            writeFile(InfoLog, "[VexaScanSDK] an earlier run\n");
            writeFile(ErrLog, "[VexaScanSDK] an earlier failure\n");
            QVERIFY(::chmod(InfoLog, 0644) == 0 && ::chmod(ErrLog, 0644) == 0);
        }
        ::umask(0); // the daemon sets its own mask
        QVERIFY(startDaemon(Daemon));
        ::umask(022);
        QCOMPARE(readFile(ErrLog), QByteArray("[VexaScanSDK] bind port:7000\n"));
        QCOMPARE(readFile(InfoLog), QByteArray());
        QCOMPARE(modeOf(InfoLog) & 07777, mode_t(0644));
        QCOMPARE(modeOf(ErrLog) & 07777, mode_t(0644));
        QVERIFY(S_ISREG(modeOf(InfoLog)));
    }

    void logLinksAreNotFollowed()
    {
        writeFile("/tmp/info-target", "keep");
        writeFile("/tmp/err-target", "keep");
        QVERIFY(QFile::link("/tmp/info-target", InfoLog));
        QVERIFY(QFile::link("/tmp/err-target", ErrLog));
        QVERIFY(startDaemon(Daemon));
        const int sock = client();
        QVERIFY(sock >= 0);
        QCOMPARE(feederResult(sock), int32_t(SANE_STATUS_IO_ERROR)); // it serves all the same
        QVERIFY(stopDaemon());
        QCOMPARE(readFile("/tmp/info-target"), QByteArray("keep"));
        QCOMPARE(readFile("/tmp/err-target"), QByteArray("keep"));
        QVERIFY(S_ISLNK(modeOf(InfoLog)) && S_ISLNK(modeOf(ErrLog)));
    }

    void secondDaemonCannotBind()
    {
        QVERIFY(startDaemon(Daemon));
        const pid_t first = listenerPid();
        int sock = client();
        QCOMPARE(feederResult(sock), int32_t(SANE_STATUS_IO_ERROR));
        QTRY_VERIFY(readFile(InfoLog).contains("recv scanCommandType 9"));

        QByteArray err;
        QCOMPARE(vexatest::run(Daemon, {}, nullptr, &err, 10000), 1);
        QCOMPARE(err, QByteArray(PortTaken));
        // The second's detaching child and detached process are ours to reap:
        // the one ends with 0, the other with 1.
        QList<int> codes;
        QElapsedTimer timer;
        timer.start();
        while (!codes.contains(1) && timer.elapsed() < 5000) {
            int status = 0;
            const pid_t gone = ::waitpid(-1, &status, WNOHANG);
            if (gone > 0 && gone != first)
                codes << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
            else
                QThread::msleep(10);
        }
        QCOMPARE(codes.count(1), 1);
        QCOMPARE(codes.count(0), codes.size() - 1);
        // It emptied both logs before it failed.
        QCOMPARE(readFile(ErrLog),
                 QByteArray("[VexaScanSDK] bind port:7000\n[VexaScanSDK] bind err\n"));
        QVERIFY(!readFile(InfoLog).contains("recv scanCommandType"));
        // The first one serves on, old and new connections alike.
        QCOMPARE(listenerPid(), first);
        QCOMPARE(feederResult(sock), int32_t(SANE_STATUS_IO_ERROR));
        sock = client();
        QCOMPARE(feederResult(sock), int32_t(SANE_STATUS_IO_ERROR));
    }

    // Another user's server on the port: the start fails, visibly, and
    // leaves no daemon process behind.
    void startFailsWhileAnotherUserHoldsThePort()
    {
        int ready[2], hold[2];
        QVERIFY(::pipe2(ready, O_CLOEXEC) == 0 && ::pipe2(hold, O_CLOEXEC) == 0);
        const uid_t uid = vexatest::otherUid();
        const gid_t gid = vexatest::otherGid();
        const pid_t holder = ::fork();
        if (holder == 0) {
            ::close(ready[0]);
            ::close(hold[1]); // its end of the hold comes when the test closes its copy
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(VEXA_DAEMON_PORT);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            char byte = 0;
            const bool became =
                ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0;
            const int sock = became ? ::socket(AF_INET, SOCK_STREAM, 0) : -1;
            const bool listening =
                sock >= 0 &&
                ::bind(sock, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 &&
                ::listen(sock, 5) == 0 && ::write(ready[1], &byte, 1) == 1;
            if (listening)
                (void)!::read(hold[0], &byte, 1);
            ::_exit(listening ? 0 : 1);
        }
        QVERIFY(holder > 0);
        ::close(ready[1]);
        ::close(hold[0]);
        char byte = 0;
        const bool holding = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);

        QByteArray err;
        const int code = holding ? vexatest::run(Daemon, {}, nullptr, &err, 10000) : -2;
        const bool daemonLeft = !settlesAt("VexaScanDaemon", 0, 5000);
        const bool holderListened = portListening();
        ::close(hold[1]);
        QCOMPARE(waitExit(holder), 0);
        QVERIFY(holding);
        QCOMPARE(code, 1);
        QCOMPARE(err, QByteArray(PortTaken));
        QVERIFY(!daemonLeft);
        QVERIFY(holderListened);
        QCOMPARE(readFile(ErrLog),
                 QByteArray("[VexaScanSDK] bind port:7000\n[VexaScanSDK] bind err\n"));
    }

    // A daemon that ends before it listens, here because its user may run
    // only two processes and the second detaching fork fails: the starter
    // fails too, at once, instead of waiting for a word that never comes.
    void startFailsWhenTheDaemonEndsBeforeListening()
    {
        // A uid no other test runs processes as: the limit counts them all.
        const QString user = "4259";
        // LeakSanitizer's check at exit needs a thread, which the limit
        // refuses: a sanitizer build runs this start without it.
        const QString asan = QString::fromLocal8Bit(qgetenv("ASAN_OPTIONS"));
        const QString noLeakCheck =
            "ASAN_OPTIONS=" + asan + (asan.isEmpty() ? "" : ":") + "detect_leaks=0";
        QByteArray out, err;
        const int code =
            vexatest::run("env",
                          {noLeakCheck, "setpriv", "--reuid=" + user, "--regid=" + user,
                           "--clear-groups", "prlimit", "--nproc=2", "--", Daemon},
                          &out, &err, 20000);
        QCOMPARE(code, 1);
        QCOMPARE(out, QByteArray("fork error"));
        QCOMPARE(err, QByteArray("VexaScanDaemon: ended before it listened on 127.0.0.1:7000\n"));
        QVERIFY(settlesAt("VexaScanDaemon", 0));
        QVERIFY(!portListening());
    }

    void sigquitEndsTheIdleListener()
    {
        QVERIFY(startDaemon(Daemon));
        const pid_t listener = listenerPid();
        const int sock = client();
        QCOMPARE(feederResult(sock), int32_t(SANE_STATUS_IO_ERROR));
        QTRY_VERIFY(readFile(InfoLog).contains("recv scanCommandType 9"));
        const QList<pid_t> before = processesNamed("VexaScanDaemon");
        QCOMPARE(before.size(), 2);

        // Idle: waiting in accept4 (288).
        QTRY_VERIFY(readFile(QString("/proc/%1/syscall").arg(listener)).startsWith("288 "));
        QCOMPARE(::kill(listener, SIGQUIT), 0);
        QCOMPARE(waitExit(listener), 0);
        QVERIFY(readFile(InfoLog).endsWith("[VexaScanSDK] I got a signal 3\nI'm quitting.\n"
                                           "[VexaScanSDK] parent pro exit\n"));
        QVERIFY(readFile(ErrLog).endsWith("[VexaScanSDK] accept err\n"));
        QVERIFY(!portListening());

        // The running connection is not affected, and ends with its client.
        QCOMPARE(feederResult(sock), int32_t(SANE_STATUS_IO_ERROR));
        const pid_t connection = before.first() == listener ? before.last() : before.first();
        ::shutdown(sock, SHUT_RDWR);
        QCOMPARE(waitExit(connection), 0);
        QTRY_VERIFY(readFile(InfoLog).endsWith(QByteArray("[VexaScanSDK] pid:") +
                                               QByteArray::number(connection) +
                                               " DISCONNECT FROM SERVER\n"));
    }

    // The test's namespace has no usbfs and no route to 192.0.2.1: every
    // scanner request fails as a scanner that is not there.
    void scannerRequestsFailWithNoScannerThere()
    {
        QVERIFY(startDaemon(Daemon));
        const int sock = client();
        USBFindDevReq find;
        std::memset(&find, 0, sizeof find);
        find.vid = VEXA_VENDOR_ID;
        int32_t count = 0;
        QVERIFY(sendRequest(sock, USB_FIND_DEV, find) && recvRecord(sock, &count));
        QCOMPARE(count, -1);

        TCPScanStartReq start;
        std::memset(&start, 0, sizeof start);
        start.socket.tcpFromScanner = 12;
        std::strcpy(start.socket.szScannerIP, "192.0.2.1");
        TCPScanStartRes started;
        QVERIFY(sendRequest(sock, TCP_SCAN_START, start) && recvRecord(sock, &started));
        QCOMPARE(started.result, int32_t(SANE_STATUS_IO_ERROR));
        QCOMPARE(started.socketDataFd, 12);
        QVERIFY(QByteArray(started.fileName).startsWith("/tmp/vexascandata_"));
        TCPCommonReq common;
        std::memset(&common, 0, sizeof common);
        std::strcpy(common.socket.szScannerIP, "192.0.2.1");
        TCPADFStatusRes adf{-1, -1};
        QVERIFY(sendRequest(sock, TCP_SCAN_ADFST, common) && recvRecord(sock, &adf));
        QCOMPARE(adf.result, int32_t(SANE_STATUS_IO_ERROR));
        QCOMPARE(adf.st, 0);
        QVERIFY(staysSilent(sock, 200));
    }

    // Last: the daemon closes this connection first, so its port stays in
    // TIME_WAIT and cannot be bound again for a minute.
    void sigquitEndsAWaitingConnection()
    {
        QVERIFY(startDaemon(Daemon));
        const int sock = client();
        QCOMPARE(feederResult(sock), int32_t(SANE_STATUS_IO_ERROR));
        // The start's detaching parents may still be exiting (slowly under
        // the leak checker): the listener and this connection are left.
        QVERIFY(settlesAt("VexaScanDaemon", 2));
        QList<pid_t> processes = processesNamed("VexaScanDaemon");
        processes.removeAll(listenerPid());
        QCOMPARE(processes.size(), 1);
        const pid_t connection = processes.first();
        // Between two requests the loop ends quietly; here it waits for the
        // next one in ppoll (271), which a data process's end wakes too.
        QTRY_VERIFY(readFile(QString("/proc/%1/syscall").arg(connection)).startsWith("271 "));
        QCOMPARE(::kill(connection, SIGQUIT), 0);
        QVERIFY(closesEmpty(sock));
        QTRY_VERIFY(readFile(InfoLog).contains(QByteArray("[VexaScanSDK] pid:") +
                                               QByteArray::number(connection) +
                                               " DISCONNECT FROM SERVER\n"));
        QVERIFY(readFile(InfoLog).contains("[VexaScanSDK] I got a signal 3\nI'm quitting.\n"));
        const int next = client();
        QCOMPARE(feederResult(next), int32_t(SANE_STATUS_IO_ERROR));
    }
};

VEXA_ISOLATED_PIDS_GUILESS_TEST_MAIN(TestDaemonLifetime)
#include "tst_daemonlifetime.moc"
