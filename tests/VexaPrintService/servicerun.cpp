/*
 * Runs the service as a child process and watches it from outside, through its heartbeat file, its
 * printer list, inotify events and /proc. poll() gathers what has happened into shared counters;
 * the timer calls it while an event loop runs, and the blocking waits call it themselves. Start
 * the service before waiting on it, and set a read watch before expecting reads to count.
 */
#include "servicerun.h"

#include "privatecups.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

#include <sys/inotify.h>
#include <unistd.h>

namespace printtest
{

ServiceRun::ServiceRun(const QStringList &environmentChanges) : environment(environmentChanges)
{
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [this] { poll(); });
}

ServiceRun::~ServiceRun()
{
    // The process must be gone before the members are destroyed, since dir then deletes the folder
    // it writes to.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
    if (inotify >= 0)
        ::close(inotify);
}

bool ServiceRun::start()
{
    if (!dir.isValid())
        return false;
    // LC_ALL would override LANG, so it is removed for LANG=C to take effect.
    process.setProcessEnvironment(environmentWith(
        QStringList{"TMPDIR=" + dir.path(), "LC_ALL=", "LANG=C", "CUPS_SERVER="} + environment));
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(VEXA_PRINT_SERVICE, QStringList{});
    clock.start();
    watch.start();
    return process.waitForStarted(5000);
}

bool ServiceRun::waitForExit(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        poll();
        // The state is tested first because waitForFinished also returns false for a process that
        // has already ended. Its 20 ms timeout paces the loop.
        if (process.state() == QProcess::NotRunning || process.waitForFinished(20)) {
            poll(); // the last pass writes its heartbeat just before the end
            return true;
        }
    }
    return false;
}

bool ServiceRun::running()
{
    // Without an event loop QProcess notices an exit only inside a wait call, so state() alone
    // could be stale.
    process.waitForFinished(0);
    return process.state() == QProcess::Running;
}

QString ServiceRun::tempFolder() const
{
    return dir.path() + "/.vexa/VezerIdavaraDevidu/Temp/";
}

bool ServiceRun::watchReads(const QString &path)
{
    // One descriptor serves every watched path, so reads is their sum. Non-blocking mode lets
    // poll() drain it and return.
    if (inotify < 0)
        inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    return inotify >= 0 &&
           inotify_add_watch(inotify, QFile::encodeName(path).constData(), IN_CLOSE_NOWRITE) >= 0;
}

void ServiceRun::poll()
{
    alignas(inotify_event) char events[4096];
    ssize_t size;
    while (inotify >= 0 && (size = ::read(inotify, events, sizeof events)) > 0) {
        for (ssize_t at = 0; at < size;) {
            const auto *event = reinterpret_cast<const inotify_event *>(events + at);
            if (event->mask & IN_CLOSE_NOWRITE)
                ++reads;
            // Records vary in length: a 16-byte header plus len name bytes. Three events without
            // names sit at 0, 16 and 32.
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }

    QFile heartbeat(tempFolder() + "service.hb");
    if (!heartbeat.open(QIODevice::ReadOnly))
        return;
    const QByteArray stamp = heartbeat.readAll();
    // The file is emptied before it is written: skip that moment.
    if (stamp.isEmpty() || stamp == lastHeartbeat)
        return;
    lastHeartbeat = stamp;
    const QDateTime time =
        QDateTime::fromString(QString::fromLatin1(stamp), "[yyyy-MM-dd hh:mm:ss.zzz]");
    // A stamp that does not parse still counts as a pass, recorded as -1.
    passes << (time.isValid() ? time.toMSecsSinceEpoch() : -1);
}

bool ServiceRun::waitForPasses(int count, int timeoutMs)
{
    // Counts from this call: with 2 passes seen and count 3, it waits for 5.
    const int wanted = passes.size() + count;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        poll();
        if (passes.size() >= wanted)
            return true;
        process.waitForFinished(10);
    }
    return false;
}

bool ServiceRun::waitForReads(int count, int timeoutMs)
{
    const int wanted = reads + count;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        poll();
        if (reads >= wanted)
            return true;
        process.waitForFinished(10);
    }
    return false;
}

int ServiceRun::listedCount() const
{
    if (!QFileInfo::exists(listFile()))
        return -1;
    QSettings settings(listFile(), QSettings::IniFormat);
    settings.setIniCodec("utf-8");
    // A list without the Count key also gives -1.
    return settings.value("Main/Count", -1).toInt();
}

PrinterListEntry ServiceRun::listed(int index) const
{
    QSettings settings(listFile(), QSettings::IniFormat);
    settings.setIniCodec("utf-8");
    // The index is not checked against Count, so a group left from a longer list can still be
    // read; a missing group gives empty strings.
    settings.beginGroup(QString("printer_%1").arg(index));
    return {settings.value("Name").toString(), settings.value("Model").toString(),
            settings.value("ConnectType").toString(), settings.value("Port").toString(),
            settings.value("URI").toString()};
}

QDateTime ServiceRun::listModified() const
{
    return QFileInfo(listFile()).lastModified();
}

int ServiceRun::workerThreads() const
{
    const QString tasks = QString("/proc/%1/task").arg(pid());
    int count = 0;
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + "/" + task + "/comm");
        // comm ends in a newline, hence the trim. A thread that ends after the listing fails to
        // open and is skipped.
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "QThread")
            ++count;
    }
    return count;
}

} // namespace printtest
