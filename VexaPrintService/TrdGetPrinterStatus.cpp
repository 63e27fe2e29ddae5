#include "TrdGetPrinterStatus.h"

#include "PrinterTableLock.h"
#include "UtilCommand.h"
#include "UtilLog.h"
#include "UtilPrintPaths.h"
#include "UtilPrinterStatus.h"
#include "UtilStatusIdParser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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
            QFile::remove(DumpFile());
    }
    for (int round = 0; round < c_iWatchRounds; ++round) {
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

QString TrdGetPrinterStatus::DumpFile() const
{
    return PrintTempFolder() + info.name + ".dat";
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
    MakePathExist(PrintTempFolder());
    const QString dump = DumpFile();
    // Change detection only starts once a dump exists.
    const bool changed = !QFileInfo::exists(dump) || CheckRecvBufChange(buffer, length);
    if (changed) {
        QFile file(dump);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(reinterpret_cast<const char *>(buffer), static_cast<qint64>(length));
    }

    UtilPrinterStatus status;
    if (!status.parseRecvBuf(buffer, length))
        return -1;
    state = MakePrinterState(status);
    return 0;
}

QList<stJobState> TrdGetPrinterStatus::ParseJobListing(QIODevice &listing,
                                                       const QList<stJobState> &previous,
                                                       const std::function<void()> &cancel)
{
    QList<stJobState> seen;
    stJobState current;
    bool processing = false;
    while (!listing.atEnd()) {
        const QString line = QString::fromLatin1(listing.readLine());
        if (line.startsWith('\t')) {
            const QString detail = line.trimmed();
            if (detail.startsWith("Alerts:")) {
                if (detail.contains("none")) {
                    current.state = 0;
                } else if (detail.contains("job-printing")) {
                    current.state = 1;
                    seen.append(current);
                } else if (detail.contains("job-canceled-by-user")) {
                    current.state = 3;
                    for (const stJobState &job : previous) {
                        if (job.jobId == current.jobId && job.state == 1) {
                            WRITE_LOG("**************Cancel job");
                            cancel();
                            break;
                        }
                    }
                } else if (processing) {
                    current.state = 1;
                    seen.append(current);
                } else {
                    current.state = 2;
                }
            } else if (detail.startsWith("Status:") && detail.contains("Processing")) {
                processing = true;
            }
            continue;
        }
        const QStringList parts = line.trimmed().split(' ', Qt::SkipEmptyParts);
        if (parts.size() > 3) {
            current.jobId = parts.first();
            current.state = 4;
            processing = false;
        }
    }
    return seen;
}

void TrdGetPrinterStatus::CheckCancelByCUPS()
{
    const QString path = PrintTempFolder() + QString::asprintf("printjob_%d.tmp", index);
    const QString user = QFileInfo(QDir::homePath()).fileName();
    // The alert and status words are read in English, whatever the desktop's
    // language: a translated listing would hide every cancel.
    RunCommandToFileInCLocale("lpstat", {"-u", user, "-W", "all", "-l", "-o", info.name}, path);

    QList<stJobState> seen;
    QFile listing(path);
    if (listing.open(QIODevice::ReadOnly)) {
        seen = ParseJobListing(listing, jobs, [this] { CancelPrinterJob(info.port); });
        listing.close();
    }
    QFile::remove(path);
    for (int i = 0; i < seen.size(); ++i)
        WRITE_LOG("job[%d] status: %d", i, seen.at(i).state);
    jobs = seen;
}
