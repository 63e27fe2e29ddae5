/*
 * Keeps the shared printer table in step with the queues CUPS lists. SlotTaskStart drives it:
 * ListChanged compares a new listing with the table, and a difference leads to new workers,
 * removal of old dumps, a table swap under s_mutexPrinterTable and a rewritten list file. Init has
 * to supply the table before the loop starts. Workers reach their entries by index under the same
 * mutex, so the order of the table matters as much as its content. CheckNewPNP, AddPrinterViaURI
 * and GetNewName form a separate path that creates queues through lpadmin.
 */
#include "TrdDeviceManage.h"

#include "PrinterModelTable.h"
#include "PrinterTableLock.h"
#include "TrdGetPrinterStatus.h"
#include "UtilCommand.h"
#include "UtilLog.h"
#include "UtilOwnFolder.h"
#include "UtilPrintPaths.h"
#include "UtilQueueList.h"

#include <QDateTime>
#include <QMutexLocker>
#include <QSet>
#include <QSettings>
#include <QTextCodec>
#include <QThread>

#include <cstdio>
#include <unistd.h>

QMutex s_mutexPrinterTable;

namespace
{

constexpr int c_iPassWaitMs = 3000;
constexpr int c_iEmptyPassWaitMs = 1000;
// The service ends on the fourth pass in a row without a queue; the watchdog
// starts it again.
constexpr int c_iMaxEmptyPasses = 3;
constexpr char c_szMakerPrefix[] = "Vexa";

} // namespace

TrdDeviceManage::TrdDeviceManage(QObject *parent)
    : UtilThreadBase(parent), codec(QTextCodec::codecForName("utf-8"))
{
}

void TrdDeviceManage::Init(QList<stPrinterManager> *printerTable)
{
    table = printerTable;
}

// The loop calls this at the start of each pass, before the queue listing, so the time in the file
// tells when the last pass began, not when it ended.
void TrdDeviceManage::WriteHeartbeat()
{
    const UtilOwnFolder folder(PrintTempFolder());
    folder.WriteFile(
        "service.hb",
        QDateTime::currentDateTime().toString("[yyyy-MM-dd hh:mm:ss.zzz]").toLocal8Bit());
}

void TrdDeviceManage::SavePrinterInfo(QList<stPrinterInfo> list, bool changed)
{
    const UtilOwnFolder folder(PrintTempFolder());
    const QString name = "printerlist.ini";
    // An unchanged list is still written when IsOwnFile denies the name, so a deleted file comes
    // back on the next pass that gets here.
    if (!folder.IsOpen() || (!changed && folder.IsOwnFile(name)))
        return;
    // The INI writer goes by path and puts its new file in place with a
    // rename, following a link at the name: only our own file may be there.
    if (!folder.ClearForWriting(name))
        return;

    QSettings settings(folder.Path() + name, QSettings::IniFormat);
    // Has to come before the first value is set; without a codec QSettings writes characters
    // outside ASCII as escape sequences.
    settings.setIniCodec("utf-8");
    settings.beginGroup("Main");
    settings.setValue("Count", QString::number(list.size()));
    settings.endGroup();
    // Groups of a longer earlier list stay: readers go by Count.
    for (int i = 0; i < list.size(); ++i) {
        const stPrinterInfo &info = list.at(i);
        // Groups count from 0: with a Count of 2, printer_0 and printer_1 are valid.
        settings.beginGroup(QString::asprintf("printer_%d", i));
        settings.setValue("Name", info.name);
        settings.setValue("Model", info.model);
        settings.setValue("ConnectType", QString::number(info.connectType));
        settings.setValue("Port", info.port);
        settings.setValue("URI", info.uri);
        settings.endGroup();
    }
    settings.sync();
}

// Entries start with the initial state and no jobs, even for queues that were in the table before.
// After a swap an entry shows that initial state until its worker's next PutEntry.
QList<stPrinterManager> TrdDeviceManage::GetInitPrinterList(QList<stPrinterInfo> list)
{
    QList<stPrinterManager> fresh;
    fresh.reserve(list.size());
    for (const stPrinterInfo &info : list) {
        stPrinterManager entry;
        entry.info = info;
        entry.state = InitStPrinterState();
        fresh.append(entry);
    }
    return fresh;
}

stPrinterInfo TrdDeviceManage::InitStPrinterInfo()
{
    return stPrinterInfo();
}

stPrinterState TrdDeviceManage::InitStPrinterState()
{
    return stPrinterState();
}

QList<stPrinterInfo> TrdDeviceManage::GetPrinterInfo(bool onlyOwnModels)
{
    MakePathExist(PrintTempFolder());
    return ReadQueueList(onlyOwnModels, codec);
}

bool TrdDeviceManage::CheckDriverMatch(QString queueName, QString &model)
{
    return ::CheckDriverMatch(queueName, model);
}

// Tries base, then base-2, base-3 and so on against the listed queues of all models, ignoring case
// as CUPS does for queue names. With "Vexa-QX410" and "vexa-qx410-2" present, the base
// "Vexa-QX410" gives "Vexa-QX410-3".
QString TrdDeviceManage::GetNewName(QString base)
{
    const QList<stPrinterInfo> queues = GetPrinterInfo(false);
    auto taken = [&queues](const QString &name) {
        for (const stPrinterInfo &queue : queues) {
            if (queue.name.compare(name, Qt::CaseInsensitive) == 0)
                return true;
        }
        return false;
    };
    QString name = base;
    for (int suffix = 2; taken(name); ++suffix)
        name = base + "-" + QString::number(suffix);
    return name;
}

void TrdDeviceManage::AddPrinterViaURI(QString uri)
{
    const QString prefix = QString("usb://") + c_szMakerPrefix + "/";
    QString code = uri.mid(prefix.size());
    const int serial = code.indexOf("?serial", 0, Qt::CaseInsensitive);
    if (serial >= 0)
        code.truncate(serial);
    const QString ppdFile = PpdFileForModelCode(code);
    if (ppdFile.isEmpty()) {
        WRITE_LOG("not found model : %s", code.toLocal8Bit().constData());
        return;
    }
    const QString name = GetNewName(QString(c_szMakerPrefix) + "-" + code);
    // "-E" has to follow "-p": there it enables the queue and lets it accept jobs, while ahead of
    // it lpadmin takes it as a request for encryption.
    RunCommand("lpadmin",
               {"-p", name, "-E", "-v", uri, "-m", QString(c_szMakerPrefix) + "/" + ppdFile});
}

// Compares device URIs with the caller's list, which is not read again here. A queue left out of
// that list counts as absent, and its device gets a second queue.
void TrdDeviceManage::CheckNewPNP(QList<stPrinterInfo> queues)
{
    MakePathExist(PrintTempFolder());
    QByteArray devices;
    RunCommandOutput("lpinfo", {"--include-schemes", "usb", "-v"}, devices);

    const QString prefix = QString("usb://") + c_szMakerPrefix + "/";
    for (const QByteArray &line : devices.split('\n')) {
        const QStringList parts = QString::fromUtf8(line).split(' ', Qt::SkipEmptyParts);
        if (parts.size() < 2)
            continue;
        const QString uri = parts.at(1).trimmed();
        if (!uri.startsWith(prefix, Qt::CaseInsensitive))
            continue;
        bool known = false;
        for (const stPrinterInfo &queue : queues)
            known = known || queue.uri.compare(uri, Qt::CaseInsensitive) == 0;
        if (!known)
            AddPrinterViaURI(uri);
    }
}

// Compares position by position, so two queues that trade places count as a change; workers find
// their queue by index and depend on this. The lock is needed because PutEntry writes entries from
// the workers' threads.
bool TrdDeviceManage::ListChanged(const QList<stPrinterInfo> &current)
{
    QMutexLocker locker(&s_mutexPrinterTable);
    if (current.size() != table->size())
        return true;
    for (int i = 0; i < current.size(); ++i) {
        const stPrinterInfo &known = table->at(i).info;
        // Model, connection type and URI do not count.
        if (current.at(i).name != known.name || current.at(i).port != known.port)
            return true;
    }
    return false;
}

void TrdDeviceManage::StartNewWorkers(int count)
{
    // A worker stays with its index for good: one whose index lies beyond a
    // shrunken list waits until the index is valid again.
    bool created = false;
    // Only indexes without a worker get one: with two workers and a count of 4, indexes 2 and 3
    // are added; with a count of 1 nothing happens.
    for (int index = workers.size(); index < count; ++index) {
        auto *worker = new TrdGetPrinterStatus();
        auto *thread = new QThread();
        worker->moveToThread(thread);
        thread->start(QThread::InheritPriority);
        // Runs directly on the manager's thread, which is fine only because the worker's loop
        // cannot begin before the start signal below.
        worker->Init(index, table);
        connect(this, &TrdDeviceManage::SgnStatusThreadStart, worker,
                &TrdGetPrinterStatus::SlotTaskStart);
        connect(this, &TrdDeviceManage::SgnThreadQuit, worker,
                &TrdGetPrinterStatus::SlotThreadQuit);
        workers.append(worker);
        threads.append(thread);
        created = true;
    }
    if (created)
        emit SgnStatusThreadStart(); // running workers ignore it
}

void TrdDeviceManage::RemoveStaleDumps(const QList<stPrinterInfo> &current)
{
    // Only in our own folder: never through a link to another.
    const UtilOwnFolder folder(PrintTempFolder(), false);
    if (!folder.IsOpen())
        return;
    // These names must match TrdGetPrinterStatus::DumpName; otherwise the dumps of current queues
    // would be deleted.
    QSet<QString> kept;
    for (const stPrinterInfo &info : current)
        kept.insert(info.name + ".dat");
    for (const QString &dump : folder.RegularFiles(".dat")) {
        if (!kept.contains(dump))
            folder.Remove(dump);
    }
}

void TrdDeviceManage::SlotTaskStart()
{
    if (started)
        return;
    started = true;

    bool firstPass = true;
    int emptyPasses = 0;
    for (;;) {
        WRITE_LOG("get printer list");
        WriteHeartbeat();
        const QList<stPrinterInfo> current = GetPrinterInfo(true);
        const int count = current.size();
        WRITE_LOG("printer num:%d", count);

        bool changed = false;
        if (count == 0) {
            ++emptyPasses;
            if (!firstPass) {
                // Passes 1 to 3 without a queue go on and the fourth ends the process. An empty
                // first pass counts as number 1, though it takes the longer wait below.
                if (emptyPasses > c_iMaxEmptyPasses) {
                    // _exit does not flush stdio buffers, so pending output has to go out here.
                    std::fflush(nullptr);
                    // At once: the workers' threads are still running.
                    ::_exit(0);
                }
                if (WaitForSleep(c_iEmptyPassWaitMs))
                    return;
                // Skips the comparison and the save: the table and printerlist.ini keep the last
                // list, and if the same queues return they count as unchanged.
                continue;
            }
            // The first pass publishes the empty list like an unchanged one.
        } else {
            emptyPasses = 0;
            changed = ListChanged(current);
        }

        if (changed) {
            // New workers may run before the swap below. TakeEntry then refuses an index beyond
            // the old table, and they wait and try again.
            StartNewWorkers(count);
            RemoveStaleDumps(current);
            QList<stPrinterManager> fresh = GetInitPrinterList(current);
            {
                QMutexLocker locker(&s_mutexPrinterTable);
                // Only the exchange happens under the lock; the old entries, now in fresh, are
                // destroyed after it is released.
                table->swap(fresh);
            }
            SavePrinterInfo(current, true);
        } else {
            // On the first pass this writes even an unchanged list, so a file left by an earlier
            // run is replaced, with a Count of 0 if there are no queues.
            SavePrinterInfo(current, firstPass);
        }
        if (WaitForSleep(c_iPassWaitMs))
            return;
        firstPass = false;
    }
}

// Only sets the flag; the loop ends at a wait, so a pass under way is finished first.
void TrdDeviceManage::SlotThreadQuit()
{
    quit = true;
}
