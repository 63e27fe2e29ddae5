// CPU time the printer status service spends per minute with four queues
// (two USB, two network), against a private CUPS server. Prints the service's
// own time and the time of the CUPS and process tools it runs, as a share of
// the wall time of the same run. Argument: seconds to run (default 60).
#include "privatecups.h"
#include "servicerun.h"
#include "vexatest.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <unistd.h>

namespace
{

struct CpuUse {
    double ownMs = 0;      // all threads, from the scheduler's own clock
    double mainMs = 0;     // the manager's thread alone
    double toolsMs = 0;    // cutime + cstime of the reaped tools (ticks)
    double ownTicksMs = 0; // utime + stime (ticks), for comparison
};

QList<QByteArray> statFields(const QString &path)
{
    QFile stat(path);
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    // Fields after the command name, which is in parentheses.
    return line.mid(line.lastIndexOf(')') + 2).split(' ');
}

bool readUse(qint64 pid, CpuUse &use)
{
    const double tick = 1000.0 / double(sysconf(_SC_CLK_TCK));
    const QList<QByteArray> fields = statFields(QString("/proc/%1/stat").arg(pid));
    if (fields.size() < 15)
        return false;
    // utime, stime, cutime, cstime: fields 14 to 17 of the whole line.
    use.ownTicksMs = double(fields[11].toLongLong() + fields[12].toLongLong()) * tick;
    use.toolsMs = double(fields[13].toLongLong() + fields[14].toLongLong()) * tick;
    // Tick sampling overcharges threads that wake on the tick; schedstat
    // counts the nanoseconds each thread ran.
    const QString tasks = QString("/proc/%1/task").arg(pid);
    use.ownMs = use.mainMs = 0;
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile schedstat(tasks + "/" + task + "/schedstat");
        if (!schedstat.open(QIODevice::ReadOnly))
            return false;
        const double ms = double(schedstat.readAll().split(' ').value(0).toLongLong()) / 1e6;
        use.ownMs += ms;
        if (task.toLongLong() == pid)
            use.mainMs += ms;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    vexatest::isolate({true});
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(10, atoi(argv[1])) : 60;

    printtest::PrivateCups cups;
    if (!cups.start()) {
        std::fprintf(stderr, "cups: %s\n", qPrintable(cups.error()));
        return 1;
    }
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
    if (!service.start() || !service.waitForPasses(2, 8000)) {
        std::fprintf(stderr, "the service did not start\n");
        return 1;
    }
    CpuUse before, after;
    readUse(service.pid(), before);
    const qint64 from = service.elapsed();
    service.waitForPasses(1000, seconds * 1000); // runs for the whole time
    const qint64 wallMs = service.elapsed() - from;
    if (!service.running() || !readUse(service.pid(), after)) {
        std::fprintf(stderr, "the service ended during the run\n");
        return 1;
    }
    const double perMinute = 60000.0 / double(wallMs);
    const double ownMs = after.ownMs - before.ownMs;
    const double toolsMs = after.toolsMs - before.toolsMs;
    std::printf("printer status service, 4 queues, %.1f s, %d passes, %d worker threads\n",
                wallMs / 1000.0, int(service.passTimes().size()), service.workerThreads());
    std::printf("  service process: %.1f ms CPU per minute (%.3f%% of one core; "
                "tick accounting says %.0f ms)\n",
                ownMs * perMinute, 100.0 * ownMs / double(wallMs),
                (after.ownTicksMs - before.ownTicksMs) * perMinute);
    std::printf("    of which the manager's loop: %.1f ms, the status workers: %.1f ms\n",
                (after.mainMs - before.mainMs) * perMinute,
                (ownMs - (after.mainMs - before.mainMs)) * perMinute);
    std::printf("  lpstat it ran: %.0f ms CPU per minute (%.3f%% of one core)\n",
                toolsMs * perMinute, 100.0 * toolsMs / double(wallMs));
    return 0;
}
