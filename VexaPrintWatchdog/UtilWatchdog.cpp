#include "UtilWatchdog.h"

#include "UtilLog.h"
#include "UtilPrintPaths.h"
#include "UtilProcessList.h"

#include <QDateTime>
#include <QFileInfo>
#include <QThread>

#include <cstdlib>

extern const char c_szServiceName[] = "VexaPrintService";

namespace
{

// The only command lines that go through the shell: they hold nothing but
// the fixed program name and path. The start uses the portable redirection,
// as /bin/sh need not understand "&>".
const char c_szStopCommand[] = "killall VexaPrintService";
const char c_szStartCommand[] = "nohup /usr/sbin/VexaPrintService >/dev/null 2>&1 &";

void RunShellCommand(const char *command)
{
    const int ignored = std::system(command);
    Q_UNUSED(ignored);
}

} // namespace

bool CheckIsRunning()
{
    const QString folder = PrintTempFolder();
    MakePathExist(folder);
    const QString listing =
        folder + "wd_pslist." + QDateTime::currentDateTime().toString("yyyyMMddhhmmss");
    const int count = CountProcessLines(listing, ProcessNameOf(c_szServiceName));
    if (count == 0)
        WRITE_LOG("service not found!");
    return count > 0;
}

bool CheckServiceHeartbeat()
{
    const QFileInfo heartbeat(PrintTempFolder() + "service.hb");
    if (heartbeat.exists() &&
        heartbeat.lastModified().secsTo(QDateTime::currentDateTime()) <= c_iHeartbeatMaxAgeSeconds)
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
