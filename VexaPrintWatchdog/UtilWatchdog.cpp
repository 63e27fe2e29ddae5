#include "UtilWatchdog.h"

#include "UtilLog.h"
#include "UtilOwnFolder.h"
#include "UtilPrintPaths.h"
#include "UtilProcessList.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

extern const char c_szServiceName[] = "VexaPrintService";
extern const char c_szServicePath[] = "/usr/sbin/VexaPrintService";

namespace
{

// The only command line that goes through the shell: it holds nothing but
// the fixed program path. The start uses the portable redirection, as /bin/sh
// need not understand "&>".
const char c_szStartCommand[] = "nohup /usr/sbin/VexaPrintService >/dev/null 2>&1 &";

// Longest wait for killed processes to end.
constexpr int c_iKillWaitMs = 5000;

void RunShellCommand(const char *command)
{
    const int ignored = std::system(command);
    Q_UNUSED(ignored);
}

// The service's processes: those of the installed program that root (the
// watchdog's own user) runs. Other programs of that name, whoever runs them,
// are not.
QList<qint64> ServiceProcesses()
{
    return FindOwnProcesses(ProcessNameOf(c_szServiceName), c_szServicePath);
}

// Straight system calls: Debian 12's <sys/pidfd.h> declares the wrappers
// without the C linkage that C++ needs.
int PidfdOpen(pid_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

void PidfdSendSignal(int handle, int signal)
{
    ::syscall(SYS_pidfd_send_signal, handle, signal, nullptr, 0);
}

// Handles (pidfds) on the service's processes. Each is checked after it was
// opened, so a signal through it reaches that process or, once it has ended,
// nothing: never a process that has taken over its pid meanwhile.
QList<int> OpenServiceProcesses()
{
    QList<int> handles;
    for (qint64 pid : ServiceProcesses()) {
        const int handle = PidfdOpen(static_cast<pid_t>(pid));
        if (handle < 0)
            continue; // ended meanwhile
        if (IsOwnProcess(pid, ProcessNameOf(c_szServiceName), c_szServicePath))
            handles.append(handle);
        else
            ::close(handle);
    }
    return handles;
}

void SignalAll(const QList<int> &handles, int signal)
{
    for (int handle : handles)
        PidfdSendSignal(handle, signal);
}

// A pidfd turns readable once its process has ended.
void WaitUntilEnded(const QList<int> &handles, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (int handle : handles) {
        pollfd ended = {handle, POLLIN, 0};
        for (;;) {
            const int left = timeoutMs - int(timer.elapsed());
            if (left <= 0 || ::poll(&ended, 1, left) >= 0 || errno != EINTR)
                break;
        }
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
    const QList<int> service = OpenServiceProcesses();
    SignalAll(service, SIGTERM);
    QThread::sleep(1);
    // A stopped process keeps SIGTERM pending for good, and every new copy
    // would step aside for it: what the grace second left is killed.
    SignalAll(service, SIGKILL);
    WaitUntilEnded(service, c_iKillWaitMs);
    for (int handle : service)
        ::close(handle);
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
