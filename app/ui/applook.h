// The program's look, set once at start-up: window icon, the bundled Open Sans
// fonts as the application font (11 points) and the application style sheet.
#pragma once

#include <QString>

class QApplication;

namespace ui {

// The style sheet of the resource bundle (empty when it is missing).
QString applicationStyleSheet();
// Window icon, the bundled fonts and the application font.
void applyIconAndFonts(QApplication &app);
// Icon, fonts, font and style sheet on the application.
void applyApplicationLook(QApplication &app);

} // namespace ui
