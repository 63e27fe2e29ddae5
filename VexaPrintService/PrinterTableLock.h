// The one lock of the printer table shared by the device manager and the
// status workers. Hold it only to read, replace or copy table entries; run no
// command, file or USB operation under it.
#pragma once

#include <QMutex>

extern QMutex s_mutexPrinterTable;
