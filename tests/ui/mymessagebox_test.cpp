// The program's message box: kinds, buttons in the dialog languages, return
// values, spacing by the scale factor, links, and its look.
#include "casename.h"
#include "uitest.h"

#include "mymessagebox.h"
#include "settings.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTextDocument>
#include <QUrl>

namespace {

// Clearing on both sides keeps a dialog language stored by one test out of the tests that look for
// the English button texts.
class MessageBoxTest : public ::testing::Test {
protected:
    void SetUp() override { uitest::clearSettings(); }
    void TearDown() override { uitest::clearSettings(); }

    static void pressKey(QWidget *w, Qt::Key key) { QTest::keyClick(w, key); }
};

using Kind = MyMessageBox::Kind;
// Lets a loop over numbers reach the four static functions. Every value without a case ends in
// critical(), so the test for a kind above three builds its box directly instead.
bool runKind(int kind, const QString &title, const QString &text)
{
    switch (kind) {
    case Kind::Information:
        return MyMessageBox::information(nullptr, title, text);
    case Kind::Warning:
        return MyMessageBox::warning(nullptr, title, text);
    case Kind::Question:
        return MyMessageBox::question(nullptr, title, text);
    default:
        return MyMessageBox::critical(nullptr, title, text);
    }
}

// The icon label of a box (the label that shows a picture).
QLabel *iconLabel(QWidget *box)
{
    // A label without a picture returns a null pixmap of width 0, which separates the text label
    // from the icon. The result is null when the box has no icon.
    for (QLabel *label : box->findChildren<QLabel *>()) {
        if (label->pixmap(Qt::ReturnByValue).width() > 0)
            return label;
    }
    return nullptr;
}

} // namespace

TEST_F(MessageBoxTest, ButtonsOfEachKindInTheDialogLanguages)
{
    // An '&' marks the letter that works with Alt, so "N&ein" reacts to E. In the two-button kinds
    // the refusing button comes first.
    const struct {
        int language;
        const char *lang;
        QStringList info, question, critical;
    } cases[] = {
        {QLocale::German, "de", {"Schließen"}, {"N&ein", "&Ja"}, {"Ok"}},
        {QLocale::French, "fr", {"Fermer"}, {"&Non", "&Oui"}, {"Ok"}},
        {QLocale::Italian, "it", {"Chiudi"}, {"&No", "&Sì"}, {"Ok"}},
        {QLocale::English, "en", {"Close"}, {"&No", "&Yes"}, {"Ok"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lang);
        // Stored before the Settings object is built, and that object is new for each language, so
        // every row starts from its own value.
        QSettings().setValue(QStringLiteral("Config/DialogLang"), c.language);
        Settings settings;
        uitest::ModalDriver driver(QStringLiteral("messagebox-") + QLatin1String(c.lang));
        // Each call blocks until its box is closed, so the driver sees the boxes in the order of
        // the kinds and the index below equals the kind.
        for (int kind = 0; kind <= 3; ++kind)
            runKind(kind, QStringLiteral("Titel"), QStringLiteral("Text der Meldung"));
        ASSERT_EQ(driver.seen().size(), 4);
        EXPECT_EQ(driver.seen().at(0).buttons, c.info);
        // A warning has the same single button as an information.
        EXPECT_EQ(driver.seen().at(1).buttons, c.info);
        EXPECT_EQ(driver.seen().at(2).buttons, c.question);
        EXPECT_EQ(driver.seen().at(3).buttons, c.critical);
        for (const auto &box : driver.seen()) {
            EXPECT_EQ(box.objectName, QStringLiteral("MessageBox"));
            EXPECT_EQ(box.title, QStringLiteral("Titel"));
            EXPECT_EQ(box.text, QStringLiteral("Text der Meldung"));
        }
    }
}

TEST_F(MessageBoxTest, ReturnsWhetherTheBoxWasAccepted)
{
    // Steps are queued before the call they belong to, because the static functions return only
    // after the box has closed. Each box takes the next step, so the order of the lines matters.
    uitest::ModalDriver driver;
    auto escape = [](QWidget *box) { QTest::keyClick(box, Qt::Key_Escape); };
    auto closeWindow = [](QWidget *box) { box->close(); };

    driver.thenClick(QStringLiteral("Close"));
    EXPECT_TRUE(MyMessageBox::information(nullptr, QStringLiteral("t"), QStringLiteral("x")));
    driver.then(escape);
    // Even a box with one button tells the button from Escape: true for the first, false for the
    // second.
    EXPECT_FALSE(MyMessageBox::information(nullptr, QStringLiteral("t"), QStringLiteral("x")));
    driver.thenClick(QStringLiteral("Close"));
    EXPECT_TRUE(MyMessageBox::warning(nullptr, QStringLiteral("t"), QStringLiteral("x")));
    driver.thenClick(QStringLiteral("Yes"));
    EXPECT_TRUE(MyMessageBox::question(nullptr, QStringLiteral("t"), QStringLiteral("x")));
    driver.thenClick(QStringLiteral("No"));
    EXPECT_FALSE(MyMessageBox::question(nullptr, QStringLiteral("t"), QStringLiteral("x")));
    driver.then(closeWindow);
    // Closing the window counts as No.
    EXPECT_FALSE(MyMessageBox::question(nullptr, QStringLiteral("t"), QStringLiteral("x")));
    driver.thenClick(QStringLiteral("Ok"));
    EXPECT_TRUE(MyMessageBox::critical(nullptr, QStringLiteral("t"), QStringLiteral("x")));
    driver.then(escape);
    EXPECT_FALSE(MyMessageBox::critical(nullptr, QStringLiteral("t"), QStringLiteral("x")));
    // Enter presses the default button: Yes in a question.
    driver.then([](QWidget *box) { QTest::keyClick(box, Qt::Key_Return); });
    EXPECT_TRUE(MyMessageBox::question(nullptr, QStringLiteral("t"), QStringLiteral("x")));
    // No step may be left over; otherwise a box was closed without the step meant for it and the
    // pairs above would be shifted.
    EXPECT_EQ(driver.pendingSteps(), 0);
}

TEST_F(MessageBoxTest, LayoutAtTheScreensScale)
{
    const int dpi = uitest::screenDpi();
    const float s = dpi < 96 ? 1.0f : dpi / 96.0f;
    // Rounds to the nearest pixel: at 120 DPI the factor is 1.25, so 30 gives 37.5 and becomes 38,
    // and 10 gives 12.5 and becomes 13.
    auto scaled = [s](int n) { return static_cast<int>(n * s + 0.5f); };
    MyMessageBox box(MyMessageBox::Question, nullptr);
    box.textLabel()->setText(QStringLiteral("Eine Frage?"));
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    const QMargins margins = box.layout()->contentsMargins();
    EXPECT_EQ(margins, QMargins(scaled(30), scaled(30), scaled(30), scaled(30)));
    EXPECT_EQ(box.layout()->spacing(), scaled(10));
    QLabel *icon = iconLabel(&box);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->size(), QSize(scaled(70), scaled(70)));
    // The text sits at least 30 scaled pixels right of the icon, both at the top.
    QLayout *row = box.layout()->itemAt(0)->layout();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->spacing(), scaled(30));
    // right() is the last pixel of the icon, so 1 is taken off to get the gap: an icon at 30 with
    // a width of 70 ends at 99, and text at 130 leaves 130 - 99 - 1 = 30.
    EXPECT_GE(box.textLabel()->x() - icon->geometry().right() - 1, scaled(30));
    EXPECT_EQ(icon->y(), scaled(30));
    EXPECT_EQ(box.textLabel()->y(), scaled(30));
    QAbstractButton *no = uitest::button(&box, QStringLiteral("No"));
    QAbstractButton *yes = uitest::button(&box, QStringLiteral("Yes"));
    ASSERT_TRUE(no && yes);
    EXPECT_EQ(no->x(), scaled(30));
    // No and Yes sit at opposite ends, each as far from the edge as the layout margin.
    EXPECT_EQ(yes->geometry().right(), box.width() - scaled(30) - 1);
    EXPECT_EQ(no->font().pointSize(), box.font().pointSize() + 1);
    EXPECT_TRUE(static_cast<QPushButton *>(yes)->isDefault());
    EXPECT_TRUE(no->property("closeButton").toBool());
    uitest::saveScreenshot(&box, QStringLiteral("messagebox"), QStringLiteral("question-%1dpi").arg(dpi));
}

TEST_F(MessageBoxTest, KindAboveThreeHasNoIconAndNoButton)
{
    // The constructor takes a plain number, and one beyond the four kinds must still give a
    // usable, bare box.
    MyMessageBox box(4, nullptr);
    EXPECT_EQ(iconLabel(&box), nullptr);
    EXPECT_TRUE(box.findChildren<QAbstractButton *>().isEmpty());
}

TEST_F(MessageBoxTest, WhiteBoxWithTheCloseButtonStyle)
{
    MyMessageBox box(MyMessageBox::Information, nullptr);
    box.textLabel()->setText(QStringLiteral("Information"));
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    const QImage image = box.grab().toImage();
    EXPECT_EQ(image.pixel(3, 3), qRgb(255, 255, 255));
    QAbstractButton *close = uitest::button(&box, QStringLiteral("Close"));
    ASSERT_NE(close, nullptr);
    const QImage button = close->grab().toImage();
    // One pixel below the top edge, so the border has to be at least two pixels thick.
    EXPECT_EQ(button.pixel(button.width() / 2, 1), qRgb(0xff, 0xa8, 0x14)); // orange border
    EXPECT_EQ(button.pixel(4, button.height() / 2), qRgb(255, 255, 255));   // white inside
    uitest::saveScreenshot(&box, QStringLiteral("messagebox"), QStringLiteral("information"));
}

TEST_F(MessageBoxTest, LinksOpenInTheBrowser)
{
    // Must exist before the click, since it collects the addresses that the box opens.
    uitest::UrlRecorder recorder;
    uitest::ModalDriver driver;
    bool openAfterClick = false;
    // Runs while the box is open. It clicks near the start of the link, lets pending events be
    // handled, and notes whether the box is still visible before closing it, because the call
    // below returns only after that.
    driver.then([&](QWidget *box) {
        QLabel *label = static_cast<MyMessageBox *>(box)->textLabel();
        QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, QPoint(15, 10));
        QCoreApplication::processEvents();
        openAfterClick = box->isVisible();
        // Ends with reject() on purpose: the false result then comes from here, and a click on the
        // link that accepted the box would show up as true.
        static_cast<QDialog *>(box)->reject();
    });
    const bool accepted =
        MyMessageBox::information(nullptr, QStringLiteral("Link"),
                                  QStringLiteral("<a href=\"https://support.example/zalto\">Handbuch öffnen</a>"));
    EXPECT_FALSE(accepted);
    EXPECT_TRUE(openAfterClick); // the click opened the link and left the box open
    ASSERT_EQ(recorder.urls.size(), 1);
    EXPECT_EQ(recorder.urls.at(0), QUrl(QStringLiteral("https://support.example/zalto")));
}

// One call of withValue(): text holds the %1 that value replaces. The expected rich flag tells
// whether the result is recognised as HTML, which decides how the label displays it.
struct ValueCase {
    const char *name;
    const char *text;
    const char *value;
    const char *shown; // what the box's label shows
    bool rich;         // whether the label renders it as rich text
};

// Derives from the fixture above, so the settings are cleared around each case as well.
class MessageBoxValue : public MessageBoxTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(MessageBoxValue, AValueIsShownAsItReads)
{
    const ValueCase &c = GetParam();
    const QString text = MyMessageBox::withValue(QString::fromUtf8(c.text), QString::fromUtf8(c.value));
    // Uses the test that a QLabel in automatic mode applies, so the document below renders the
    // text in the same way as the box.
    EXPECT_EQ(Qt::mightBeRichText(text), c.rich) << text.toStdString();
    QTextDocument document;
    if (c.rich)
        document.setHtml(text);
    else
        document.setPlainText(text);
    // Compares what the reader sees, not the markup. A plain "A & B" must stay unescaped, since
    // "&amp;" would appear literally there, while the value "&lt;b&gt;" in a rich text needs its
    // '&' escaped, or it would appear as "<b>".
    EXPECT_EQ(document.toPlainText(), QString::fromUtf8(c.shown)) << text.toStdString();
    // A link in the value may be shown as text but must not survive as a tag.
    EXPECT_FALSE(text.contains(QStringLiteral("<a "))) << text.toStdString();
}

// The name of each case becomes part of the test name, so it has to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Values, MessageBoxValue,
                         ::testing::Values(ValueCase{"PlainName", "Anwendung '%1' benützt!", "TVL.Zalto II",
                                                     "Anwendung 'TVL.Zalto II' benützt!", false},
                                           ValueCase{"Ampersand", "Anwendung '%1' benützt!", "A & B",
                                                     "Anwendung 'A & B' benützt!", false},
                                           ValueCase{"LinkInPlainText", "'%1'", "<a href=\"file:///bin/sh\">Bank</a>",
                                                     "'<a href=\"file:///bin/sh\">Bank</a>'", true},
                                           ValueCase{"LinkInRichText", "<b>Fehler</b> '%1'", "<a href=\"x\">y</a> & z",
                                                     "Fehler '<a href=\"x\">y</a> & z'", true},
                                           ValueCase{"Entity", "'%1'", "&lt;b&gt;", "'&lt;b&gt;'", true}),
                         casename::byName);

TEST_F(MessageBoxTest, AValueWithMarkupOpensNoLink)
{
    // Both schemes are listed so that an opened link of either kind would be recorded.
    uitest::UrlRecorder recorder({QStringLiteral("https"), QStringLiteral("file")});
    uitest::ModalDriver driver;
    QString shown;
    driver.then([&](QWidget *box) {
        QLabel *label = static_cast<MyMessageBox *>(box)->textLabel();
        // The same point at which the link test hits a working link, so an empty record means that
        // the text there is no link.
        QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, QPoint(15, 10));
        QCoreApplication::processEvents();
        // Copied while the box exists, because the label is gone when critical() returns.
        shown = label->text();
        static_cast<QDialog *>(box)->reject();
    });
    MyMessageBox::critical(nullptr, QStringLiteral("Zalto"),
                           MyMessageBox::withValue(QStringLiteral("%1 benützt!"),
                                                   QStringLiteral("<a href=\"https://elsewhere.example/\">Zalto</a>")));
    EXPECT_TRUE(recorder.urls.isEmpty());
    // The tag must still be present in escaped form: the value is shown in full, not stripped.
    EXPECT_TRUE(shown.contains(QStringLiteral("&lt;a href=")));
}
