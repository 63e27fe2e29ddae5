// Keeps the printer status service running: restarts it when its process is
// gone or its heartbeat is stale, and about once an hour in any case. No
// options; runs until it is killed.
#include "UtilLog.h"
#include "UtilWatchdog.h"

#include <QCoreApplication>

extern const char c_szLogFilePrefix[] = "log_wd";

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    WRITE_LOG("Start watchdog, enable log");
    StartTask();
}
