// Runs the built log viewer as a real process, its dialogs answered by the
// preloaded helper (autoclick.cpp) as VEXA_AUTOCLICK orders. For tests
// compiled with VEXA_LOGVIEWER and VEXA_AUTOCLICK.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

namespace viewerrun
{

// Result when the viewer had not ended within the time given.
constexpr int Hung = -2;

// The viewer's exit code (-1 for a crash, Hung when it had to be killed);
// its standard output goes to out.
inline int answered(const QString &order, QByteArray *out, int timeoutMs = 30000)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(VEXA_AUTOCLICK));
    environment.insert(QStringLiteral("VEXA_AUTOCLICK"), order);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QStringLiteral(VEXA_LOGVIEWER), QStringList());
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return Hung;
    }
    *out = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace viewerrun
