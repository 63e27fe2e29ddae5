#include "appfont.h"

#include <QDebug>
#include <QFontDatabase>
#include <QMessageBox>

void GetAppFont(QFont &font, const QString &fontResource, bool listFamilies)
{
    // Taken before the embedded font is added, so the fallback below only
    // looks at fonts installed on the system.
    const QStringList installed = QFontDatabase().families(QFontDatabase::Any);
    if (listFamilies)
        qDebug() << installed;

    const int id = QFontDatabase::addApplicationFont(fontResource);
    QString chosen;
    if (id == 0) {
        const QStringList families = QFontDatabase::applicationFontFamilies(0);
        if (!families.isEmpty())
            chosen = families.first();
    } else {
        // Installed family names differ in case from these (for example "AR PL
        // UMing CN"), so the comparison ignores case.
        static const char *const fallbacks[] = {"Wenquanyi Bitmap Song", "Song Ti",
                                                "Ar Pl Uming Cn", "Ar Pl Ukai Cn"};
        for (const char *wanted : fallbacks) {
            for (const QString &family : installed) {
                if (family.compare(QLatin1String(wanted), Qt::CaseInsensitive) == 0) {
                    chosen = family;
                    break;
                }
            }
            if (!chosen.isEmpty())
                break;
        }
        if (chosen.isEmpty()) {
            QMessageBox box(QMessageBox::NoIcon, QString(),
                            QStringLiteral("Error occured when showing Fonts!"), QMessageBox::Ok);
            box.exec();
            return;
        }
    }
    if (chosen.isEmpty())
        return;
    font = QFont(chosen);
    // The forms ask for "SimHei", the family the embedded file stands for;
    // let that name find the font chosen here.
    QFont::insertSubstitution(QStringLiteral("SimHei"), chosen);
}
