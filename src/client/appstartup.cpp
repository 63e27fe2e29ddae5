#include "appstartup.h"

#include "appfont.h"
#include "apptranslations.h"

#include <QApplication>
#include <QIcon>
#include <QTranslator>

namespace
{

const int FormPointSize = 9;

} // namespace

void setUpApplication(QTranslator &programTexts, QTranslator &qtTexts)
{
    QFont font;
    GetAppFont(font);
    // The form's fixed geometry is laid out for 9-point text; Qt's default
    // for a font made from a family alone is 12 points, which clips labels.
    // The size goes on the application font because the panels' own style
    // sheets make their children take the application font, not the window's.
    font.setPointSize(FormPointSize);
    QApplication::setFont(font);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/new/resource/Vexa_Scan_Logo.ico")));

    loadChineseTranslations(programTexts, qtTexts);
    QApplication::installTranslator(&programTexts);
    QApplication::installTranslator(&qtTexts);
}
