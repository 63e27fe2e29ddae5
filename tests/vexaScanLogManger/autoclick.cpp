// Preloaded into the log viewer and the scan application by their tests,
// answering them the way a user would. Driven by VEXA_AUTOCLICK:
// - "cancel" presses the log-in dialog's cancel button;
// - "login:USER:PASSWORD" fills the dialog and presses login, then prints the
//   log window's title and row count ("TITLE: rows N") and presses its close
//   button; with ":clear" added it presses "clear list" first;
// - "idle" prints "ready" once the log-in dialog, or the scan application's
//   main page with a scanner, is shown, and then leaves the program alone;
// - "scan" waits for the scan application's main page with a scanner, scans
//   one page at 75 dpi for PNG, prints "image page: pages N", presses Save
//   and closes the window once it is back on the main page;
// - "save:TYPE:FOLDER:NAME[:GATE[:RESOLUTION]]" does the same with the
//   type, output folder, name and resolution (an index into the list) given,
//   pressing Save only once the file GATE exists (a multi-page type's
//   question whether to scan on is answered "finish"); a
//   save box's detail follows on a line "detail: TEXT", and when the window
//   stays on the image page after it, "image page kept: pages N" is printed
//   and the program left alone;
// - "quit" closes the scan application once its main page has a scanner.
// A message box has its text printed ("box: TEXT") and is answered with its
// first button.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QTableWidget>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace
{

bool boxSeen = false;

QWidget *visibleWindow(const char *name)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->objectName() == QLatin1String(name))
            return widget;
    }
    return nullptr;
}

void press(QWidget *window, const char *button)
{
    if (auto *b = window->findChild<QAbstractButton *>(QLatin1String(button)))
        b->click();
}

void say(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

bool shown(QWidget *window, const char *name)
{
    const QWidget *widget = window->findChild<QWidget *>(QLatin1String(name));
    return widget && widget->isVisible();
}

// The scan application's main page with a scanner chosen and nothing over it.
bool mainPageReady(QWidget *window)
{
    const auto *scanners = window->findChild<QComboBox *>(QStringLiteral("cbx_scanners"));
    return scanners && scanners->count() > 0 && !shown(window, "cover_widget") &&
           shown(window, "widget_mainFrame");
}

int pageCount(QWidget *window)
{
    int pages = 0;
    for (const QWidget *child : window->findChildren<QWidget *>())
        pages += child->inherits("PreviewWidget");
    return pages;
}

// The scan application's "scan" and "save" orders, one step at a time.
void scanTick(QWidget *window, const QStringList &order)
{
    static int step = 0;
    const bool named = order.value(0) == QLatin1String("save");
    switch (step) {
    case 0: {
        if (!mainPageReady(window))
            return;
        auto *resolution = window->findChild<QComboBox *>(QStringLiteral("cbx_resolution"));
        auto *type = window->findChild<QComboBox *>(QStringLiteral("cbx_saveType"));
        resolution->setCurrentIndex(order.value(5).toInt());
        type->setCurrentIndex(type->findText(named ? order.value(1) : QStringLiteral("PNG")));
        if (named) {
            window->findChild<QLineEdit *>(QStringLiteral("txt_saveFilePath"))
                ->setText(order.value(2));
            window->findChild<QLineEdit *>(QStringLiteral("txt_saveFlieName"))
                ->setText(order.value(3));
        }
        step = 1;
        // Pressed from its own call: a box it opens is answered by later
        // ticks, which this one would hold up.
        QTimer::singleShot(0, window, [window] { press(window, "pb_scan"); });
        return;
    }
    case 1: {
        // A multi-page type (TIF, PDF, OFD) ends the job with the question
        // whether to scan on; "finish" leads to the image page.
        if (shown(window, "cover_widget") && shown(window, "pb_coverLeft")) {
            QTimer::singleShot(0, window, [window] { press(window, "pb_coverRight_2"); });
            return;
        }
        if (!shown(window, "widget_imageProcess") || shown(window, "cover_widget"))
            return;
        static bool told = false;
        if (!told)
            say(QStringLiteral("image page: pages %1").arg(pageCount(window)));
        told = true;
        if (!order.value(4).isEmpty() && !QFile::exists(order.value(4)))
            return;
        step = 2;
        QTimer::singleShot(0, window, [window] { press(window, "btn_widget_imageprocess_save"); });
        return;
    }
    case 2:
        if (named && boxSeen && shown(window, "widget_imageProcess") &&
            !shown(window, "cover_widget")) {
            step = 3;
            say(QStringLiteral("image page kept: pages %1").arg(pageCount(window)));
            return;
        }
        if (!shown(window, "widget_mainFrame"))
            return;
        step = 3;
        window->close();
        return;
    default:
        return;
    }
}

void tick()
{
    const QStringList order = QString::fromLocal8Bit(qgetenv("VEXA_AUTOCLICK")).split(':');
    if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
        if (box->isVisible() && !box->buttons().isEmpty()) {
            say(QStringLiteral("box: ") + box->text());
            if (order.value(0) == QLatin1String("save") && !box->informativeText().isEmpty())
                say(QStringLiteral("detail: ") + box->informativeText());
            boxSeen = true;
            box->buttons().first()->click();
        }
        return;
    }
    if (order.value(0) == QLatin1String("quit")) {
        QWidget *window = visibleWindow("MainWindow");
        if (window && mainPageReady(window))
            window->close();
        return;
    }
    if (order.value(0) == QLatin1String("idle")) {
        static bool ready = false;
        QWidget *window = visibleWindow("MainWindow");
        if (!ready && (visibleWindow("LoginDialog") || (window && mainPageReady(window)))) {
            ready = true;
            say(QStringLiteral("ready"));
        }
        return;
    }
    if (order.value(0) == QLatin1String("scan") || order.value(0) == QLatin1String("save")) {
        if (QWidget *window = visibleWindow("MainWindow"))
            scanTick(window, order);
        return;
    }
    if (QWidget *dialog = visibleWindow("LoginDialog")) {
        if (order.value(0) == QLatin1String("login")) {
            dialog->findChild<QLineEdit *>(QStringLiteral("txt_userName"))->setText(order.value(1));
            dialog->findChild<QLineEdit *>(QStringLiteral("txt_password"))->setText(order.value(2));
            press(dialog, "login");
        } else if (order.value(0) == QLatin1String("cancel")) {
            press(dialog, "cancel");
        }
        return;
    }
    if (QWidget *window = visibleWindow("MainWindow")) {
        static bool cleared = false;
        if (order.value(3) == QLatin1String("clear") && !cleared) {
            cleared = true;
            // Pressed from its own call: the box it opens is answered by
            // later ticks, which this one would hold up.
            QTimer::singleShot(0, window, [window] { press(window, "btn_clear"); });
            return;
        }
        const auto *table = window->findChild<QTableWidget *>(QStringLiteral("showTable"));
        std::printf("%s: rows %d\n", window->windowTitle().toUtf8().constData(),
                    table ? table->rowCount() : -1);
        std::fflush(stdout);
        press(window, "btn_close");
    }
}

void startClicking()
{
    if (qEnvironmentVariableIsEmpty("VEXA_AUTOCLICK"))
        return;
    auto *timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, tick);
    timer->start(50);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startClicking)
