// Collects the diagnostic lines (qDebug and friends) written while it lives.
#pragma once

#include <QStringList>
#include <QtGlobal>

class Diagnostics
{
public:
    Diagnostics()
    {
        lines().clear();
        previous = qInstallMessageHandler(collect);
    }
    ~Diagnostics() { qInstallMessageHandler(previous); }

    QStringList taken() const { return lines(); }
    int count(const QString &line) const { return lines().count(line); }

private:
    static QStringList &lines()
    {
        static QStringList all;
        return all;
    }
    static void collect(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        lines() << message;
    }

    QtMessageHandler previous;
};
