// The scan application's translations.
#pragma once

#include <QLocale>

class QTranslator;

// On a Chinese system (simplified or traditional, whatever the country) loads
// the application's texts from ":/setting/ui.qm" into program and Qt's own
// texts from ":/setting/qt_zh_CN.qm" into qt; other languages load nothing.
// The caller installs both either way: an empty translator changes nothing.
// Returns whether the language is Chinese.
bool loadChineseTranslations(QTranslator &program, QTranslator &qt,
                             const QLocale &locale = QLocale());
