// The real daemon under load on its real port: many clients at once and many
// short connections. Afterwards every request must have been answered, the
// daemon must still serve, and its private process table must hold no zombie,
// no left-over process and no leaked descriptor.
#include "daemonClient.h"
#include "vexatest.h"

#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <thread>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace daemontest;

namespace
{

const QString Daemon = QStringLiteral(VEXA_BINARY_DIR "/VexaScanDaemon/VexaScanDaemon");
const QByteArray Name = "VexaScanDaemon";

// A feeder query on a handle that is not the connection's: the answer is
// always {0, SANE_STATUS_IO_ERROR}, without any scanner.
QByteArray request()
{
    const int32_t words[2] = {USB_SCAN_ADFSTATUS, 5};
    return QByteArray(reinterpret_cast<const char *>(words), sizeof words);
}

bool isAnswer(const char *reply)
{
    USBScanAdfStatusRes res;
    std::memcpy(&res, reply, sizeof res);
    return res.st == 0 && res.result == SANE_STATUS_IO_ERROR;
}

} // namespace

class TestDaemonLoad : public QObject
{
    Q_OBJECT
    pid_t listener = -1;
    int descriptors = 0;

    // After the load: only the listener is left, nothing is a zombie, the
    // listener holds what it held before, and it still answers.
    void checkSettled()
    {
        if (!QTest::qWaitFor([] { return processesNamed(Name).size() == 1; }, 60000)) {
            // Say what the processes left over are waiting for.
            for (pid_t pid : processesNamed(Name)) {
                qWarning("left: %d state %s wchan %s syscall %s\n%s", pid,
                         statField(pid, 3).constData(),
                         readFile(QString("/proc/%1/wchan").arg(pid)).constData(),
                         readFile(QString("/proc/%1/syscall").arg(pid)).constData(),
                         readFile(QString("/proc/%1/stack").arg(pid)).constData());
            }
            qWarning("%s", readFile(InfoLog).right(3000).constData());
        }
        QCOMPARE(processesNamed(Name).size(), 1);
        QCOMPARE(processesNamed(Name).first(), listener);
        // Ended connection processes are reaped as the listener learns of them.
        QTRY_COMPARE(zombieCount(), 0);
        QCOMPARE(descriptorCount(listener), descriptors);
        const int sock = connectDaemon();
        QVERIFY(sock >= 0);
        char reply[8];
        QVERIFY(sendAll(sock, request().constData(), 8) && recvExact(sock, reply, 8));
        QVERIFY(isAnswer(reply));
        ::close(sock);
        QVERIFY2(settlesAt(Name, 1), describeProcesses(Name).constData());
        const QByteArray errors = readFile(ErrLog);
        QVERIFY2(!errors.contains("accept err") && !errors.contains("fork pro err"),
                 errors.constData());
    }

private slots:
    void initTestCase()
    {
        // With the handshake queue full the kernel would answer with SYN
        // cookies, and a late segment of a connection already served could
        // then open another that no client owns. The network namespace is the
        // test's own.
        QVERIFY(vexatest::writeFile("/proc/sys/net/ipv4/tcp_syncookies", "0"));
        QVERIFY(startDaemon(Daemon));
        listener = listenerPid();
        QVERIFY(listener > 0);
        descriptors = descriptorCount(listener);
        QVERIFY(descriptors > 0);
    }
    void cleanupTestCase() { QVERIFY(stopDaemon()); }

    void manyClientsAtOnce()
    {
        const int clients = 200;
        QElapsedTimer timer;
        timer.start();
        std::vector<int> socks;
        sockaddr_in address;
        std::memset(&address, 0, sizeof address);
        address.sin_family = AF_INET;
        address.sin_port = htons(VEXA_DAEMON_PORT);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (int i = 0; i < clients; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            QVERIFY(fd >= 0);
            socks.push_back(fd);
            const int r =
                ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
            QVERIFY(r == 0 || errno == EINPROGRESS);
        }
        // Each client sends its request as soon as it is connected and then
        // waits for the whole answer. With the listen backlog of 20, clients
        // beyond it wait for the kernel's handshake retransmissions (1, 3, 7,
        // 15, 31 s), so the last answers take a while.
        std::vector<int> sent(clients, 0), got(clients, 0);
        std::vector<QByteArray> replies(clients);
        const QByteArray req = request();
        int answered = 0;
        while (answered < clients && timer.elapsed() < 120000) {
            std::vector<pollfd> polls;
            for (int i = 0; i < clients; ++i) {
                if (got[i] < 8)
                    polls.push_back({socks[size_t(i)], short(sent[i] < 8 ? POLLOUT : POLLIN), 0});
            }
            if (::poll(polls.data(), polls.size(), 1000) <= 0)
                continue;
            for (const pollfd &p : polls) {
                if (!p.revents)
                    continue;
                const int i = int(std::find(socks.begin(), socks.end(), p.fd) - socks.begin());
                QVERIFY2(!(p.revents & (POLLERR | POLLHUP)) || (p.revents & POLLIN),
                         qPrintable(QString("client %1 failed").arg(i)));
                if (sent[i] < 8) {
                    const ssize_t s =
                        ::send(p.fd, req.constData() + sent[i], size_t(8 - sent[i]), MSG_NOSIGNAL);
                    if (s > 0)
                        sent[i] += int(s);
                } else {
                    char buffer[8];
                    const ssize_t r = ::recv(p.fd, buffer, size_t(8 - got[i]), 0);
                    QVERIFY2(r != 0, qPrintable(QString("client %1 closed").arg(i)));
                    if (r > 0) {
                        replies[size_t(i)].append(buffer, int(r));
                        got[i] += int(r);
                        if (got[i] == 8)
                            ++answered;
                    }
                }
            }
        }
        const qint64 allAnswered = timer.elapsed();
        QCOMPARE(answered, clients);
        for (const QByteArray &reply : replies)
            QVERIFY(isAnswer(reply.constData()));
        // All 200 connection processes run side by side.
        QCOMPARE(processesNamed(Name).size(), clients + 1);
        for (int fd : socks)
            ::close(fd);
        checkSettled();
        qInfo("%d clients at once: all answered after %lld ms, settled after %lld ms", clients,
              allAnswered, timer.elapsed());
        QCOMPARE(countOf(readFile(InfoLog), "DISCONNECT FROM SERVER"), clients + 1);
    }

    void manyShortConnections()
    {
        // Four clients side by side, each connecting, asking, reading the
        // answer and closing, until 2000 cycles are done.
        const int cycles = 2000, workers = 4;
        const int before = countOf(readFile(InfoLog), "new conn pid:");
        QElapsedTimer timer;
        timer.start();
        const QByteArray req = request();
        std::atomic<int> next{0}, failed{0};
        std::vector<std::thread> threads;
        for (int w = 0; w < workers; ++w) {
            threads.emplace_back([&] {
                while (next.fetch_add(1) < cycles) {
                    const int sock = connectDaemon();
                    char reply[8];
                    const bool ok = sock >= 0 && sendAll(sock, req.constData(), 8) &&
                                    recvExact(sock, reply, 8) && isAnswer(reply);
                    if (sock >= 0)
                        ::close(sock);
                    if (!ok)
                        ++failed;
                }
            });
        }
        for (std::thread &t : threads)
            t.join();
        const qint64 elapsed = timer.elapsed();
        QCOMPARE(failed.load(), 0);
        checkSettled();
        qInfo("%d connect-request-close cycles (%d clients in parallel) in %lld ms", cycles,
              workers, elapsed);
        QCOMPARE(countOf(readFile(InfoLog), "new conn pid:") - before, cycles + 1);
    }
};

VEXA_ISOLATED_PIDS_GUILESS_TEST_MAIN(TestDaemonLoad)
#include "tst_daemonload.moc"
