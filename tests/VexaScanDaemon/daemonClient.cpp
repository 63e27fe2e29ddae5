/*
 * Drives the daemon under test from outside: it finds the process through /proc and talks to it
 * over loopback TCP in raw records of host byte order. The lookups build on each other, from the
 * inode of the listening socket to the pid whose descriptors include it, and from there to the
 * stat fields that show when it has ended. Requests go out through sendAll; replies are read
 * either to an exact length by recvExact or until the line is quiet by drain. No state is kept
 * between calls, but a daemon has to be listening before the connecting functions can succeed.
 */
#include "daemonClient.h"

#include "vexa-usb.h"
#include "vexatest.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace daemontest
{

const char *const InfoLog = "/tmp/vexa_scan_info.log";
const char *const ErrLog = "/tmp/vexa_scan_err.log";

namespace
{

// Only a snapshot: a process may end before the caller looks at it, so the readers of /proc below
// return empty values for a missing one. Entries such as "self" or "net" fail toInt and are passed
// over.
QList<pid_t> allPids()
{
    QList<pid_t> pids;
    const QStringList entries = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        const int pid = entry.toInt(&ok);
        if (ok)
            pids << pid;
    }
    return pids;
}

// Read with readdir: QDir's type filters would drop descriptors of regular
// files or of sockets, depending on the filter.
QList<int> descriptorNumbers(const QString &process)
{
    QList<int> numbers;
    DIR *folder = ::opendir(QString("/proc/%1/fd").arg(process).toLatin1().constData());
    if (!folder)
        return numbers;
    while (const dirent *entry = ::readdir(folder)) {
        // Without this test atoi would turn "." and ".." into 0 and report a standard input that
        // may not be open.
        if (entry->d_name[0] != '.')
            numbers << std::atoi(entry->d_name);
    }
    ::closedir(folder);
    return numbers;
}

} // namespace

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

int countOf(const QByteArray &haystack, const QByteArray &needle)
{
    // Overlapping matches count too: "aa" is found twice in "aaa".
    return haystack.count(needle);
}

// The inode of the socket listening on 127.0.0.1:7000 ("0100007F:1B58", state 0A).
QByteArray listeningInode()
{
    const QList<QByteArray> lines = readFile("/proc/net/tcp").split('\n');
    for (const QByteArray &line : lines) {
        // The columns are padded with varying spaces; simplified() makes each run a single one, so
        // that the inode is at index 9. The address is the hexadecimal of the raw 32-bit value,
        // which puts 127 last on a little-endian machine, and 0x1B58 is 7000. A listener on all
        // addresses would show 00000000 and not match.
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() > 9 && f[1] == "0100007F:1B58" && f[3] == "0A")
            return f[9];
    }
    return QByteArray();
}

bool portListening()
{
    return !listeningInode().isEmpty();
}

bool startDaemon(const QString &program, int *starterExit)
{
    const int code = vexatest::run(program, {}, nullptr, nullptr, 10000);
    if (starterExit)
        *starterExit = code;
    QElapsedTimer timer;
    timer.start();
    // The port alone decides the result; the starter's exit code is handed on but not judged.
    while (timer.elapsed() < 5000) {
        if (portListening())
            return true;
        QThread::msleep(10);
    }
    return false;
}

pid_t listenerPid()
{
    const QByteArray inode = listeningInode();
    if (inode.isEmpty())
        return -1;
    const QString wanted = QString("socket:[%1]").arg(QString::fromLatin1(inode));
    for (pid_t pid : allPids()) {
        // When a forked child shares the listening socket, the first pid in listing order is
        // returned.
        if (descriptorTargets(pid).contains(wanted))
            return pid;
    }
    return -1;
}

bool stopDaemon()
{
    const pid_t pid = listenerPid();
    if (pid <= 0)
        return true;
    ::kill(pid, SIGQUIT);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 5000) {
        const QByteArray state = statField(pid, 3);
        // Both conditions are needed: a child may still hold the port after the process has gone,
        // and the process may still run after closing the port. A zombie counts as gone, since it
        // only waits for its parent to collect it.
        if (!portListening() && (state.isEmpty() || state == "Z"))
            return true;
        QThread::msleep(10);
    }
    return false;
}

QByteArray statField(pid_t pid, int field)
{
    const QByteArray stat = readFile(QString("/proc/%1/stat").arg(pid));
    // The name may itself contain spaces and parentheses, so the last ')' is the only reliable end
    // of it. In "12 (a) b) S 1" the name is "a) b".
    const int close = stat.lastIndexOf(')');
    if (close < 0)
        return QByteArray();
    if (field == 2)
        return stat.mid(stat.indexOf('(') + 1, close - stat.indexOf('(') - 1);
    // Skipping ") " puts the state, field 3, at index 0 and the parent's pid, field 4, at index 1.
    // Field 1 gives index -2 and so an empty result.
    const QList<QByteArray> rest = stat.mid(close + 2).split(' ');
    const int index = field - 3;
    return index >= 0 && index < rest.size() ? rest[index].trimmed() : QByteArray();
}

QList<pid_t> processesNamed(const QByteArray &name)
{
    QList<pid_t> found;
    for (pid_t pid : allPids()) {
        // The kernel cuts this name to 15 characters, so a longer one never matches.
        if (statField(pid, 2) == name && statField(pid, 3) != "Z")
            found << pid;
    }
    return found;
}

bool settlesAt(const QByteArray &name, int count, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        if (processesNamed(name).size() == count) {
            QThread::msleep(50);
            if (processesNamed(name).size() == count)
                return true;
        }
        QThread::msleep(10);
    }
    return false;
}

QByteArray describeProcesses(const QByteArray &name)
{
    QByteArray text;
    for (pid_t pid : processesNamed(name)) {
        text += QByteArray::number(pid) + " (" + statField(pid, 4) + ") " + statField(pid, 3) +
                " " + readFile(QString("/proc/%1/wchan").arg(pid)) + "; ";
    }
    return text;
}

int zombieCount()
{
    int zombies = 0;
    for (pid_t pid : allPids()) {
        if (statField(pid, 3) == "Z")
            ++zombies;
    }
    return zombies;
}

QStringList descriptorTargets(pid_t pid)
{
    QStringList targets;
    // A descriptor closed since the listing stays in the result as an empty string.
    for (int fd : descriptorNumbers(QString::number(pid)))
        targets << descriptorTarget(pid, fd);
    targets.sort();
    return targets;
}

int descriptorCount(pid_t pid)
{
    // For the calling process itself this includes the descriptor that reads the directory.
    return descriptorNumbers(QString::number(pid)).size();
}

void closeInheritedOnExec()
{
    for (int fd : descriptorNumbers("self")) {
        const int flags = ::fcntl(fd, F_GETFD);
        // The listing of "self" also contains the descriptor of the directory just read, which is
        // closed by now; F_GETFD fails on it and it is left out.
        if (fd > 2 && flags >= 0)
            ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

QString descriptorTarget(pid_t pid, int fd)
{
    char target[512];
    const QByteArray path = QString("/proc/%1/fd/%2").arg(pid).arg(fd).toLatin1();
    // readlink writes no terminating zero, so the string is built from the returned length.
    const ssize_t n = ::readlink(path.constData(), target, sizeof target - 1);
    return n > 0 ? QString::fromLocal8Bit(target, int(n)) : QString();
}

bool connectSocket(int fd)
{
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(VEXA_DAEMON_PORT);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
}

int connectDaemon()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    // connectSocket leaves a failed socket open, because with socketAs it belongs to the caller;
    // here it has to be closed.
    if (!connectSocket(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

namespace
{

// A one-byte message with room for one descriptor, for SCM_RIGHTS.
struct RightsMessage {
    // A stream socket carries a descriptor only along with at least one byte of ordinary data.
    char byte = 0;
    iovec data{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    RightsMessage()
    {
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    // The message points into this very object, so a copy would still refer to the buffers of the
    // original.
    RightsMessage(const RightsMessage &) = delete;
    RightsMessage &operator=(const RightsMessage &) = delete;
};

// A socket that a forked child made as the user, connected or not; the child
// hands it over and ends.
int socketMadeAs(uid_t uid, gid_t gid, bool connected)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) < 0)
        return -1;
    // The child's step makes system calls only.
    const bool handed = vexatest::asUser(uid, gid, [&] {
        const int fd =
            connected ? connectDaemon() : ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        RightsMessage out;
        cmsghdr *rights = CMSG_FIRSTHDR(&out.message);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        // The length leaves out the padding at the end that the buffer has room for: on a 64-bit
        // system 20 bytes against 24.
        rights->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(rights), &fd, sizeof fd);
        return ::sendmsg(pair[1], &out.message, MSG_NOSIGNAL) == 1;
    });
    int fd = -1;
    RightsMessage in;
    // handed is tested first because this process still holds pair[1]: with no message sent,
    // recvmsg would wait forever instead of seeing the end of the stream. The received descriptor
    // is a duplicate, so the connection outlives the child.
    if (handed && ::recvmsg(pair[0], &in.message, MSG_CMSG_CLOEXEC) == 1) {
        const cmsghdr *rights = CMSG_FIRSTHDR(&in.message);
        if (rights && rights->cmsg_level == SOL_SOCKET && rights->cmsg_type == SCM_RIGHTS)
            std::memcpy(&fd, CMSG_DATA(rights), sizeof fd);
    }
    ::close(pair[0]);
    ::close(pair[1]);
    return fd;
}

} // namespace

int connectDaemonAs(uid_t uid, gid_t gid)
{
    return socketMadeAs(uid, gid, true);
}

int socketAs(uid_t uid, gid_t gid)
{
    return socketMadeAs(uid, gid, false);
}

bool sendAll(int fd, const void *data, size_t n)
{
    const auto *at = static_cast<const char *>(data);
    while (n > 0) {
        // MSG_NOSIGNAL makes a closed peer an ordinary failure instead of a SIGPIPE that would end
        // the test.
        const ssize_t s = ::send(fd, at, n, MSG_NOSIGNAL);
        if (s < 0 && errno == EINTR)
            continue;
        if (s <= 0)
            return false;
        at += s;
        n -= size_t(s);
    }
    return true;
}

bool sendRequest(int fd, int32_t type, const void *record, size_t n)
{
    // The type and the record are joined so that they go out in one piece, four bytes of type
    // first.
    QByteArray request(reinterpret_cast<const char *>(&type), sizeof type);
    request.append(static_cast<const char *>(record), int(n));
    return sendAll(fd, request.constData(), size_t(request.size()));
}

bool recvExact(int fd, void *buffer, size_t n, int timeoutMs)
{
    auto *at = static_cast<char *>(buffer);
    size_t got = 0;
    QElapsedTimer timer;
    timer.start();
    while (got < n) {
        // The limit covers the whole call, not each wait: with 5000 ms given and 1200 used, poll
        // waits at most 3800. On failure the bytes already received stay in the buffer and are
        // lost to the next read.
        const int left = timeoutMs - int(timer.elapsed());
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, left) <= 0)
            continue;
        const ssize_t r = ::recv(fd, at + got, n - got, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        got += size_t(r);
    }
    return true;
}

QByteArray drain(int fd, int quietMs, bool *closed, int maxMs)
{
    QByteArray bytes;
    if (closed)
        *closed = false;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < maxMs) {
        pollfd p{fd, POLLIN, 0};
        // Each arrival starts the quiet time anew; maxMs ends a stream that never pauses, though
        // the last wait may run past it by up to quietMs.
        if (::poll(&p, 1, quietMs) <= 0)
            break;
        char chunk[65536];
        const ssize_t r = ::recv(fd, chunk, sizeof chunk, 0);
        if (r < 0 && errno == EINTR)
            continue;
        // A reset connection counts as closed just like an orderly end.
        if (r <= 0) {
            if (closed)
                *closed = true;
            break;
        }
        bytes.append(chunk, int(r));
    }
    return bytes;
}

bool staysSilent(int fd, int ms)
{
    bool closed = false;
    return drain(fd, ms, &closed).isEmpty() && !closed;
}

bool closesEmpty(int fd, int timeoutMs)
{
    bool closed = false;
    // With the same value for both limits, one wait may last the whole time until the peer closes.
    const QByteArray bytes = drain(fd, timeoutMs, &closed, timeoutMs);
    return bytes.isEmpty() && closed;
}

bool barrier(int sock, int timeoutMs)
{
    // The handle -1 stands for no device. Earlier replies have to be read before this call, or
    // their bytes would be taken for this one.
    const USBCommonReq req{-1};
    USBScanAdfStatusRes reply{-1, -1};
    return sendRequest(sock, USB_SCAN_ADFSTATUS, req) && recvRecord(sock, &reply, timeoutMs) &&
           reply.result == SANE_STATUS_IO_ERROR;
}

int32_t intAt(const QByteArray &bytes, int offset)
{
    int32_t value = 0;
    // In a buffer of 8 bytes offset 4 is the last valid one; beyond it the result is 0, which
    // looks the same as a stored zero.
    if (offset + 4 <= bytes.size())
        std::memcpy(&value, bytes.constData() + offset, 4);
    return value;
}

// The first number is the record's place in the script, not in this list: {0, 2} and {1, 3} give
// 0, 1, 7, 8, 9. nextRecord in fakeScanner.cpp uses the same formula, so the two have to change
// together.
QByteArray pagePayload(const QList<QPair<int, int>> &records)
{
    // Byte j of script record i is (7 i + j) mod 256.
    QByteArray bytes;
    for (const auto &r : records)
        for (int j = 0; j < r.second; ++j)
            bytes.append(char((7 * r.first + j) & 0xff));
    return bytes;
}

QList<USBFindDevRes> findDevices(int sock, int32_t vid, int32_t pid, bool comparePid,
                                 int32_t *count)
{
    QList<USBFindDevRes> found;
    USBFindDevReq req = zeroed<USBFindDevReq>();
    req.vid = vid;
    req.pid = pid;
    req.compareWithPID = comparePid ? 1 : 0;
    *count = INT_MIN;
    if (!sendRequest(sock, USB_FIND_DEV, req) || !recvRecord(sock, count))
        return found;
    // A negative count skips the loop. When the records stop early, the list is shorter than
    // *count, which lets the caller notice.
    for (int i = 0; i < *count; ++i) {
        USBFindDevRes res;
        if (!recvRecord(sock, &res))
            break;
        found << res;
    }
    return found;
}

int32_t firstHandle(int sock)
{
    int32_t count = 0;
    const QList<USBFindDevRes> found = findDevices(sock, VEXA_VENDOR_ID, 1, true, &count);
    // The handle is a number in the daemon's process and means nothing as a descriptor here.
    return found.isEmpty() ? -1 : found.first().fd;
}

} // namespace daemontest
