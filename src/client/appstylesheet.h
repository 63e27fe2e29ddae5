// The style sheet of the whole scan application.
#pragma once

#include <QString>

// Applied once to the application after the main window is shown. Its
// pictures come from the ":/new/resource" resources.
QString appStyleSheet();
