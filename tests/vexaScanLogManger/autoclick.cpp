// Preloaded into the log viewer by its tests. Driven by VEXA_AUTOCLICK:
// "cancel" presses the log-in dialog's cancel button; "login:USER:PASSWORD"
// fills the dialog and presses login, then prints the log window's title and
// row count ("TITLE: rows N") and presses its close button; with ":clear"
// added it presses "clear list" first. A message box has its text printed
// ("box: TEXT") and is answered with its first button.
#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTableWidget>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace
{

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

void tick()
{
    const QStringList order = QString::fromLocal8Bit(qgetenv("VEXA_AUTOCLICK")).split(':');
    if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
        if (box->isVisible() && !box->buttons().isEmpty()) {
            std::printf("box: %s\n", box->text().toUtf8().constData());
            std::fflush(stdout);
            box->buttons().first()->click();
        }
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
