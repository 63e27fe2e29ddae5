/*
 * Chooses by language alone and loads two catalogues independently; a failed load is only logged,
 * so the result can be true with texts untranslated.
 */
#include "apptranslations.h"

#include <QDebug>
#include <QTranslator>

bool loadChineseTranslations(QTranslator &program, QTranslator &qt, const QLocale &locale)
{
    if (locale.language() != QLocale::Chinese)
        return false;
    qDebug() << "use chinese";
    if (!program.load(QStringLiteral(":/setting/ui.qm")))
        qWarning() << "cannot load :/setting/ui.qm";
    if (!qt.load(QStringLiteral(":/setting/qt_zh_CN.qm")))
        qWarning() << "cannot load :/setting/qt_zh_CN.qm";
    return true;
}
