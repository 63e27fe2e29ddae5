// What start-up gives the scan application before its window is built: the
// font, the window icon and the translations. Shared by the program and the
// screenshot tool, so that the pictures show what users see.
#pragma once

class QTranslator;

// Call once the QApplication exists. Both translators are loaded for the
// system's language and installed; they must outlive every window.
void setUpApplication(QTranslator &programTexts, QTranslator &qtTexts);
