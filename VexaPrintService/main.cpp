// The printer status service: publishes the CUPS queues of the supported
// printer models in printerlist.ini with a heartbeat in service.hb, one
// process per machine. No options; the watchdog restarts it.
#include "PrinterRecords.h"
#include "TrdDeviceManage.h"
#include "UtilLog.h"
#include "UtilPrintPaths.h"
#include "UtilProcessList.h"

#include <QCoreApplication>

extern const char c_szLogFilePrefix[] = "log_srv";

namespace
{

// True when another process of the service runs (this one is in the list too):
// one of this program, run by the same user (root). Any user can start a
// program of the same name; stepping aside for it would keep the service down.
bool CheckIsRunning()
{
    MakePathExist(PrintTempFolder());
    return FindOwnProcesses(ProcessNameOf(QCoreApplication::applicationName()), OwnExecutable())
               .size() > 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (CheckIsRunning())
        return 0;
    WRITE_LOG("Start service, enable log");

    // Never freed: the workers use it until the process ends with them running.
    auto *table = new QList<stPrinterManager>;
    TrdDeviceManage manager;
    manager.Init(table);
    manager.SlotTaskStart();
    return app.exec();
}
