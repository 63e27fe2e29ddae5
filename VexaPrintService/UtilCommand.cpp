#include "UtilCommand.h"

#include <QProcess>

namespace
{

bool RunWithOutput(const QString &program, const QStringList &arguments, const QString &outputFile,
                   int timeoutMs, bool cLocale = false)
{
    QProcess process;
    if (cLocale) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("LANGUAGE");
        // English words, and UTF-8 kept for queue names that are not ASCII.
        environment.insert("LC_ALL", "C.UTF-8");
        process.setProcessEnvironment(environment);
    }
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(outputFile, QIODevice::Truncate);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted(timeoutMs))
        return false;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(-1);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit;
}

} // namespace

bool RunCommandToFile(const QString &program, const QStringList &arguments,
                      const QString &outputFile, int timeoutMs)
{
    return RunWithOutput(program, arguments, outputFile, timeoutMs);
}

bool RunCommandToFileInCLocale(const QString &program, const QStringList &arguments,
                               const QString &outputFile, int timeoutMs)
{
    return RunWithOutput(program, arguments, outputFile, timeoutMs, true);
}

bool RunCommand(const QString &program, const QStringList &arguments, int timeoutMs)
{
    return RunWithOutput(program, arguments, QProcess::nullDevice(), timeoutMs);
}
