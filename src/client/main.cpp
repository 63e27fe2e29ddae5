// Entry point of the scan application: one copy per machine, the CJK font,
// the window icon, Chinese texts on Chinese systems, the window and the
// application style sheet.
#include "appfont.h"
#include "appstylesheet.h"
#include "apptranslations.h"
#include "mainwindow.h"
#include "singleinstance.h"

#include <QApplication>
#include <QIcon>
#include <QTranslator>

#include <memory>

namespace
{

const int FormPointSize = 9;

} // namespace

int main(int argc, char *argv[])
{
    if (already_running("/var/vexa/mydaemon.pid"))
        return 0;

    QApplication app(argc, argv);
    QFont font;
    GetAppFont(font);
    // The form's fixed geometry is laid out for 9-point text; Qt's default
    // for a font made from a family alone is 12 points, which clips labels.
    // The size goes on the application font because the panels' own style
    // sheets make their children take the application font, not the window's.
    font.setPointSize(FormPointSize);
    QApplication::setFont(font);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/new/resource/Vexa_Scan_Logo.ico")));

    QTranslator programTexts;
    QTranslator qtTexts;
    loadChineseTranslations(programTexts, qtTexts);
    QApplication::installTranslator(&programTexts);
    QApplication::installTranslator(&qtTexts);

    // Built after the translators are in, so every tr() text is translated.
    auto window = std::make_unique<MainWindow>();
    window->show();
    app.setStyleSheet(appStyleSheet());

    const int result = QApplication::exec();
    window.reset();
    return result;
}
