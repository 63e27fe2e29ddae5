/*
 * Gives worker objects a sleep that can be cut short, by checking the quit flag between slices.
 */
#include "UtilThreadBase.h"

#include "UtilPrintPaths.h"

#include <QThread>

namespace
{
constexpr int c_iSleepSliceMs = 500;
}

UtilThreadBase::UtilThreadBase(QObject *parent) : QObject(parent) {}

bool UtilThreadBase::WaitForSleep(int ms)
{
    // 1200 ms makes two full slices and a rest of 200 ms.
    for (int slice = 0; slice < ms / c_iSleepSliceMs; ++slice) {
        if (quit)
            return true;
        QThread::msleep(c_iSleepSliceMs);
    }
    const int rest = ms % c_iSleepSliceMs;
    if (rest > 0) {
        if (quit)
            return true;
        QThread::msleep(rest);
    }
    return quit;
}

bool UtilThreadBase::MakePathExist(const QString &path)
{
    // Without the leading :: this would call itself.
    return ::MakePathExist(path);
}
