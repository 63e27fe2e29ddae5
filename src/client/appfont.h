// Application font choice shared by the GUI programs.
#pragma once

#include <QFont>
#include <QString>

// Replaces font with the embedded CJK font when it is the process's first
// application font, else with the first installed family of a short list of
// Chinese fonts; when neither is there a message box says so and font stays
// as it was. Needs a QApplication. listFamilies writes the installed
// families to the diagnostic output first (the scan application does, the
// log viewer does not).
void GetAppFont(QFont &font,
                const QString &fontResource = QStringLiteral(":/setting/resource/SIMHEI.TTF"),
                bool listFamilies = true);
