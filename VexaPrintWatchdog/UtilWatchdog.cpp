#include "UtilWatchdog.h"

#include "UtilLog.h"
#include "UtilOwnFolder.h"
#include "UtilPrintPaths.h"
#include "UtilProcessList.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>

#include <csignal>
#include <cstdlib>

extern const char c_szServiceName[] = "VexaPrintService";

namespace
{

// The only command lines that go through the shell: they hold nothing but
// the fixed program name and path. The start uses the portable redirection,
// as /bin/sh need not understand "&>".
const char c_szStopCommand[] = "killall VexaPrintService";
const char c_szStartCommand[] = "nohup /usr/sbin/VexaPrintService >/dev/null 2>&1 &";

// Longest wait for killed processes to end, and how often to look.
constexpr int c_iKillWaitMs = 5000;
constexpr int c_iKillPollMs = 50;

void RunShellCommand(const char *command)
{
    const int ignored = std::system(command);
    Q_UNUSED(ignored);
}

// The service's processes that have not ended (zombies do not count).
QList<qint64> ServiceProcesses()
{
    return FindProcesses(ProcessNameOf(c_szServiceName));
}

void WaitUntilServiceGone(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!ServiceProcesses().isEmpty()) {
        if (timer.elapsed() >= timeoutMs)
            return;
        QThread::msleep(c_iKillPollMs);
    }
}

} // namespace

bool CheckIsRunning()
{
    MakePathExist(PrintTempFolder());
    const bool found = !ServiceProcesses().isEmpty();
    if (!found)
        WRITE_LOG("service not found!");
    return found;
}

bool CheckServiceHeartbeat()
{
    // Only the service's own file counts, never what a link points at.
    const UtilOwnFolder folder(PrintTempFolder(), false);
    struct stat st;
    if (folder.IsOwnFile("service.hb", &st) &&
        QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 +
                                       st.st_mtim.tv_nsec / 1000000)
                .secsTo(QDateTime::currentDateTime()) <= c_iHeartbeatMaxAgeSeconds)
        return true;
    WRITE_LOG("heartbeat timeout!");
    return false;
}

bool PassNeedsRestart(int &passCounter, const std::function<bool()> &running,
                      const std::function<bool()> &heartbeatFresh)
{
    ++passCounter;
    if (passCounter < c_iRestartPasses && running() && heartbeatFresh())
        return false;
    WRITE_LOG("run service, index = %d", passCounter);
    passCounter = 0;
    return true;
}

void RestartService()
{
    RunShellCommand(c_szStopCommand);
    QThread::sleep(1);
    // A stopped process keeps SIGTERM pending for good, and every new copy
    // would step aside for it: what the grace second left is killed.
    for (qint64 pid : ServiceProcesses())
        ::kill(static_cast<pid_t>(pid), SIGKILL);
    WaitUntilServiceGone(c_iKillWaitMs);
    RunShellCommand(c_szStartCommand);
}

void StartTask()
{
    static int s_iPassCounter = 0;
    for (;;) {
        if (PassNeedsRestart(s_iPassCounter, CheckIsRunning, CheckServiceHeartbeat))
            RestartService();
        QThread::sleep(1);
    }
}
