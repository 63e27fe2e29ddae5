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
#include <QFileDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>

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

// Answers every message box that opens with its default or first button
// (or with `answer` when the box has that button) and keeps what it said.
class BoxAnswerer : public QObject
{
public:
    struct Box {
        QString title;
        QString text;
        QString informative;
        bool question = false; // offers Yes and No
    };

    BoxAnswerer()
    {
        connect(&timer, &QTimer::timeout, this, [this] { answer(); });
        timer.start(10);
    }

    QList<Box> boxes;
    QMessageBox::StandardButton choice = QMessageBox::NoButton;

private:
    void answer()
    {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        boxes.append({box->windowTitle(), box->text(), box->informativeText(),
                      box->button(QMessageBox::Yes) && box->button(QMessageBox::No)});
        QAbstractButton *button = box->button(choice);
        if (!button)
            button = box->defaultButton();
        if (!button && !box->buttons().isEmpty())
            button = box->buttons().first();
        if (button)
            button->click();
        else
            box->reject();
    }

    QTimer timer;
};

// Polls for modal windows until act takes one (returns true); runs inside
// the modal window's own event loop.
inline void onNextModal(std::function<bool(QWidget *)> act)
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        timer->stop();
        if (act(modal))
            timer->deleteLater();
        else
            timer->start();
    });
    timer->start();
}

// Answers the next save dialog with the name (an empty name cancels it) and
// notes the name it proposed. When the dialog itself asks whether to replace
// an existing file, the answer is Yes.
inline void answerSaveDialog(const QString &name, QString *proposed)
{
    onNextModal([name, proposed](QWidget *modal) {
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (!dialog)
            return false;
        const QStringList chosen = dialog->selectedFiles();
        *proposed = chosen.isEmpty() ? QString() : chosen.first();
        if (name.isEmpty()) {
            dialog->reject();
            return true;
        }
        if (QFile::exists(name) && !dialog->testOption(QFileDialog::DontConfirmOverwrite))
            onNextModal([](QWidget *question) {
                auto *box = qobject_cast<QMessageBox *>(question);
                QAbstractButton *yes = box ? box->button(QMessageBox::Yes) : nullptr;
                if (!yes)
                    return false;
                yes->click();
                return true;
            });
        // Typed as a user would: the whole path into the name field.
        auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (!field)
            return false;
        field->setText(name);
        QMetaObject::invokeMethod(dialog, "accept");
        return true;
    });
}

const QString ScanLog = QStringLiteral("/var/vexa/scanAppLog.log");

// The scan log's records, one object per line.
inline QList<QJsonObject> scanLogLines()
{
    QList<QJsonObject> lines;
    for (const QByteArray &line : readFile(ScanLog).split('\n'))
        if (!line.isEmpty())
            lines << QJsonDocument::fromJson(line).object();
    return lines;
}

} // namespace mwfixture
