// One run of the real VexaPrintService binary with its temporary folder
// (TMPDIR) in a folder of the test's own, and what it leaves there.
#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>

namespace printtest
{

struct PrinterListEntry {
    QString name, model, connectType, port, uri;
};

class ServiceRun
{
public:
    // environment: changes as for runTool ("VAR=value", "VAR=" removes).
    explicit ServiceRun(const QStringList &environment = {});
    ~ServiceRun();

    bool start();
    // Waits for the process to end by itself; false on timeout.
    bool waitForExit(int timeoutMs);
    bool running();
    int exitCode() const { return process.exitCode(); }
    QProcess::ExitStatus exitStatus() const { return process.exitStatus(); }
    qint64 pid() const { return process.processId(); }
    // Milliseconds since start.
    qint64 elapsed() const { return clock.elapsed(); }

    QString tempFolder() const; // the print-side Temp folder, ending in "/"
    QString listFile() const { return tempFolder() + "printerlist.ini"; }

    // Waits until the heartbeat has been rewritten count more times; false on
    // timeout. Each new heartbeat marks the start of a pass.
    bool waitForPasses(int count, int timeoutMs);
    // Start times of the passes seen so far, as the heartbeats give them
    // (ms since the epoch). Watched every 20 ms while the test waits.
    const QList<qint64> &passTimes() const { return passes; }

    // Counts from now on the times a file is read to its end and closed by
    // anyone; for an installed PPD, each marks the end of a pass's queue
    // listing and PPD match.
    bool watchReads(const QString &path);
    // Waits until the watched file was read count more times; false on timeout.
    bool waitForReads(int count, int timeoutMs);

    // "Count" of printerlist.ini, -1 when the file is missing.
    int listedCount() const;
    // Group printer_<index> of printerlist.ini.
    PrinterListEntry listed(int index) const;
    QDateTime listModified() const;

    // Threads of the service named "QThread": its status workers. A new
    // thread takes that name once it first runs, seconds later on a loaded
    // machine: wait for the figure.
    int workerThreads() const;

private:
    void poll();

    QTemporaryDir dir;
    QStringList environment;
    QProcess process;
    QElapsedTimer clock;
    QTimer watch;
    QByteArray lastHeartbeat;
    QList<qint64> passes;
    int inotify = -1; // reads of a watched file
    int reads = 0;
};

} // namespace printtest
