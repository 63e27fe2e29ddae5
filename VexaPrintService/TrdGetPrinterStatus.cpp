#include "TrdGetPrinterStatus.h"

#include "PrinterTableLock.h"
#include "UtilLog.h"
#include "UtilOwnFolder.h"
#include "UtilPrintPaths.h"
#include "UtilPrinterStatus.h"
#include "UtilStatusIdParser.h"

#include <QMutexLocker>

#include <cstring>

namespace
{
constexpr int c_iIndexWaitMs = 1000;
constexpr int c_iWatchRounds = 10;
constexpr int c_iWatchWaitMs = 100;
} // namespace

TrdGetPrinterStatus::TrdGetPrinterStatus(QObject *parent) : UtilThreadBase(parent) {}

void TrdGetPrinterStatus::Init(int printerIndex, QList<stPrinterManager> *printerTable)
{
    index = printerIndex;
    table = printerTable;
}

void TrdGetPrinterStatus::SlotTaskStart()
{
    if (started)
        return;
    started = true;

    for (;;) {
        // Wait while the list is shorter than this index.
        while (!TakeEntry()) {
            if (WaitForSleep(c_iIndexWaitMs))
                return;
        }
        RunCycle();
        PutEntry();
    }
}

void TrdGetPrinterStatus::SlotThreadQuit()
{
    quit = true;
}

bool TrdGetPrinterStatus::TakeEntry()
{
    QMutexLocker locker(&s_mutexPrinterTable);
    if (!table || index < 0 || index >= table->size())
        return false;
    const stPrinterManager &entry = table->at(index);
    info = entry.info;
    state = entry.state;
    jobs = entry.jobs;
    return true;
}

void TrdGetPrinterStatus::RunCycle()
{
    WRITE_LOG("try to connect %s", info.name.toLocal8Bit().constData());
    if (info.connectType == 1) {
        // Switched off or unplugged: its last status no longer holds.
        if (GetPrinterStatusUSB(info.port) == -5)
            UtilOwnFolder(PrintTempFolder(), false).Remove(DumpName());
    }
    // An idle queue is looked at once a cycle; while a job prints or is
    // about to, every 100 ms, so that a cancel reaches the printer at once.
    for (int round = 0; round < c_iWatchRounds; ++round) {
        if (round == 0 || watchClosely)
            CheckCancelByCUPS();
        WaitForSleep(c_iWatchWaitMs);
    }
}

void TrdGetPrinterStatus::PutEntry()
{
    // The manager may have replaced the table meanwhile: then this cycle's
    // work belongs to a queue that is no longer at this index.
    QMutexLocker locker(&s_mutexPrinterTable);
    if (table && index >= 0 && index < table->size() && table->at(index).info.name == info.name) {
        stPrinterManager &entry = (*table)[index];
        entry.info = info;
        entry.state = state;
        entry.jobs = jobs;
    }
}

QString TrdGetPrinterStatus::DumpName() const
{
    return info.name + ".dat";
}

bool TrdGetPrinterStatus::GetPrinterVidPid(const QString &text, int &vid, int &pid)
{
    return ::GetPrinterVidPid(text, vid, pid);
}

int TrdGetPrinterStatus::GetPrinterStatusUSB(const QString &port)
{
    unsigned char buffer[c_iReplyBufferSize] = {};
    int transferred = -1;
    try {
        const std::unique_ptr<UtilUsbBus> bus = busFactory();
        const int selected = SendPrinterRequest(*bus, port, c_ucStatusRequest, buffer, transferred);
        if (selected != 0)
            return selected;
    } catch (...) {
        WRITE_LOG("throw error");
        transferred = -1;
    }
    // A failed transfer counts as an empty reply.
    const unsigned long length =
        transferred >= 0
            ? static_cast<unsigned long>(qMin(transferred, int(c_usRequestLength))) + c_iReplyOffset
            : 0;
    return CheckPrinterStatus(buffer, length);
}

int TrdGetPrinterStatus::CancelPrinterJob(const QString &port)
{
    unsigned char buffer[c_iReplyBufferSize] = {};
    int transferred = 0;
    try {
        const std::unique_ptr<UtilUsbBus> bus = busFactory();
        const int selected = SendPrinterRequest(*bus, port, c_ucCancelRequest, buffer, transferred);
        return selected != 0 ? selected : transferred;
    } catch (...) {
        WRITE_LOG("throw error");
        return -99;
    }
}

bool TrdGetPrinterStatus::CheckRecvBufChange(const unsigned char *buffer, unsigned long length)
{
    if (length == static_cast<unsigned long>(lastReplyLength) &&
        (length == 0 || std::memcmp(buffer, lastReply, length) == 0))
        return false;
    const unsigned long kept = qMin<unsigned long>(length, sizeof lastReply);
    lastReplyLength = static_cast<int>(kept);
    if (kept > 0)
        std::memcpy(lastReply, buffer, kept);
    return true;
}

int TrdGetPrinterStatus::CheckPrinterStatus(const unsigned char *buffer, unsigned long length)
{
    const UtilOwnFolder folder(PrintTempFolder());
    const QString dump = DumpName();
    // Change detection only starts once a dump exists.
    const bool changed = !folder.IsOwnFile(dump) || CheckRecvBufChange(buffer, length);
    if (changed)
        folder.WriteFile(dump, QByteArray(reinterpret_cast<const char *>(buffer), int(length)));

    UtilPrinterStatus status;
    if (!status.parseRecvBuf(buffer, length))
        return -1;
    state = MakePrinterState(status);
    return 0;
}

namespace
{

// The job's state from its alerts and status, in the words lpstat prints:
// 0 waiting, 1 printing, 2 another alert, 3 cancelled by the user, 4 no alerts.
int JobStateOf(const stCupsJob &job)
{
    if (!job.hasAlerts)
        return 4;
    if (job.alerts.contains("none"))
        return 0;
    if (job.alerts.contains("job-printing"))
        return 1;
    if (job.alerts.contains("job-canceled-by-user"))
        return 3;
    return job.status.contains("Processing") ? 1 : 2;
}

bool WasPrinting(const QList<stJobState> &previous, const QString &jobId)
{
    for (const stJobState &job : previous) {
        if (job.jobId == jobId && job.state == 1)
            return true;
    }
    return false;
}

constexpr int c_iIppPending = 3;
constexpr int c_iIppProcessing = 5;
constexpr int c_iIppStopped = 6;

} // namespace

QList<stJobState> TrdGetPrinterStatus::ApplyJobRules(const QList<stCupsJob> &listed,
                                                     const QList<stCupsJob> &ended,
                                                     const QList<stJobState> &previous,
                                                     const std::function<void()> &cancel,
                                                     bool &busy)
{
    QList<stJobState> seen;
    busy = false;
    auto cancelIfPrinting = [&](const stCupsJob &job) {
        if (WasPrinting(previous, job.jobId)) {
            WRITE_LOG("**************Cancel job");
            cancel();
        }
    };
    // A printing job on its way to a stop tells only afterwards whether the
    // user cancelled it: it counts as printing until then.
    auto stillStopping = [&](const stCupsJob &job) {
        if (!job.alerts.contains("processing-to-stop-point") || !WasPrinting(previous, job.jobId))
            return false;
        seen.append({job.jobId, 1, -1});
        busy = true;
        return true;
    };
    for (const stCupsJob &job : listed) {
        if (stillStopping(job))
            continue;
        const int state = JobStateOf(job);
        if (state == 1)
            seen.append({job.jobId, state, -1});
        else if (state == 3)
            cancelIfPrinting(job);
        busy = busy || state == 1 || job.ippState == c_iIppPending ||
               job.ippState == c_iIppProcessing || job.ippState == c_iIppStopped;
    }
    // A job that has ended prints no more, whatever its last status said.
    for (const stCupsJob &job : ended) {
        if (!stillStopping(job) && JobStateOf(job) == 3)
            cancelIfPrinting(job);
    }
    return seen;
}

void TrdGetPrinterStatus::CheckCancelByCUPS()
{
    QList<stCupsJob> listed, ended;
    if (cupsJobs.ListActiveJobs(info.name, listed)) {
        // Only a job that has left the list can have been cancelled since.
        for (const stJobState &job : jobs) {
            bool stillListed = false;
            for (const stCupsJob &active : listed)
                stillListed = stillListed || active.jobId == job.jobId;
            stCupsJob end;
            if (job.state == 1 && !stillListed && cupsJobs.GetJob(job.jobId, end))
                ended.append(end);
        }
    }
    // A scheduler that cannot be asked leaves no job seen printing.
    const QList<stJobState> seen = ApplyJobRules(
        listed, ended, jobs, [this] { CancelPrinterJob(info.port); }, watchClosely);
    for (int i = 0; i < seen.size(); ++i)
        WRITE_LOG("job[%d] status: %d", i, seen.at(i).state);
    jobs = seen;
}
