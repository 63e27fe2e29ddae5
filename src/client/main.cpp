// Entry point of the scan application: one copy per user, the CJK font,
// the window icon, Chinese texts on Chinese systems, the window and the
// application style sheet.
#include "appstartup.h"
#include "appstylesheet.h"
#include "mainwindow.h"
#include "singleinstance.h"

#include <QApplication>
#include <QTranslator>

#include <memory>

int main(int argc, char *argv[])
{
    if (already_running(userPidFile("/var/vexa/mydaemon.pid").c_str()))
        return 0;

    QApplication app(argc, argv);
    QTranslator programTexts;
    QTranslator qtTexts;
    setUpApplication(programTexts, qtTexts);

    // Built after the translators are in, so every tr() text is translated.
    auto window = std::make_unique<MainWindow>();
    window->show();
    app.setStyleSheet(appStyleSheet());

    const int result = QApplication::exec();
    window.reset();
    return result;
}
