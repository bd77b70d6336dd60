// The resource bundles: every picture the program opens, the style sheet, the
// fonts and the translation catalogues.
#include "uitest.h"

#include "applook.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDirIterator>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLineEdit>
#include <QMovie>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QResource>
#include <QSet>
#include <QTabWidget>
#include <QTranslator>
#include <QXmlStreamReader>

namespace {

// One expected picture by its file name below :/Zalto/images/. The size test looks at the width
// alone, so a width of 0 switches the comparison off whatever the height says.
struct Picture {
    const char *name;
    int width, height; // 0: any size
};

// Sizes where the code relies on them.
// clang-format off
const Picture kPictures[] = {
    {"Zalto_16.png", 16, 16},        {"Zalto_32.png", 32, 32},
    {"Zalto_48.png", 48, 48},        {"Zalto_128.png", 128, 128},
    {"splash-screen.png", 0, 0},     {"logo_dorvane.png", 0, 0},
    {"Disconnected_16.png", 16, 16}, {"Connected_16.png", 16, 16},
    {"ConnectedBanking.png", 0, 0},  {"ConnectedDigits.png", 0, 0},
    {"ConnectedBarcode.png", 0, 0},  {"ConnectedText.png", 0, 0},
    {"ConnectedIban.png", 0, 0},     {"battery-charge.png", 0, 0},
    {"battery00.png", 0, 0},         {"battery20.png", 0, 0},
    {"battery30.png", 0, 0},         {"battery50.png", 0, 0},
    {"battery60.png", 0, 0},         {"battery80.png", 0, 0},
    {"battery100.png", 0, 0},        {"info64.png", 70, 70},
    {"warning64.png", 70, 70},       {"question64.png", 70, 70},
    {"error64.png", 70, 70},         {"logo-trevalon.png", 0, 0},
    {"product_logo_128.png", 128, 128},
    {"icon_info_website.png", 60, 60}, {"icon_info_callsenter.png", 60, 60},
    {"icon_info_formular.png", 60, 60}, {"ESR_de.png", 0, 0},
    {"ESR_en.png", 0, 0},            {"ESR_fr.png", 0, 0},
    {"ESR_it.png", 0, 0},            {"RedArrow_32.png", 32, 32},
    {"tray-menu-header.png", 280, 122},
};
// clang-format on

const char *const kTrayIcons[] = {"close", "financial", "info", "scan", "settings", "support", "test"};

// Loads a picture and reports a missing or unreadable one without ending the test, so one run
// names every bad file. The caller then gets a null image, whose size is 0 x 0, and a later size
// comparison fails as well.
QImage picture(const QString &path)
{
    QImage image(path);
    EXPECT_FALSE(image.isNull()) << path.toStdString();
    return image;
}

// Reads a file from the source tree, whose root is compiled in, so that tree must still be in
// place when the test runs. A file that cannot be opened gives a failure and an empty array.
QByteArray sourceFile(const QString &relative)
{
    QFile f(QStringLiteral(KORVI_SOURCE_DIR "/") + relative);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << relative.toStdString();
    return f.readAll();
}

} // namespace

// Walks the size table, then the names built from parts. The trace adds the name of the current
// picture to a size failure, which would otherwise show two sizes only.
TEST(Resources, EveryPictureExistsWithItsSize)
{
    for (const Picture &p : kPictures) {
        SCOPED_TRACE(p.name);
        const QImage image = picture(QStringLiteral(":/Zalto/images/") + QLatin1String(p.name));
        // Entries such as splash-screen.png with 0 x 0 only have to load.
        if (p.width) {
            EXPECT_EQ(image.size(), QSize(p.width, p.height));
        }
    }
    for (const char *icon : kTrayIcons) {
        // Each tray icon comes as a pair: "close" gives tray-close.png and tray-close-blue.png, so
        // the seven names stand for fourteen pictures.
        for (const char *suffix : {"", "-blue"}) {
            const QString name =
                QStringLiteral(":/Zalto/images/tray-%1%2.png").arg(QLatin1String(icon), QLatin1String(suffix));
            SCOPED_TRACE(name.toStdString());
            EXPECT_EQ(picture(name).size(), QSize(27, 27));
        }
    }
    // No size is asked for here. The result is dropped because picture() has already reported a
    // file that does not load.
    for (const char *arrow : {"popup", "popdown", "popup-blue", "popdown-blue"})
        picture(QStringLiteral(":/Zalto/images/tray-%1.png").arg(QLatin1String(arrow)));
    for (const char *indicator : {"checkbox_unchecked", "checkbox_checked", "checkbox_checked_disabled", "arrow-down",
                                  "arrow-up", "radio_checked", "radio_unchecked"})
        picture(QStringLiteral(":/qss_icons/rc/%1.png").arg(QLatin1String(indicator)));

    // The window icon has all its sizes.
    const QList<QSize> sizes = qApp->windowIcon().availableSizes();
    // Only membership is checked, so the icon may hold further sizes.
    for (int s : {16, 32, 128})
        EXPECT_TRUE(sizes.contains(QSize(s, s))) << s;
}

// Compares the pictures themselves, so a blue file that is a mere copy of the normal one fails.
// Two missing files fail too, as two null images are equal.
TEST(Resources, HighlightedTrayIconsDifferFromTheNormalOnes)
{
    for (const char *icon : kTrayIcons) {
        const QString base = QStringLiteral(":/Zalto/images/tray-") + QLatin1String(icon);
        EXPECT_NE(picture(base + QStringLiteral(".png")), picture(base + QStringLiteral("-blue.png"))) << icon;
    }
}

// Takes every frame out of the animation first and compares single pixels afterwards, because the
// movie holds just one current frame at a time.
TEST(Resources, CursorAnimationPlaysItsFrames)
{
    QMovie movie(QStringLiteral(":/Zalto/images/cursorplatzierung.gif"));
    ASSERT_TRUE(movie.isValid());
    EXPECT_EQ(movie.format(), QByteArray("gif"));
    // Fatal on purpose: the checks below use frame indexes up to 8, which must exist in the list.
    ASSERT_EQ(movie.frameCount(), 11);
    QList<QImage> frames;
    for (int i = 0; i < movie.frameCount(); ++i) {
        ASSERT_TRUE(movie.jumpToFrame(i));
        // RGB32 makes every pixel opaque, so pixel() can be compared directly with qRgb(), which
        // also sets full alpha.
        frames.append(movie.currentImage().convertToFormat(QImage::Format_RGB32));
    }
    EXPECT_EQ(frames.first().size(), QSize(300, 90));
    // The movie takes the time it spent decoding off the stored 450 ms.
    EXPECT_LE(movie.nextFrameDelay(), 450);
    // The delay belongs to the frame jumped to last, index 10. The lower bound grants 20 ms for
    // decoding it.
    EXPECT_GE(movie.nextFrameDelay(), 430);
    // The pointer moves over the first six frames.
    EXPECT_NE(frames.at(0), frames.at(5));
    // In the focused field the caret blinks: black, then field colour.
    EXPECT_EQ(frames.at(7).pixel(116, 25), qRgb(0, 0, 0));
    EXPECT_EQ(frames.at(8).pixel(116, 25), qRgb(0xff, 0xd8, 0x94));
    // The field's border is orange once clicked.
    EXPECT_EQ(frames.at(6).pixel(200, 12), qRgb(0xff, 0xa8, 0x14));
    // The same spot before the click: without this check a border that is orange throughout would
    // pass too.
    EXPECT_NE(frames.at(0).pixel(200, 12), qRgb(0xff, 0xa8, 0x14));
}

// Checks the storage form of the style sheet first, then its content on both ways out of the
// bundle: the text the helper returns and the text set on the application.
TEST(Resources, StyleSheetIsStoredCompressedAndReadWhole)
{
    QResource qss(QStringLiteral(":/Zalto/blackgui.qss"));
    ASSERT_TRUE(qss.isValid());
    EXPECT_EQ(qss.compressionAlgorithm(), QResource::ZlibCompression);
    // The font and the PNG are the counterpart: both have to be stored as they are.
    EXPECT_EQ(QResource(QStringLiteral(":/Zalto/fonts/open-sans.regular.ttf")).compressionAlgorithm(),
              QResource::NoCompression);
    EXPECT_EQ(QResource(QStringLiteral(":/Zalto/images/info64.png")).compressionAlgorithm(), QResource::NoCompression);
    const QByteArray source = sourceFile(QStringLiteral("app/resources/blackgui.qss"));
    // The text passes through QString and back to UTF-8, so it equals the file only if the source
    // is valid UTF-8 and no line ending was changed on the way.
    EXPECT_EQ(ui::applicationStyleSheet().toUtf8(), source);
    // Relies on the sheet having been set before this test starts. The parse test below sets the
    // same sheet again, so either order of the two works.
    EXPECT_EQ(qApp->styleSheet().toUtf8(), source);
}

namespace {
// Global because a Qt message handler is a plain function pointer and cannot carry an object
// along.
QStringList gStyleWarnings;
// Takes messages of every severity. While it is installed they are kept here and not passed on to
// the handler that was there before.
void collectStyleWarnings(QtMsgType, const QMessageLogContext &, const QString &message)
{
    gStyleWarnings.append(message);
}
} // namespace

// Style sheet errors show up as messages, not as return values. The test therefore listens to the
// message handler while the sheet is set and a dialog with the styled widgets is shown.
TEST(Resources, StyleSheetParsesForEveryStyledWidget)
{
    gStyleWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectStyleWarnings);
    // Taking the sheet off first makes the next call apply it from nothing, with the handler
    // already listening.
    qApp->setStyleSheet(QString());
    qApp->setStyleSheet(ui::applicationStyleSheet());
    // Lives on the stack and owns the tab widget, which takes over the page. The widgets created
    // without a variable are freed with it.
    QDialog dialog;
    auto *tabs = new QTabWidget(&dialog);
    auto *page = new QFrame;
    tabs->addTab(page, QStringLiteral("Tab"));
    new QCheckBox(QStringLiteral("check"), page);
    new QRadioButton(QStringLiteral("radio"), page);
    new QComboBox(page);
    new QLineEdit(page);
    auto *close = new QPushButton(QStringLiteral("Close"), page);
    // Set before the dialog is shown, because selectors on a property are evaluated when a widget
    // is polished and do not follow later changes by themselves.
    close->setProperty("closeButton", true);
    dialog.show();
    // Lets the events posted by show() run while messages are still being collected.
    QCoreApplication::processEvents();
    // Nothing between the two handler calls can leave the test early, so the old handler is back
    // in every case.
    qInstallMessageHandler(previous);
    // Only messages with "parse" in them count, as in Qt's "Could not parse application
    // stylesheet". Other messages collected meanwhile are ignored.
    for (const QString &w : gStyleWarnings)
        EXPECT_FALSE(w.contains(QStringLiteral("parse"), Qt::CaseInsensitive)) << w.toStdString();
}

TEST(Resources, OpenSansIsTheApplicationFont)
{
    EXPECT_TRUE(QFontDatabase().families().contains(QStringLiteral("Open Sans")));
    // QFontInfo names the font really in use, while QFont would name the requested one even if Qt
    // had put another in its place.
    EXPECT_EQ(QFontInfo(qApp->font()).family(), QStringLiteral("Open Sans"));
    EXPECT_EQ(qApp->font().pointSize(), 11);
    QFontDatabase db;
    // A bold face has to be among the styles of the family; without one Qt would only thicken the
    // regular face.
    EXPECT_TRUE(db.styles(QStringLiteral("Open Sans")).contains(QStringLiteral("Bold")));
}

// The translators are asked directly and never installed, so the language the application runs in
// has no influence on the result.
TEST(Resources, CataloguesOfTheFourLanguages)
{
    const struct {
        const char *lang;
        const char *mode; // "Ziffern" in context Settings
        // Whether the folder holds a toolkit catalogue for the language. For English loading has
        // to fail.
        bool toolkit;
    } cases[] = {{"de", "Nummern", true}, {"fr", "Chiffres", true}, {"it", "Cifre", true}, {"en", "Digits", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lang);
        const QString folder = QStringLiteral(":/Zalto/translations");
        QTranslator program;
        ASSERT_TRUE(program.load(QStringLiteral("zalto_") + QLatin1String(c.lang), folder));
        // load() also tries shortened names, such as zalto.qm for zalto_de, so its success does
        // not prove the language. This word does.
        EXPECT_EQ(program.translate("Settings", "Ziffern"), QString::fromUtf8(c.mode));
        QTranslator toolkit;
        EXPECT_EQ(toolkit.load(QStringLiteral("qt_") + QLatin1String(c.lang), folder), c.toolkit);
        if (c.toolkit) {
            EXPECT_FALSE(toolkit.translate("QPlatformTheme", "Cancel").isEmpty());
        }
    }
}

namespace {

// One entry of a catalogue. The type is the attribute of its translation element and stays empty
// for an entry without that attribute.
struct Message {
    QString context, source, translation, type;
};

// Reads the catalogue as a stream and relies on the order of the format: the context name before
// its messages, the source before its translation. An entry is added when its translation is met,
// so a message without that element is not returned.
QList<Message> readCatalogue(const QString &path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    QXmlStreamReader xml(&f);
    QList<Message> messages;
    QString context;
    Message m;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("message")) {
            // Starts from an empty entry under the current context, so nothing of the previous
            // message is carried over.
            m = Message{context, {}, {}, {}};
        } else if (xml.name() == QLatin1String("source")) {
            m.source = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            // The attribute must be taken first: readElementText() moves the reader on to the end
            // of the element, where the attributes are gone.
            m.type = xml.attributes().value(QStringLiteral("type")).toString();
            m.translation = xml.readElementText();
            messages.append(m);
        }
    }
    // An error also ends the loop, since atEnd() is then true. Without this check a broken file
    // would look like a short one.
    EXPECT_FALSE(xml.hasError()) << path.toStdString() << ": " << xml.errorString().toStdString();
    return messages;
}

// Counts the marks for access keys. A doubled ampersand stands for a visible one and is taken out
// first: "&Datei && mehr" gives 1.
int accelerators(const QString &text)
{
    return QString(text).remove(QStringLiteral("&&")).count(QLatin1Char('&'));
}

// Returns a set, so order and repetition do not matter: "%1 von %2" and "%2: %1, %1" both give %1
// and %2. One digit is matched, so "%12" counts as %1.
QSet<QString> placeholders(const QString &text)
{
    QSet<QString> found;
    static const QRegularExpression re(QStringLiteral("%[0-9]"));
    auto it = re.globalMatch(text);
    while (it.hasNext())
        found.insert(it.next().captured());
    return found;
}

QString catalogue(const char *lang)
{
    return QStringLiteral(KORVI_SOURCE_DIR "/app/resources/translations/zalto_%1.ts").arg(QLatin1String(lang));
}

} // namespace

// Every text the program shows has a translation in each of the four
// catalogues; the German one included, since a few source texts are not
// German and the others read there as they stand.
TEST(Resources, CataloguesAreCompleteAndConsistent)
{
    for (const char *lang : {"de", "fr", "it", "en"}) {
        SCOPED_TRACE(lang);
        const QList<Message> messages = readCatalogue(catalogue(lang));
        // An empty list would pass the loop below without a single check.
        EXPECT_FALSE(messages.isEmpty());
        for (const Message &m : messages) {
            SCOPED_TRACE((m.context + QStringLiteral(": ") + m.source).toStdString());
            EXPECT_NE(m.type, QStringLiteral("vanished"));
            EXPECT_NE(m.type, QStringLiteral("obsolete"));
            EXPECT_NE(m.type, QStringLiteral("unfinished")) << "no translation";
            EXPECT_FALSE(m.translation.isEmpty()) << "no translation";
            // A translation that lacks a placeholder of its source would drop the value meant for
            // it, and one with an extra placeholder would show it as it stands.
            EXPECT_EQ(placeholders(m.translation), placeholders(m.source));
            EXPECT_LE(accelerators(m.translation), 1);
        }
    }
}

// The catalogues hold every text of the code: lupdate over the sources adds nothing.
TEST(Resources, CataloguesHoldEveryTextOfTheCode)
{
    // lupdate rewrites the file it is given, so it works on a copy in a folder that disappears
    // with the test.
    QTemporaryDir dir;
    const QString copy = dir.filePath(QStringLiteral("zalto_fr.ts"));
    ASSERT_TRUE(QFile::copy(catalogue("fr"), copy));
    QStringList args = {QStringLiteral("-silent"),
                        QStringLiteral("-locations"),
                        QStringLiteral("none"),
                        QStringLiteral("-source-language"),
                        QStringLiteral("de"),
                        QStringLiteral(KORVI_SOURCE_DIR "/app/ui"),
                        QStringLiteral(KORVI_SOURCE_DIR "/app/settings")};
    // Covers the files directly in the folder only; the two subfolders are passed to lupdate as
    // folders above.
    QDirIterator top(QStringLiteral(KORVI_SOURCE_DIR "/app"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                     QDir::Files);
    while (top.hasNext())
        args.append(top.next());
    // Has to come last, because lupdate takes the names after -ts as catalogues to write.
    args << QStringLiteral("-ts") << copy;
    QProcess lupdate;
    lupdate.start(QStringLiteral(LUPDATE), args);
    // Also fails if the program cannot be started at all.
    ASSERT_TRUE(lupdate.waitForFinished(60000));
    ASSERT_EQ(lupdate.exitCode(), 0) << lupdate.readAllStandardError().toStdString();

    // Keys have the form "context|source", so the same text in two contexts counts twice.
    QSet<QString> before, after;
    for (const Message &m : readCatalogue(catalogue("fr")))
        before.insert(m.context + QLatin1Char('|') + m.source);
    for (const Message &m : readCatalogue(copy)) {
        // lupdate keeps entries it no longer finds and marks them with these types. Counted as
        // present, they would hide texts removed from the code.
        if (m.type != QStringLiteral("vanished") && m.type != QStringLiteral("obsolete"))
            after.insert(m.context + QLatin1Char('|') + m.source);
    }
    for (const QString &key : after - before)
        ADD_FAILURE() << "not in the catalogues (run the update_translations target): " << key.toStdString();
    for (const QString &key : before - after)
        ADD_FAILURE() << "no longer in the code: " << key.toStdString();
}

// All pictures on one sheet, for a person to look at.
TEST(Resources, ContactSheet)
{
    QStringList names;
    QDirIterator it(QStringLiteral(":/Zalto/images"));
    while (it.hasNext())
        names.append(it.next());
    QDirIterator icons(QStringLiteral(":/qss_icons/rc"));
    while (icons.hasNext())
        names.append(icons.next());
    // Gives the sheet the same layout on every run with the same pictures.
    names.sort();
    ASSERT_GE(names.size(), 55);
    const int cell = 150, columns = 8;
    // The row count is rounded up: 55 pictures give (55 + 7) / 8 = 7 rows of 166 pixels, a sheet
    // of 1200 x 1162.
    QImage sheet(columns * cell, ((names.size() + columns - 1) / columns) * (cell + 16), QImage::Format_RGB32);
    sheet.fill(QColor(0x80, 0x80, 0x80));
    QPainter p(&sheet);
    QFont small = p.font();
    small.setPixelSize(9);
    p.setFont(small);
    for (int i = 0; i < names.size(); ++i) {
        // Picture 10 lands in column 2 of row 1, at x = 300 and y = 166. The 16 pixels added to
        // each row hold the file name.
        const QRect r((i % columns) * cell, (i / columns) * (cell + 16), cell, cell);
        QImage image(names.at(i));
        // Shrinks only pictures larger than 146 pixels in one direction, keeping their
        // proportions; small icons stay at their true size.
        if (image.width() > cell - 4 || image.height() > cell - 4)
            image = image.scaled(cell - 4, cell - 4, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        p.drawImage(r.center() - image.rect().center(), image);
        p.drawText(QRect(r.left(), r.bottom(), cell, 16), Qt::AlignCenter, QFileInfo(names.at(i)).fileName());
    }
    p.end();
    uitest::saveScreenshot(sheet, QStringLiteral("resources"), QStringLiteral("contact-sheet"));
}
