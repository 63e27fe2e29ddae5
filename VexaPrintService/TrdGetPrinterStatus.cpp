#include "TrdGetPrinterStatus.h"

#include "PrinterTableLock.h"
#include "UtilLog.h"

#include <QMutexLocker>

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
        // Take a copy of this index's entry; wait while the list is shorter.
        for (;;) {
            {
                QMutexLocker locker(&s_mutexPrinterTable);
                if (index >= 0 && index < table->size()) {
                    const stPrinterManager &entry = table->at(index);
                    info = entry.info;
                    state = entry.state;
                    jobs = entry.jobs;
                    break;
                }
            }
            if (WaitForSleep(c_iIndexWaitMs))
                return;
        }
        WRITE_LOG("try to connect %s", info.name.toLocal8Bit().constData());

        // The status request and the job watch of each round come here.
        for (int round = 0; round < c_iWatchRounds; ++round)
            WaitForSleep(c_iWatchWaitMs);

        // Write back unless the manager replaced the table meanwhile.
        QMutexLocker locker(&s_mutexPrinterTable);
        if (index < table->size() && table->at(index).info.name == info.name) {
            stPrinterManager &entry = (*table)[index];
            entry.info = info;
            entry.state = state;
            entry.jobs = jobs;
        }
    }
}

void TrdGetPrinterStatus::SlotThreadQuit()
{
    quit = true;
}
