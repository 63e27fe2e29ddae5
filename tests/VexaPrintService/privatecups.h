// A private CUPS server for the print-side tests, inside an isolated test
// (vexatest::isolate): fresh tmpfs over CUPS's folders, the machine's
// configuration with Browsing off, no queues, cupsd started and stopped by
// the test. Also minimal PPD files of our own.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace printtest
{

// A minimal PPD that CUPS accepts, whose model line reads
// `*ModelName: "<modelName>"`.
QByteArray minimalPpd(const QString &modelName);

// Runs a tool without a shell with the given environment changes (an empty
// value removes the variable). Returns its exit code, -1 when it could not
// run; output and error go to the strings when given.
int runTool(const QString &program, const QStringList &arguments,
            const QStringList &environment = {}, QByteArray *out = nullptr,
            QByteArray *err = nullptr, int timeoutMs = 30000);

// Process environment with the changes of runTool applied.
QProcessEnvironment environmentWith(const QStringList &changes);

class PrivateCups
{
public:
    PrivateCups() = default;
    PrivateCups(const PrivateCups &) = delete;
    PrivateCups &operator=(const PrivateCups &) = delete;
    ~PrivateCups();

    // Before start: cupsd logs every request it serves, so that a test can
    // count them (requestCount).
    void setLogEveryRequest(bool on) { logEveryRequest = on; }

    // Mounts, configures and starts cupsd; false with error() set on failure.
    bool start();
    void stop();
    // Stops cupsd and starts it again on the same queues, jobs and logs.
    bool restart();
    bool running() const;
    qint64 pid() const { return cupsd.processId(); }

    // Requests of an IPP operation ("Get-Jobs") that cupsd has answered so
    // far, from its access log; needs setLogEveryRequest(true).
    int requestCount(const QString &operation) const;

    // lpadmin -p name -E -v uri -P <our PPD naming modelName>.
    bool addQueue(const QString &name, const QString &uri, const QString &modelName);
    bool setUri(const QString &name, const QString &uri);
    bool setModel(const QString &name, const QString &modelName);
    bool removeQueue(const QString &name);
    // Queue names in the order `lpstat -v` (LANG=C) prints them.
    QStringList listedNames();

    QString error() const { return lastError; }

private:
    bool lpadmin(const QStringList &arguments);
    bool launch();
    bool waitUntilRunning(int timeoutMs);

    QProcess cupsd;
    QString lastError;
    int ppdCount = 0;
    bool logEveryRequest = false;
};

} // namespace printtest
