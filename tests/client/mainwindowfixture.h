// What the main window's tests share: the simulated backend at the fixed
// path, its configuration, the printer-list file that starts discovery, a
// poller tick on demand and an answerer for the window's message boxes.
// Only for tests that isolate themselves (VEXA_ISOLATED_TEST_MAIN).
#pragma once

#include "mainwindow.h"
#include "vexatest.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <utime.h>

namespace mwfixture
{

const QString Backend = QStringLiteral("/usr/local/vexa/lib/sane-vexa.so");
const QString PrinterList = QStringLiteral("/tmp/.vexa/VezerIdavaraDevidu/Temp/printerlist.ini");
const QString SettingsFile = QStringLiteral("/var/vexa/scanApp.conf");
const QString SimConfig = QStringLiteral("/tmp/sim-sane.conf");
const QString SimTrace = QStringLiteral("/tmp/sim-sane.trace");

inline bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The backend at the fixed path on a private /usr/local, configured from
// SimConfig and tracing into SimTrace.
inline bool installBackend()
{
    if (!vexatest::mountTmpfs(QStringLiteral("/usr/local")))
        return false;
    QDir().mkpath(QFileInfo(Backend).path());
    qputenv("VEXA_SANE_SIM_CONFIG", QFile::encodeName(SimConfig));
    return QFile::copy(QStringLiteral(VEXA_SIM_SANE), Backend);
}

// Scanners one per line as "device = NAME, feeder|flatbed".
inline bool configureScanners(const QByteArray &deviceLines, const QByteArray &more = {})
{
    return writeFile(SimConfig, deviceLines + more + "trace = " + SimTrace.toUtf8() + "\n");
}

inline int traceCount(const QByteArray &call)
{
    int count = 0;
    for (const QByteArray &line : readFile(SimTrace).split('\n'))
        count += line.startsWith(call);
    return count;
}

// A modification time for the printer list; each test step picks its own,
// so no step waits for the clock to move on.
constexpr time_t ListTime = 1700000000;

// Writes the printer list when missing and gives it the modification time.
inline bool touchPrinterList(time_t when)
{
    if (!QFile::exists(PrinterList) && !writeFile(PrinterList, "[printers]\n"))
        return false;
    const struct utimbuf times = {when, when};
    return utime(QFile::encodeName(PrinterList).constData(), &times) == 0;
}

// One poller tick on the poller thread, now; the calls it sends to the GUI
// thread stay queued, as when the user acts before the GUI thread gets to
// them.
inline void tickWithoutDelivery(MainWindow *window)
{
    QMetaObject::invokeMethod(
        window->pollTimer, [window] { window->onTimer(); }, Qt::BlockingQueuedConnection);
}

// One poller tick, and the queued calls it sent to the GUI thread handled.
inline void tick(MainWindow *window)
{
    tickWithoutDelivery(window);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Answers every message box that opens with its default or first button and
// keeps its title and text.
class BoxAnswerer : public QObject
{
public:
    struct Box {
        QString title;
        QString text;
    };

    BoxAnswerer()
    {
        connect(&timer, &QTimer::timeout, this, [this] { answer(); });
        timer.start(10);
    }

    QList<Box> boxes;

private:
    void answer()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        boxes.append({box->windowTitle(), box->text()});
        QAbstractButton *button = box->defaultButton();
        if (!button && !box->buttons().isEmpty())
            button = box->buttons().first();
        if (button)
            button->click();
        else
            box->reject();
    }

    QTimer timer;
};

} // namespace mwfixture
