// Several local users against one daemon, which runs as root: the real
// server built with a scripted scanner, in the test's private namespaces.
// The other users are uids without an account; their connections come from
// sockets that forked children made as those users, so that the kernel
// knows them as their owners, and they look at files as those users too.
// The daemon runs with an empty PATH throughout: it needs no program.
#include "daemonClient.h"
#include "vexa-usb.h"
#include "vexatest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace daemontest;

namespace
{

const char *const ScriptPath = "/tmp/fake-scanner.script";
const QString FakeDaemon = QStringLiteral(VEXA_BINARY_DIR "/tests/VexaScanDaemon/fakeScanDaemon");
const QByteArray Name = "fakeScanDaemon";

const uid_t Root = 0;
const uid_t UserA = 4242;
const uid_t UserB = 4243;
const uid_t UserC = 4244;
const uid_t UserD = 4245;
const uid_t UserE = 4246;

// The caps the README gives: in all, per user but root, the last slots that
// only root gets, and the slots before them that only a user who holds fewer
// than Few gets.
const int UserCap = 64;
const int TotalCap = 256;
const int RootRoom = 32;
const int FewRoom = 32;
const int Few = 4;

void writeScript(const QByteArray &script)
{
    QFile file(ScriptPath);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("device " + QByteArray::number(VEXA_VENDOR_ID, 16) +
               " 0001 Vexa Scanner-One SN-A\nabort 0\n");
    file.write(script);
}

// A scan of pages pages of records records each, 64 bytes every delayMs.
QByteArray scanScript(int pages, int records, int delayMs)
{
    QByteArray script = "start 0\n";
    for (int p = 0; p < pages; ++p) {
        script += "record 9 0 0\n";
        for (int r = 0; r < records; ++r)
            script += "record 0 64 0 " + QByteArray::number(delayMs) + "\n";
    }
    return script + "record 1 0 5\n";
}

// The payload of page p of such a scan.
QByteArray scanPage(int p, int records)
{
    QList<QPair<int, int>> payload;
    for (int r = 0; r < records; ++r)
        payload << qMakePair(p * (records + 1) + 1 + r, 64);
    return pagePayload(payload);
}

QString pageName(const QString &base, int k)
{
    return QString("%1_%2.tmp").arg(base).arg(k);
}

// Sends a scan start on the connection: USB on the device handle, or network.
bool sendStart(int sock, bool network, int32_t fd)
{
    if (network) {
        TCPScanStartReq req = zeroed<TCPScanStartReq>();
        req.socket.tcpFromScanner = -1;
        std::strcpy(req.socket.szScannerIP, "192.0.2.7");
        return sendRequest(sock, TCP_SCAN_START, req);
    }
    const USBCommonReq req{fd};
    return fd > 2 && sendRequest(sock, USB_SCAN_START, req);
}

struct Started {
    int32_t result = INT_MIN;
    QString base;
};

Started readStartReply(int sock, bool network)
{
    Started started;
    if (network) {
        TCPScanStartRes reply;
        if (recvRecord(sock, &reply)) {
            started.result = reply.result;
            started.base = QString::fromLatin1(reply.fileName);
        }
    } else {
        USBScanStartRes reply;
        if (recvRecord(sock, &reply)) {
            started.result = reply.result;
            started.base = QString::fromLatin1(reply.fileName);
        }
    }
    return started;
}

// A scan start on the connection's first device, or a network one.
Started startScan(int sock, bool network)
{
    const int32_t fd = network ? -1 : firstHandle(sock);
    return sendStart(sock, network, fd) ? readStartReply(sock, network) : Started();
}

// {st, fileIndex, size, result} of one notice, whichever its kind.
QList<int> readNotice(int sock, bool network)
{
    if (network) {
        TCPRecordRes n;
        if (recvRecord(sock, &n, 10000))
            return {n.st, n.fileIndex, n.bufferLen, n.result};
    } else {
        USBScanRecordRes n;
        if (recvRecord(sock, &n, 10000))
            return {n.st, n.fileIndex, n.dataSize, n.result};
    }
    return {};
}

// The notices up to the first whose result is not 0.
QList<QList<int>> noticesToTheEnd(int sock, bool network)
{
    QList<QList<int>> notices;
    for (;;) {
        const QList<int> n = readNotice(sock, network);
        if (n.isEmpty())
            break;
        notices << n;
        if (n[3] != 0)
            break;
    }
    return notices;
}

// Whether the user can open the file for reading and finds content in it.
bool readsAs(uid_t uid, const QString &path, const QByteArray &content)
{
    const QByteArray name = QFile::encodeName(path);
    return vexatest::asUser(uid, uid, [&] {
        const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return false;
        char buffer[65536];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        return n == content.size() && std::memcmp(buffer, content.constData(), size_t(n)) == 0;
    });
}

// Whether opening the file for reading fails for the user with EACCES.
bool deniedTo(uid_t uid, const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    return vexatest::asUser(uid, uid, [&] {
        const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
        return fd < 0 && errno == EACCES;
    });
}

bool deleteFile(int sock, const QString &path)
{
    CmdDeleteFileReq req = zeroed<CmdDeleteFileReq>();
    std::strcpy(req.fileName, QFile::encodeName(path).constData());
    return sendRequest(sock, CMD_DELETE_FILE, req) && barrier(sock);
}

QByteArray ownerAndMode(const QString &path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return "absent";
    return "uid " + QByteArray::number(info.st_uid) + " mode " +
           QByteArray::number(info.st_mode, 8);
}

QByteArray regularFileOf(uid_t uid)
{
    return "uid " + QByteArray::number(uid) + " mode 100600";
}

} // namespace

class TestDaemonUsers : public QObject
{
    Q_OBJECT
    QList<int> sockets;

    // A connection of the user's, closed after the case.
    int client(uid_t uid)
    {
        const int sock = uid == Root ? connectDaemon() : connectDaemonAs(uid, uid);
        if (sock >= 0)
            sockets << sock;
        return sock;
    }
    // A connection of the user's that the daemon serves; -1 when it is not.
    int served(uid_t uid)
    {
        const int sock = client(uid);
        return sock >= 0 && barrier(sock) ? sock : -1;
    }
    // Whether a new connection of the user's is closed at once, unserved.
    bool refused(uid_t uid)
    {
        const int sock = client(uid);
        return sock >= 0 && closesEmpty(sock);
    }
    void closeClient(int sock)
    {
        sockets.removeAll(sock);
        ::close(sock);
    }

private slots:
    void initTestCase()
    {
        writeScript("");
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", "");
        const bool started = startDaemon(FakeDaemon);
        qputenv("PATH", path);
        QVERIFY(started);
    }
    void cleanupTestCase() { QVERIFY(stopDaemon()); }
    void init() { writeScript(""); }
    void cleanup()
    {
        for (int sock : sockets)
            ::close(sock);
        sockets.clear();
        // The next case counts processes: every connection must have ended.
        QVERIFY(settlesAt(Name, 1, 60000));
        for (const QString &page : QDir("/tmp").entryList({"vexascandata_*"}))
            QFile::remove("/tmp/" + page);
    }

    // Each user's pages are that user's, and nobody else's to read; the
    // client's own delete requests still remove them.
    void pagesBelongToTheirClient_data()
    {
        QTest::addColumn<uint>("uid");
        QTest::addColumn<bool>("network");
        QTest::newRow("root, USB scan") << uint(Root) << false;
        QTest::newRow("user, USB scan") << uint(UserA) << false;
        QTest::newRow("user, network scan") << uint(UserA) << true;
    }
    void pagesBelongToTheirClient()
    {
        QFETCH(uint, uid);
        QFETCH(bool, network);
        writeScript(scanScript(2, 3, 0));
        const int sock = client(uid);
        QVERIFY(sock >= 0);
        const Started started = startScan(sock, network);
        QCOMPARE(started.result, 0);
        QCOMPARE(noticesToTheEnd(sock, network).last(), (QList<int>{1, 2, 0, 5}));
        for (int k = 0; k < 2; ++k) {
            const QString page = pageName(started.base, k);
            QCOMPARE(ownerAndMode(page), regularFileOf(uid));
            QVERIFY2(readsAs(uid, page, scanPage(k, 3)), qPrintable(page));
            QVERIFY2(deniedTo(UserB, page), qPrintable(page));
        }
        for (int k = 0; k < 2; ++k)
            QVERIFY(deleteFile(sock, pageName(started.base, k)));
        QVERIFY(!QFileInfo::exists(pageName(started.base, 0)));
        QVERIFY(!QFileInfo::exists(pageName(started.base, 1)));
    }

    // Another user tries to read, remove, replace or abort the pages of a
    // scan that runs; the scan goes on to its normal end, whole.
    void otherUserCannotReachAScan_data()
    {
        QTest::addColumn<uint>("victim");
        QTest::addColumn<uint>("attacker");
        QTest::addColumn<QString>("attack");
        const QStringList attacks = {"read", "delete request", "delete and plant", "USB abort",
                                     "network abort"};
        for (const QString &attack : attacks) {
            QTest::addRow("user's scan, other user: %s", qPrintable(attack))
                << uint(UserA) << uint(UserB) << attack;
            QTest::addRow("root's scan, user: %s", qPrintable(attack))
                << uint(Root) << uint(UserA) << attack;
        }
    }
    void otherUserCannotReachAScan()
    {
        QFETCH(uint, victim);
        QFETCH(uint, attacker);
        QFETCH(QString, attack);
        const int records = 30;
        writeScript(scanScript(2, records, 20));
        const int sock = client(victim);
        QVERIFY(sock >= 0);
        const Started started = startScan(sock, false);
        QCOMPARE(started.result, 0);
        QList<QList<int>> notices = {readNotice(sock, false), readNotice(sock, false)};
        const QString page0 = pageName(started.base, 0);
        QVERIFY(QFileInfo::exists(page0));

        const int other = client(attacker);
        QVERIFY(other >= 0);
        if (attack == "read") {
            QVERIFY(deniedTo(attacker, page0));
        } else if (attack.startsWith("delete")) {
            QVERIFY(deleteFile(other, page0));
            if (attack == "delete and plant") {
                const QByteArray name = QFile::encodeName(page0);
                const bool planted = vexatest::asUser(attacker, attacker, [&] {
                    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                    return fd >= 0 && ::write(fd, "forged", 6) == 6 && ::close(fd) == 0;
                });
                QVERIFY(!planted);
            }
        } else if (attack == "USB abort") {
            USBScanAbortReq req = zeroed<USBScanAbortReq>();
            req.devfd = firstHandle(other);
            std::strcpy(req.fileName, started.base.toLatin1().constData());
            int32_t result = INT_MIN;
            QVERIFY(sendRequest(other, USB_SCAN_ABORT, req) && recvRecord(other, &result));
            QCOMPARE(result, 0);
        } else {
            TCPScanAbortReq req = zeroed<TCPScanAbortReq>();
            std::strcpy(req.socket.szScannerIP, "192.0.2.7");
            std::strcpy(req.fileName, started.base.toLatin1().constData());
            int32_t result = INT_MIN;
            QVERIFY(sendRequest(other, TCP_SCAN_ABORT, req) && recvRecord(other, &result));
            QCOMPARE(result, 0);
        }

        notices += noticesToTheEnd(sock, false);
        QCOMPARE(notices.size(), 2 * (records + 1) + 1);
        QCOMPARE(notices.last(), (QList<int>{1, 2, 0, 5}));
        for (int k = 0; k < 2; ++k) {
            const QString page = pageName(started.base, k);
            QCOMPARE(ownerAndMode(page), regularFileOf(victim));
            QCOMPARE(readFile(page), scanPage(k, records));
        }
    }

    // A second start while the connection's scan runs is refused as busy:
    // one scan per connection, whose notices nothing else interleaves.
    void secondStartIsRefusedWhileAScanRuns_data()
    {
        QTest::addColumn<bool>("network");
        QTest::newRow("USB") << false;
        QTest::newRow("network") << true;
    }
    void secondStartIsRefusedWhileAScanRuns()
    {
        QFETCH(bool, network);
        const int records = 50;
        writeScript(scanScript(1, records, 40)); // two seconds
        const int sock = client(Root);
        QVERIFY(sock >= 0);
        const int32_t fd = network ? -1 : firstHandle(sock);
        QVERIFY(sendStart(sock, network, fd));
        const Started first = readStartReply(sock, network);
        QCOMPARE(first.result, 0);
        QList<QList<int>> notices = {readNotice(sock, network), readNotice(sock, network)};
        const int running = processesNamed(Name).size(); // listener, connection, data process
        QCOMPARE(running, 3);

        // The refusal comes between the running scan's notices: a record that
        // names a scan where a notice has its counts is the reply.
        QVERIFY(sendStart(sock, network, fd));
        const int nameAt = network ? 8 : 4;
        const int replySize = network ? int(sizeof(TCPScanStartRes)) : int(sizeof(USBScanStartRes));
        QByteArray reply;
        while (reply.isEmpty()) {
            QByteArray record(16, '\0');
            QVERIFY(recvExact(sock, record.data(), 16, 10000));
            if (record.mid(nameAt).startsWith("/tmp/vex")) {
                reply = record + QByteArray(replySize - 16, '\0');
                QVERIFY(recvExact(sock, reply.data() + 16, size_t(replySize - 16)));
                continue;
            }
            USBScanRecordRes usb;
            TCPRecordRes tcp;
            std::memcpy(&usb, record.constData(), 16);
            std::memcpy(&tcp, record.constData(), 16);
            notices << (network ? QList<int>{tcp.st, tcp.fileIndex, tcp.bufferLen, tcp.result}
                                : QList<int>{usb.st, usb.fileIndex, usb.dataSize, usb.result});
        }
        QCOMPARE(intAt(reply, 0), int32_t(SANE_STATUS_DEVICE_BUSY));
        const QString refused = QString::fromLatin1(reply.mid(nameAt).constData());
        QCOMPARE(refused, first.base.left(first.base.lastIndexOf('_') + 1) + "1");
        if (network)
            QCOMPARE(intAt(reply, 4), -1);
        QCOMPARE(processesNamed(Name).size(), running);

        if (notices.last()[3] == 0)
            notices += noticesToTheEnd(sock, network);
        QCOMPARE(notices.size(), records + 2);
        QCOMPARE(notices.last(), (QList<int>{1, 1, 0, 5}));
        QCOMPARE(readFile(pageName(first.base, 0)), scanPage(0, records));
        QVERIFY(QDir("/tmp").entryList({QFileInfo(refused).fileName() + "_*"}).isEmpty());

        // Once its last notice is out, the next start is no longer refused.
        writeScript(scanScript(1, 1, 0));
        QVERIFY(sendStart(sock, network, fd));
        const Started next = readStartReply(sock, network);
        QCOMPARE(next.result, 0);
        QCOMPARE(next.base, first.base.left(first.base.lastIndexOf('_') + 1) + "2");
        QCOMPARE(noticesToTheEnd(sock, network).last(), (QList<int>{1, 1, 0, 5}));
    }

    // The daemon's PATH is empty: the abort ends the data process all the
    // same, and no page comes after its reply.
    void abortStopsThePagesWithoutAnyProgram()
    {
        writeScript(scanScript(100, 5, 20)); // ten seconds, a page every 0.1 s
        const int sock = client(Root);
        QVERIFY(sock >= 0);
        const int32_t fd = firstHandle(sock);
        const int before = processesNamed(Name).size();
        const Started started = startScan(sock, false);
        QCOMPARE(started.result, 0);
        for (int i = 0; i < 8; ++i)
            QVERIFY(!readNotice(sock, false).isEmpty());
        QVERIFY(QFileInfo::exists(pageName(started.base, 1)));

        USBScanAbortReq abort = zeroed<USBScanAbortReq>();
        abort.devfd = fd;
        std::strcpy(abort.fileName, started.base.toLatin1().constData());
        QVERIFY(sendRequest(sock, USB_SCAN_ABORT, abort));
        // Whole notices sent before the data process ended, then the reply, then nothing.
        const QByteArray rest = drain(sock, 600);
        QCOMPARE(rest.size() % 16, 4);
        QCOMPARE(intAt(rest, rest.size() - 4), int32_t(SANE_STATUS_GOOD));
        QCOMPARE(processesNamed(Name).size(), before);
        QCOMPARE(QDir("/tmp").entryList({QFileInfo(started.base).fileName() + "_*"}),
                 QStringList());
        QVERIFY(barrier(sock));
    }

    // A user holds at most 64 connections; others, root among them, are
    // still served, and a connection that ends makes room again.
    void connectionsAreCappedPerUser()
    {
        QList<int> held;
        for (int i = 0; i < UserCap; ++i) {
            held << served(UserA);
            QVERIFY2(held.last() >= 0, qPrintable(QString::number(i)));
        }
        const QByteArray line = "[VexaScanSDK] conn closed: uid:4242 holds 64 connections\n";
        const int lines = countOf(readFile(ErrLog), line);
        QVERIFY(refused(UserA));
        QTRY_COMPARE(countOf(readFile(ErrLog), line), lines + 1);
        QCOMPARE(processesNamed(Name).size(), 1 + UserCap);

        QVERIFY(served(UserB) >= 0);
        QVERIFY(served(Root) >= 0);
        closeClient(held.takeFirst());
        QVERIFY(settlesAt(Name, 1 + UserCap + 1));
        QVERIFY(served(UserA) >= 0);
    }

    // At most 256 connections in all, root's counted too; the last 32 are
    // root's alone.
    void connectionsAreCappedInTotal()
    {
        QList<int> held;
        for (int i = 0; i < TotalCap; ++i) {
            held << served(Root);
            QVERIFY2(held.last() >= 0, qPrintable(QString::number(i)));
        }
        const QByteArray line = "[VexaScanSDK] conn closed: 256 connections run\n";
        const int lines = countOf(readFile(ErrLog), line);
        QVERIFY(refused(Root));
        QVERIFY(refused(UserB));
        QTRY_COMPARE(countOf(readFile(ErrLog), line), lines + 2);
        closeClient(held.takeFirst());
        QVERIFY(settlesAt(Name, TotalCap, 60000));
        QVERIFY(refused(UserB));
        QVERIFY(settlesAt(Name, TotalCap, 60000));
        held << served(Root);
        QVERIFY(held.last() >= 0);
        while (held.size() > TotalCap - RootRoom - 1)
            closeClient(held.takeFirst());
        QVERIFY(settlesAt(Name, 1 + TotalCap - RootRoom - 1, 60000));
        QVERIFY(served(UserB) >= 0);
    }

    // Four users hold as many idle connections as they may, sending nothing
    // or a piece of a request; root and a fifth user are still served.
    void usersFullOfIdleConnectionsLeaveRoom_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("nothing") << QByteArray();
        QTest::newRow("three bytes of a request") << QByteArray("\x09\x00\x00", 3);
    }
    void usersFullOfIdleConnectionsLeaveRoom()
    {
        QFETCH(QByteArray, sent);
        const QList<uid_t> holders = {UserA, UserB, UserC, UserD};
        QMap<uid_t, int> held;
        for (int i = 0; i < UserCap; ++i) {
            for (uid_t uid : holders) {
                const int sock = client(uid);
                QVERIFY(sock >= 0);
                if (!barrier(sock))
                    continue; // refused
                QVERIFY(sent.isEmpty() || sendAll(sock, sent.constData(), size_t(sent.size())));
                ++held[uid];
            }
        }
        int all = 0;
        for (uid_t uid : holders) {
            QVERIFY2(held[uid] <= UserCap, qPrintable(QString::number(uid)));
            all += held[uid];
        }
        // They took what is open to all, and nothing of the rest.
        QCOMPARE(all, TotalCap - RootRoom - FewRoom);
        QCOMPARE(processesNamed(Name).size(), 1 + all);

        // A user who holds none gets a few connections, not more.
        for (int i = 0; i < Few; ++i)
            QVERIFY2(served(UserE) >= 0, qPrintable(QString::number(i)));
        QVERIFY(refused(UserE));
        // Root gets its room whatever the users hold.
        for (int i = 0; i < RootRoom; ++i)
            QVERIFY2(served(Root) >= 0, qPrintable(QString::number(i)));
        // The holders' connections were kept all along.
        QCOMPARE(processesNamed(Name).size(), 1 + all + Few + RootRoom);
    }

    // A client that has closed its socket before the daemon asks the
    // kernel for its owner is no user the daemon can know: not served.
    void clientGoneBeforeItsUserIsKnownIsNotServed()
    {
        const pid_t listener = listenerPid();
        QVERIFY(listener > 0);
        const int connections = countOf(readFile(InfoLog), "new conn pid:");
        const QByteArray line = "[VexaScanSDK] conn closed: user of the peer unknown\n";
        const int lines = countOf(readFile(ErrLog), line);
        QCOMPARE(::kill(listener, SIGSTOP), 0);
        QTRY_COMPARE(statField(listener, 3), QByteArray("T"));
        const int gone = connectDaemon();
        QVERIFY(gone >= 0);
        ::close(gone);
        QCOMPARE(::kill(listener, SIGCONT), 0);
        QTRY_COMPARE(countOf(readFile(ErrLog), line), lines + 1);
        QCOMPARE(countOf(readFile(InfoLog), "new conn pid:"), connections);
        QVERIFY(settlesAt(Name, 1));
        QVERIFY(served(UserA) >= 0);
    }

    // A connection process gets the pid of an ended connection whose page is
    // still there. A page of another uid's it can neither remove nor replace;
    // a leftover of its own user's is replaced by its scan's page.
    void reusedPidReachesNoPageOfRoots_data()
    {
        QTest::addColumn<uint>("leftBy");
        QTest::addColumn<uint>("reusedBy");
        QTest::addColumn<QString>("attempt");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("root's page, user's delete request after a failed start")
            << uint(Root) << uint(UserA) << "delete" << false;
        QTest::newRow("root's page, user's abort after a failed start")
            << uint(Root) << uint(UserA) << "abort" << false;
        QTest::newRow("root's page, user's scan") << uint(Root) << uint(UserA) << "scan" << false;
        QTest::newRow("user's page, root's scan") << uint(UserA) << uint(Root) << "scan" << false;
        QTest::newRow("user's page, another user's scan")
            << uint(UserB) << uint(UserA) << "scan" << false;
        QTest::newRow("user's page, the same user's scan")
            << uint(UserA) << uint(UserA) << "scan" << true;
    }
    void reusedPidReachesNoPageOfRoots()
    {
        QFETCH(uint, leftBy);
        QFETCH(uint, reusedBy);
        QFETCH(QString, attempt);
        QFETCH(bool, replaced);
        writeScript(scanScript(1, 2, 0));
        const int first = client(leftBy);
        QVERIFY(first >= 0);
        const Started leftScan = startScan(first, false);
        QCOMPARE(leftScan.result, 0);
        QCOMPARE(noticesToTheEnd(first, false).last(), (QList<int>{1, 1, 0, 5}));
        const QString page = pageName(leftScan.base, 0);
        const QByteArray leftPage = readFile(page);
        QCOMPARE(leftPage, scanPage(0, 2));
        QCOMPARE(ownerAndMode(page), regularFileOf(leftBy));
        // "/tmp/vexascandata_PID_0"
        const QStringList parts = leftScan.base.split('_');
        QCOMPARE(parts.size(), 3);
        const pid_t pid = pid_t(parts[1].toInt());
        QVERIFY(pid > 1);
        closeClient(first);
        QVERIFY(settlesAt(Name, 1));
        QTRY_VERIFY(!QFileInfo::exists(QString("/proc/%1").arg(pid))); // reaped

        // The socket is made first: the next fork in this pid namespace is
        // the listener's for its connection.
        const int sock = socketAs(reusedBy, reusedBy);
        QVERIFY(sock >= 0);
        sockets << sock;
        const QByteArray newConn = "[VexaScanSDK] new conn pid:" + QByteArray::number(pid) + "\n";
        const int conns = countOf(readFile(InfoLog), newConn);
        QVERIFY(vexatest::writeFile("/proc/sys/kernel/ns_last_pid", QByteArray::number(pid - 1)));
        QVERIFY(connectSocket(sock));
        QVERIFY(barrier(sock));
        QTRY_COMPARE(countOf(readFile(InfoLog), newConn), conns + 1);

        if (attempt == "scan") {
            writeScript(scanScript(1, 3, 0));
            const Started own = startScan(sock, false);
            QCOMPARE(own.result, 0);
            QCOMPARE(own.base, leftScan.base);
            if (replaced) {
                QCOMPARE(noticesToTheEnd(sock, false).last(), (QList<int>{1, 1, 0, 5}));
                QVERIFY(barrier(sock));
                QCOMPARE(ownerAndMode(page), regularFileOf(reusedBy));
                QCOMPARE(readFile(page), scanPage(0, 3));
                return;
            }
            // As for any name that is taken: 11, and the scan ends.
            QCOMPARE(noticesToTheEnd(sock, false),
                     (QList<QList<int>>{{0, 0, 0, SANE_STATUS_ACCESS_DENIED}}));
        } else {
            writeScript("start 9\n");
            const Started failed = startScan(sock, false);
            QCOMPARE(failed.result, 9);
            QCOMPARE(failed.base, leftScan.base);
            if (attempt == "delete") {
                QVERIFY(deleteFile(sock, page));
            } else {
                USBScanAbortReq req = zeroed<USBScanAbortReq>();
                req.devfd = firstHandle(sock);
                std::strcpy(req.fileName, leftScan.base.toLatin1().constData());
                int32_t result = INT_MIN;
                QVERIFY(sendRequest(sock, USB_SCAN_ABORT, req) && recvRecord(sock, &result));
                QCOMPARE(result, 0);
            }
        }
        QVERIFY(barrier(sock));
        QCOMPARE(ownerAndMode(page), regularFileOf(leftBy));
        QCOMPARE(readFile(page), leftPage);
    }
};

VEXA_ISOLATED_PIDS_GUILESS_TEST_MAIN(TestDaemonUsers)
#include "tst_daemonusers.moc"
