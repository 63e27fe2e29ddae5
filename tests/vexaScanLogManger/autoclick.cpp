// Preloaded into the log viewer by its start-up test. Driven by
// VEXA_AUTOCLICK: "cancel" presses the log-in dialog's cancel button;
// "login:USER:PASSWORD" fills the dialog and presses login, then prints the
// log window's title and row count ("TITLE: rows N") and presses its close
// button.
#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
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
