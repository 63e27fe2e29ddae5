#include "UtilCommand.h"

#include <QProcess>

namespace
{

bool RunWithOutput(const QString &program, const QStringList &arguments, const QString &outputFile,
                   int timeoutMs)
{
    QProcess process;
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

bool RunCommand(const QString &program, const QStringList &arguments, int timeoutMs)
{
    return RunWithOutput(program, arguments, QProcess::nullDevice(), timeoutMs);
}
