/*
 * Gives the application its icon, font and style sheet from the built-in resources.
 * applyApplicationLook does all of it, and applyIconAndFonts can be used alone to leave the style
 * sheet out.
 */
#include "applook.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QIcon>

namespace ui {

QString applicationStyleSheet()
{
    QFile file(QStringLiteral(":/Zalto/blackgui.qss"));
    // An unreadable resource gives an empty style sheet, so the program still starts.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

void applyIconAndFonts(QApplication &app)
{
    QIcon icon;
    for (const char *name : {"Zalto_16.png", "Zalto_32.png", "Zalto_48.png", "Zalto_128.png"})
        icon.addFile(QStringLiteral(":/Zalto/images/") + QLatin1String(name));
    // Registered before setFont, which finds the family by name.
    QFontDatabase::addApplicationFont(QStringLiteral(":/Zalto/fonts/open-sans.regular.ttf"));
    QFontDatabase::addApplicationFont(QStringLiteral(":/Zalto/fonts/open-sans.bold.ttf"));
    app.setFont(QFont(QStringLiteral("Open Sans"), 11));
    app.setWindowIcon(icon);
}

void applyApplicationLook(QApplication &app)
{
    applyIconAndFonts(app);
    app.setStyleSheet(applicationStyleSheet());
}

} // namespace ui
