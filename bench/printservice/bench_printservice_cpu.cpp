// The printer status service with four queues (two USB on emulated printers,
// two network) against a private CUPS server: the CPU that the service, the
// tools it runs and cupsd with its backends use while the queues are idle and
// while one of them prints, as shares of one core over the same wall time,
// and how long a cancel in CUPS takes to reach the printing USB printer.
// Each phase is also measured minute by minute, for the spread of the share,
// and the machine's load average is printed at its start and end.
// Arguments: seconds per phase (default 60), cancels (default 10).
#include "privatecups.h"
#include "servicerun.h"
#include "usbprinter.h"
#include "vexatest.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace
{

const QStringList CupsEnvironment{"LANG=C", "LC_ALL=C", "CUPS_SERVER="};

QByteArray readProc(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// CPU time of a group of processes, in milliseconds.
struct GroupUse {
    double ownMs = 0;    // the group's head, all threads (scheduler's clock)
    double mainMs = 0;   // the head's main thread
    double othersMs = 0; // its live descendants and everything it reaped
};

struct Sample {
    GroupUse service, cupsd;
    double restMs = 0; // anything else in the private process table but us
};

// Threads' run time from schedstat: tick sampling overcharges threads that
// wake on the tick.
double runMs(qint64 pid, double *mainMs = nullptr)
{
    const QString tasks = QString("/proc/%1/task").arg(pid);
    double total = 0;
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const double ms =
            double(readProc(tasks + "/" + task + "/schedstat").split(' ').value(0).toLongLong()) /
            1e6;
        total += ms;
        if (mainMs && task.toLongLong() == pid)
            *mainMs = ms;
    }
    return total;
}

// Parent and reaped children's time (cutime + cstime, in ms) of a process.
bool statOf(qint64 pid, qint64 &parent, double &reapedMs)
{
    const QByteArray stat = readProc(QString("/proc/%1/stat").arg(pid));
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 15)
        return false;
    const double tick = 1000.0 / double(sysconf(_SC_CLK_TCK));
    parent = fields[1].toLongLong();
    reapedMs = double(fields[13].toLongLong() + fields[14].toLongLong()) * tick;
    return true;
}

Sample sample(qint64 servicePid, qint64 cupsdPid)
{
    QMap<qint64, qint64> parents;
    QMap<qint64, double> reaped;
    for (const QString &entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        qint64 parent = 0;
        double ms = 0;
        if (number && statOf(pid, parent, ms)) {
            parents.insert(pid, parent);
            reaped.insert(pid, ms);
        }
    }
    Sample use;
    const qint64 self = getpid();
    for (auto it = parents.cbegin(); it != parents.cend(); ++it) {
        const qint64 pid = it.key();
        if (pid == self)
            continue;
        GroupUse *group = nullptr;
        for (qint64 up = pid; up > 1 && !group; up = parents.value(up, 0)) {
            if (up == servicePid)
                group = &use.service;
            else if (up == cupsdPid)
                group = &use.cupsd;
        }
        if (!group) {
            use.restMs += runMs(pid) + reaped.value(pid);
        } else if (pid == servicePid || pid == cupsdPid) {
            group->ownMs = runMs(pid, &group->mainMs);
            group->othersMs += reaped.value(pid);
        } else {
            group->othersMs += runMs(pid) + reaped.value(pid);
        }
    }
    return use;
}

// CPU of the service, the tools it ran and cupsd with its backends between two
// samples, in ms.
double togetherMs(const Sample &before, const Sample &after)
{
    return (after.service.ownMs + after.service.othersMs + after.cupsd.ownMs +
            after.cupsd.othersMs) -
           (before.service.ownMs + before.service.othersMs + before.cupsd.ownMs +
            before.cupsd.othersMs);
}

QByteArray loadAverage()
{
    return readProc("/proc/loadavg").split(' ').mid(0, 3).join(' ');
}

void report(const char *phase, const Sample &before, const Sample &after, qint64 wallMs, int passes)
{
    auto share = [wallMs](double ms) { return 100.0 * ms / double(wallMs); };
    auto perMinute = [wallMs](double ms) { return ms * 60000.0 / double(wallMs); };
    const double serviceOwn = after.service.ownMs - before.service.ownMs;
    const double manager = after.service.mainMs - before.service.mainMs;
    const double tools = after.service.othersMs - before.service.othersMs;
    const double cupsd =
        (after.cupsd.ownMs + after.cupsd.othersMs) - (before.cupsd.ownMs + before.cupsd.othersMs);
    const double backends = after.cupsd.othersMs - before.cupsd.othersMs;
    const double rest = after.restMs - before.restMs;
    std::printf("%s: %.1f s, %d passes of the service\n", phase, wallMs / 1000.0, passes);
    std::printf("  service:            %7.1f ms CPU per minute  %6.3f %% of one core "
                "(manager %.1f, status workers %.1f)\n",
                perMinute(serviceOwn), share(serviceOwn), perMinute(manager),
                perMinute(serviceOwn - manager));
    std::printf("  tools it ran:       %7.1f ms CPU per minute  %6.3f %%\n", perMinute(tools),
                share(tools));
    std::printf("  cupsd and backends: %7.1f ms CPU per minute  %6.3f %% (backends %.1f)\n",
                perMinute(cupsd), share(cupsd), perMinute(backends));
    const double together = togetherMs(before, after);
    std::printf("  together:           %7.1f ms CPU per minute  %6.3f %% of one core\n",
                perMinute(together), share(together));
    std::printf("  (anything else in the test's process table: %.1f ms per minute)\n",
                perMinute(rest));
}

void measure(const char *phase, printtest::ServiceRun &service, qint64 cupsdPid, int seconds)
{
    const QByteArray loadBefore = loadAverage();
    const Sample before = sample(service.pid(), cupsdPid);
    const int passes = service.passTimes().size();
    const qint64 from = service.elapsed();
    // Whole minutes, the last one taking what is left.
    const int windows = std::max(1, seconds / 60);
    QList<double> shares;
    Sample windowStart = before;
    qint64 windowFrom = from;
    Sample after;
    for (int window = 0; window < windows; ++window) {
        const qint64 end = from + qint64(seconds) * 1000 * (window + 1) / windows;
        service.waitForPasses(1000000, int(end - service.elapsed())); // runs for the whole time
        after = sample(service.pid(), cupsdPid);
        const qint64 now = service.elapsed();
        shares << 100.0 * togetherMs(windowStart, after) / double(now - windowFrom);
        windowStart = after;
        windowFrom = now;
    }
    const qint64 wallMs = service.elapsed() - from;
    report(phase, before, after, wallMs, int(service.passTimes().size()) - passes);
    std::printf("  together, minute by minute: %.2f-%.2f %% of one core (%d windows)\n",
                *std::min_element(shares.begin(), shares.end()),
                *std::max_element(shares.begin(), shares.end()), int(shares.size()));
    std::printf("  load average (1, 5, 15 min) at start: %s, at end: %s\n", loadBefore.constData(),
                loadAverage().constData());
}

// Submits a raw job to the queue; its number, 0 on failure.
int submit(const QString &queue)
{
    const QString data = QDir::tempPath() + "/job.prn";
    vexatest::writeFile(data, "raw job data\n");
    QByteArray out;
    printtest::runTool("lp", {"-d", queue, "-o", "raw", data}, CupsEnvironment, &out);
    const QRegularExpressionMatch id =
        QRegularExpression("request id is \\S+-(\\d+) ").match(QString::fromUtf8(out));
    return id.hasMatch() ? id.captured(1).toInt() : 0;
}

bool waitUntilPrinting(const QString &queue, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        QByteArray out;
        printtest::runTool("lpstat", {"-l", "-o", queue}, CupsEnvironment, &out);
        if (out.contains("Alerts: job-printing"))
            return true;
        QThread::msleep(50);
    }
    return false;
}

bool waitForRequests(const printtest::UsbPrinters &usb, int printer, quint8 request, int count,
                     int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (usb.requestTimes(printer, request).size() < count) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(5);
    }
    return true;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values.at(values.size() / 2);
}

} // namespace

int main(int argc, char *argv[])
{
    printtest::runUnderUmockdev(argc, argv);
    vexatest::isolate({true});
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(10, atoi(argv[1])) : 60;
    const int cancels = argc > 2 ? std::max(1, atoi(argv[2])) : 10;

    printtest::PrivateCups cups;
    if (!cups.start()) {
        std::fprintf(stderr, "cups: %s\n", qPrintable(cups.error()));
        return 1;
    }
    printtest::UsbPrinters usb;
    const int office = usb.add(0x1061, "B000000001");
    const int floor2 = usb.add(0x1002, "B000000002");
    if (office < 0 || floor2 < 0) {
        std::fprintf(stderr, "usb: %s\n", qPrintable(usb.error()));
        return 1;
    }
    const QByteArray reply =
        QByteArray::fromHex("0100000000000000000000000011000001110900000000000000");
    usb.setStatusReply(office, reply);
    usb.setStatusReply(floor2, reply);
    const QList<QStringList> queues = {
        {"Office", "usb://Vexa/QX410?serial=B000000001", "Vexa QX410"},
        {"Floor2", "usb://Vexa/QM900?serial=B000000002", "Vexa QM900"},
        {"Lab", "socket://127.0.0.1:9100", "Vexa QX302"},
        {"Hall", "socket://127.0.0.2:9100", "Vexa QM414"},
    };
    for (const QStringList &queue : queues) {
        if (!cups.addQueue(queue[0], queue[1], queue[2])) {
            std::fprintf(stderr, "%s\n", qPrintable(cups.error()));
            return 1;
        }
    }

    printtest::ServiceRun service;
    // Measure from the second pass on, when the workers are running.
    if (!service.start() || !service.waitForPasses(2, 10000)) {
        std::fprintf(stderr, "the service did not start\n");
        return 1;
    }
    std::printf("printer status service, 4 queues (2 USB on emulated printers, 2 network), "
                "private cupsd, %d worker threads\n",
                service.workerThreads());
    measure("four idle queues", service, cups.pid(), seconds);

    const int job = submit("Office");
    if (job <= 0 || !waitUntilPrinting("Office", 10000)) {
        std::fprintf(stderr, "no job printing on Office\n");
        return 1;
    }
    QThread::sleep(2);
    measure("one USB queue printing", service, cups.pid(), seconds);
    printtest::runTool("cancel", {QString::number(job)}, CupsEnvironment);
    QThread::sleep(2);

    QList<double> afterReturn, fromStart;
    for (int round = 0; round < cancels; ++round) {
        usb.clearTransfers(office);
        const int id = submit("Office");
        // Printing in CUPS, then a whole cycle of the service has seen it.
        if (id <= 0 || !waitUntilPrinting("Office", 10000) ||
            !waitForRequests(usb, office, 0x33, 2, 10000)) {
            std::fprintf(stderr, "no job printing on Office\n");
            return 1;
        }
        const qint64 start = printtest::monotonicMs();
        printtest::runTool("cancel", {QString::number(id)}, CupsEnvironment);
        const qint64 returned = printtest::monotonicMs();
        if (!waitForRequests(usb, office, 0x34, 1, 10000)) {
            std::fprintf(stderr, "the cancel did not reach the printer within 10 s\n");
            return 1;
        }
        const qint64 arrived = usb.requestTimes(office, 0x34).first();
        afterReturn << double(arrived - returned);
        fromStart << double(arrived - start);
        QThread::msleep(300 + 97 * (round % 7)); // cancels at varying points of a cycle
    }
    std::printf("cancel of a printing job, %d times: the printer had the cancel request "
                "%.0f ms (median), %.0f ms (most) after `cancel` returned; "
                "%.0f / %.0f ms after it started\n",
                cancels, median(afterReturn),
                *std::max_element(afterReturn.begin(), afterReturn.end()), median(fromStart),
                *std::max_element(fromStart.begin(), fromStart.end()));
    if (!service.running()) {
        std::fprintf(stderr, "the service ended during the run\n");
        return 1;
    }
    return 0;
}
