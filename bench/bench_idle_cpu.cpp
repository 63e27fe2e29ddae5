// The scan application left alone: the real VexaScan on its main page, its
// simulated scanner found and chosen, nothing touched. Prints the CPU ticks
// the program uses over the measured time and that time's share of one core,
// once on Qt's offscreen platform and once on an Xvfb display, where the X
// server's ticks are counted too. Root only: it runs in private namespaces
// with fresh /tmp, /usr/local and /var/vexa, like the tests.
// Argument: seconds measured per platform (default 10).
#include "vexatest.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <signal.h>
#include <unistd.h>
#include <utime.h>

namespace
{

const QString Backend = QStringLiteral("/usr/local/vexa/lib/sane-vexa.so");
const QString PrinterList = QStringLiteral("/tmp/.vexa/VezerIdavaraDevidu/Temp/printerlist.ini");
const QString SimConfig = QStringLiteral("/tmp/sim-sane.conf");
const QString SimTrace = QStringLiteral("/tmp/sim-sane.trace");
const QString Display = QStringLiteral(":73");

// utime + stime of a process, in clock ticks; -1 when it is gone.
long long ticksOf(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = file.readAll();
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QThread::msleep(50);
    }
    return true;
}

bool setUp()
{
    if (!vexatest::mountTmpfs(QStringLiteral("/usr/local")) ||
        !QDir().mkpath(QFileInfo(Backend).path()) ||
        !QFile::copy(QStringLiteral(VEXA_SIM_SANE), Backend) ||
        !vexatest::writeFile(SimConfig, "device = vexa:QX410:usb-001, feeder, QX410\ntrace = " +
                                            QFile::encodeName(SimTrace) + "\n") ||
        !QDir().mkpath(QFileInfo(PrinterList).path()) ||
        !vexatest::writeFile(PrinterList, "[printers]\nCount=1\n"))
        return false;
    qputenv("VEXA_SANE_SIM_CONFIG", QFile::encodeName(SimConfig));
    return true;
}

void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

// Starts VexaScan and waits until it has opened the scanner it found; then a
// moment for the cover panel to go and the main page to settle.
bool startIdle(QProcess &app, const QProcessEnvironment &environment)
{
    QFile::remove(SimTrace);
    app.setProcessEnvironment(environment);
    app.setStandardOutputFile(QProcess::nullDevice());
    app.setStandardErrorFile(QProcess::nullDevice());
    app.start(QStringLiteral(VEXA_SCAN_PROGRAM), QStringList());
    if (!app.waitForStarted(10000))
        return false;
    const bool opened =
        waitFor([] { return vexatest::readFile(SimTrace).contains("open \""); }, 30000);
    QThread::msleep(2000);
    return opened && app.state() == QProcess::Running;
}

void report(const char *who, long long ticks, qint64 wallMs)
{
    const double tick = 1.0 / double(sysconf(_SC_CLK_TCK));
    std::printf("  %-8s %5lld ticks in %.1f s = %6.2f %% of one core\n", who, ticks,
                double(wallMs) / 1000.0, 100.0 * double(ticks) * tick * 1000.0 / double(wallMs));
}

// One platform: the window idle for the given time.
bool measure(const char *name, const QProcessEnvironment &environment, qint64 serverPid,
             int seconds)
{
    QProcess app;
    if (!startIdle(app, environment)) {
        std::printf("%s: VexaScan did not reach its main page with the scanner\n", name);
        stop(app);
        return false;
    }
    const long long appBefore = ticksOf(app.processId());
    const long long serverBefore = serverPid ? ticksOf(serverPid) : 0;
    QElapsedTimer clock;
    clock.start();
    QThread::msleep(static_cast<unsigned long>(seconds) * 1000);
    const qint64 wallMs = clock.elapsed();
    const long long appAfter = ticksOf(app.processId());
    const long long serverAfter = serverPid ? ticksOf(serverPid) : 0;
    const bool alive = app.state() == QProcess::Running && appAfter >= 0;
    stop(app);
    if (!alive) {
        std::printf("%s: VexaScan ended while it was measured\n", name);
        return false;
    }
    std::printf("%s, idle main window:\n", name);
    report("VexaScan", appAfter - appBefore, wallMs);
    if (serverPid)
        report("Xvfb", serverAfter - serverBefore, wallMs);
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    vexatest::isolate({true});
    QCoreApplication application(argc, argv);
    const int seconds = argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : 10;
    if (!setUp()) {
        std::printf("could not lay out the simulated scanner\n");
        return 1;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));

    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    bool ok = measure("offscreen", environment, 0, seconds);

    QProcess server;
    server.setStandardOutputFile(QProcess::nullDevice());
    server.setStandardErrorFile(QProcess::nullDevice());
    server.start(QStringLiteral("Xvfb"), {Display, QStringLiteral("-screen"), QStringLiteral("0"),
                                          QStringLiteral("1024x768x24"),
                                          QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    const QString socket = QStringLiteral("/tmp/.X11-unix/X") + Display.mid(1);
    if (!server.waitForStarted(10000) || !waitFor([&] { return QFile::exists(socket); }, 20000)) {
        std::printf("Xvfb did not start; the X display was not measured\n");
        stop(server);
        return 1;
    }
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), Display);
    ok = measure("Xvfb", environment, server.processId(), seconds) && ok;
    stop(server);
    return ok ? 0 : 1;
}
