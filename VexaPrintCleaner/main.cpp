// Deletes every CUPS queue whose installed PPD names a supported printer
// model, on USB or network-socket devices, and ends. No options, no output;
// the exit status is always 0.
#include "PrinterRecords.h"
#include "UtilCommand.h"
#include "UtilLog.h"
#include "UtilPrintPaths.h"
#include "UtilQueueList.h"

#include <QCoreApplication>

extern const char c_szLogFilePrefix[] = "log_un";

namespace
{

QList<stPrinterInfo> GetPrinterInfo(bool onlyOwnModels)
{
    MakePathExist(PrintTempFolder());
    return ReadQueueList(onlyOwnModels);
}

// One failed deletion does not stop the others; lpadmin's results are not
// looked at.
void DeletePrinter()
{
    for (const stPrinterInfo &queue : GetPrinterInfo(true))
        RunCommand("lpadmin", {"-x", queue.name});
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    DeletePrinter();
    return 0;
}
