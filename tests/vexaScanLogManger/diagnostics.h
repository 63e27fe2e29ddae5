// Collects the diagnostic lines (qDebug) written while it lives; Qt's own
// warnings go on to the test's output.
#pragma once

#include <QStringList>
#include <QtGlobal>

// Installs a Qt message handler for the lifetime of the object, keeps debug messages in order of
// arrival and passes other types to the handler found at construction. The handler is a static
// function, so its list and fallback are static too: a second live instance would empty what the
// first had collected.
class Diagnostics
{
public:
    Diagnostics()
    {
        lines().clear();
        previous = qInstallMessageHandler(collect);
        previousHandler() = previous;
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
    static void collect(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type == QtDebugMsg)
            lines() << message;
        else if (previousHandler())
            previousHandler()(type, context, message);
    }
    static QtMessageHandler &previousHandler()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }

    QtMessageHandler previous;
};
