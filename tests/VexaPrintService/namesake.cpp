/*
 * Starts a copy of sleep under chosen user ids and tells from /proc whether something has
 * signalled it. placeCopy provides the program file, start runs it through setpriv and waits until
 * the process really is that program, and untouched then inspects it. Taking ownership for another
 * user and switching ids both need root. A failing start or untouched leaves its reason in
 * lastError.
 */
#include "namesake.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

namespace printtest
{

namespace
{

QByteArray readProc(qint64 pid, const char *entry)
{
    QFile file(QString("/proc/%1/%2").arg(pid).arg(entry));
    // A process that has ended gives empty bytes, which the callers treat as no match.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The value of one "Name:\tvalue" line of /proc/PID/status.
QByteArray statusField(const QByteArray &status, const QByteArray &name)
{
    for (const QByteArray &line : status.split('\n')) {
        // The colon keeps a name from matching a longer one. "State:\tS (sleeping)" gives "S
        // (sleeping)".
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).trimmed();
    }
    return QByteArray();
}

} // namespace

Namesake::~Namesake()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
}

bool Namesake::placeCopy(const QString &path, uid_t uid, gid_t gid)
{
    const QString folder = QFileInfo(path).absolutePath();
    const QString sleep = QStandardPaths::findExecutable("sleep");
    // QFile::copy refuses to overwrite, so a copy from an earlier run has to go first.
    QFile::remove(path);
    // The chain stops at the first failure. Only the last folder of the path changes owner, not
    // parents that mkpath made. The copy ends up with mode 0705.
    return !sleep.isEmpty() && QDir().mkpath(folder) &&
           ::chown(QFile::encodeName(folder).constData(), uid, gid) == 0 &&
           QFile::copy(sleep, path) &&
           QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                           QFileDevice::ExeOther) &&
           ::chown(QFile::encodeName(path).constData(), uid, gid) == 0;
}

bool Namesake::start(const QString &program, uid_t realUid, uid_t effectiveUid, gid_t gid)
{
    process.setProgram("setpriv");
    // setpriv wants to be told what happens to the supplementary groups when the group changes,
    // hence --clear-groups.
    process.setArguments({QString("--ruid=%1").arg(realUid), QString("--euid=%1").arg(effectiveUid),
                          QString("--regid=%1").arg(gid), "--clear-groups", program, "infinity"});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start();
    if (!process.waitForStarted(5000)) {
        lastError = "setpriv did not start";
        return false;
    }
    // setpriv executes the program in its own process, so this pid stays valid for the namesake.
    startedPid = process.processId();
    started = QString("%1 (pid %2, uid %3/%4)")
                  .arg(program)
                  .arg(startedPid)
                  .arg(realUid)
                  .arg(effectiveUid);
    // setpriv runs first under its own name; the namesake is there once it
    // has executed the program.
    const QByteArray name = QFile::encodeName(QFileInfo(program).fileName()).left(15) + '\n';
    // /proc/PID/exe shows the resolved path, so a link in program's path must be resolved before
    // comparing.
    const QString target = QFileInfo(program).canonicalFilePath();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000 && process.state() == QProcess::Running) {
        // The kernel keeps 15 bytes of a process name: VexaPrintService, with 16 letters, reads as
        // "VexaPrintServic" and a newline. The exe link confirms that the file is the right one
        // too.
        if (readProc(pid(), "comm") == name &&
            QFileInfo(QString("/proc/%1/exe").arg(pid())).symLinkTarget() == target)
            return true;
        QThread::msleep(10);
    }
    lastError =
        QString("%1 did not start as uid %2/%3").arg(program).arg(realUid).arg(effectiveUid);
    return false;
}

bool Namesake::untouched()
{
    // Waits for nothing, but lets QProcess notice an exit without an event loop.
    process.waitForFinished(0);
    if (process.state() != QProcess::Running) {
        lastError = QString("the namesake %1 has ended (exit status %2, code %3)")
                        .arg(started)
                        .arg(process.exitStatus())
                        .arg(process.exitCode());
        return false;
    }
    const QByteArray status = readProc(pid(), "status");
    const QByteArray state = statusField(status, "State");
    const QByteArray pending = statusField(status, "SigPnd");
    const QByteArray shared = statusField(status, "ShdPnd");
    // S is an interruptible sleep; a stopped process shows T. The masks are hexadecimal, one for
    // the thread and one for the whole process, and any bit set is a signal not yet delivered. An
    // unreadable status has an empty state and fails here as well.
    if (!state.startsWith('S') || pending.toULongLong(nullptr, 16) != 0 ||
        shared.toULongLong(nullptr, 16) != 0) {
        lastError = QString("the namesake %1 was signalled: State %2, SigPnd %3, ShdPnd %4")
                        .arg(started)
                        .arg(QString::fromLatin1(state), QString::fromLatin1(pending),
                             QString::fromLatin1(shared));
        return false;
    }
    return true;
}

} // namespace printtest
