// Entry point of the scan-log viewer: one copy per user, the CJK font, the
// Chinese texts, a log-in, then the log table.
#include "appfont.h"
#include "logindialog.h"
#include "mainwindow.h"
#include "singleinstance.h"

#include <QApplication>
#include <QTranslator>

#include <memory>

int main(int argc, char *argv[])
{
    if (already_running(userPidFile("/var/vexa/vexaLogDaemon.pid").c_str()))
        return 0;

    QApplication app(argc, argv);
    QFont font;
    GetAppFont(font, QStringLiteral(":/setting/SIMHEI.TTF"), false);
    QApplication::setFont(font);

    // The viewer shows its Chinese texts whatever the system language.
    QTranslator texts;
    texts.load(QStringLiteral(":/setting/ui.qm"));
    QApplication::installTranslator(&texts);

    auto dialog = std::make_unique<LoginDialog>();
    auto window = std::make_unique<MainWindow>();
    int result = 0;
    if (dialog->exec() == QDialog::Accepted) {
        window->show();
        result = QApplication::exec();
    }
    window.reset();
    dialog.reset();
    return result;
}
