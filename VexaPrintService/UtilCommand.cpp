/*
 * Runs one outside tool through QProcess and blocks the calling thread until it ends or is killed.
 * Both public functions go through Run, where a null output pointer means that standard output is
 * discarded. No state is kept between calls.
 */
#include "UtilCommand.h"

#include <QProcess>

namespace
{

bool Run(const QString &program, const QStringList &arguments, QByteArray *output, bool english,
         int timeoutMs)
{
    QProcess process;
    if (english) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // gettext looks at LANGUAGE before the locale's own language, so a value left here could
        // still bring translated words.
        environment.remove("LANGUAGE");
        // English words, and UTF-8 kept for queue names that are not ASCII.
        environment.insert("LC_ALL", "C.UTF-8");
        process.setProcessEnvironment(environment);
    }
    process.setStandardInputFile(QProcess::nullDevice());
    if (!output)
        process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments, QIODevice::ReadOnly);
    // Start and finish each get the full timeout, so a call can take up to about twice timeoutMs.
    if (!process.waitForStarted(timeoutMs))
        return false;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        // Collects the killed process before the QProcess object is destroyed.
        process.waitForFinished(-1);
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit;
}

} // namespace

bool RunCommandOutput(const QString &program, const QStringList &arguments, QByteArray &output,
                      bool english, int timeoutMs)
{
    output.clear();
    return Run(program, arguments, &output, english, timeoutMs);
}

bool RunCommand(const QString &program, const QStringList &arguments, int timeoutMs)
{
    return Run(program, arguments, nullptr, false, timeoutMs);
}
