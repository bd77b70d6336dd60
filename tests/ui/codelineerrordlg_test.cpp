// The code-line error dialog: editing and returning the line, the field's
// width, the buttons, its look and the manual link.
#include "uitest.h"

#include "codelineerrordlg.h"
#include "settings.h"

#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>

namespace {

// The field-width test measures a fresh dialog's field against this text. Its five trailing spaces
// count in horizontalAdvance(), so changing even those moves the expected width.
const QString kSample = QStringLiteral("0100000124004>330115000160773400000027900+ 010033018>     ");

// The settings are cleared on both sides of a test, so the dialog language that the manual-link
// test stores cannot reach the tests that expect the "Cancel" and "Ok" texts.
class CodelineErrorDlgTest : public ::testing::Test {
protected:
    void SetUp() override { uitest::clearSettings(); }
    void TearDown() override { uitest::clearSettings(); }

    // Runs the dialog with a step on it; the dialog's result and line.
    std::pair<int, QString> run(const QString &line, std::function<void(CodelineErrorDlg &)> step)
    {
        CodelineErrorDlg dlg(nullptr, path);
        dlg.setLine(line);
        // exec() blocks, so the step has to be queued before it and then runs inside the dialog's
        // own event loop. Capturing by reference works because exec() returns before the locals go
        // out of scope.
        QTimer::singleShot(0, &dlg, [&] {
            dlg.activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(&dlg));
            step(dlg);
        });
        // Ends a dialog that the step failed to close. 99 is neither Accepted (1) nor Rejected
        // (0), so the test fails on its result instead of hanging. With dlg as context the timer
        // dies with the dialog when it closes earlier.
        QTimer::singleShot(3000, &dlg, [&] { dlg.done(99); });
        const int result = dlg.exec();
        // Read after exec() has returned, so the tests see what the closed dialog hands to its
        // caller.
        return {result, dlg.line()};
    }

    AppPath path{QStringLiteral("/opt/zalto")};
};

// The callers use the result without a null check, so the dialog passed in must contain a line
// edit.
QLineEdit *field(QWidget *dlg)
{
    return dlg->findChild<QLineEdit *>();
}

} // namespace

TEST_F(CodelineErrorDlgTest, OkReturnsTheEditedLine)
{
    const auto [result, line] =
        run(QStringLiteral("0100003949753>12000000000023447894321689+ 010001628>"), [](CodelineErrorDlg &dlg) {
            QLineEdit *edit = field(&dlg);
            edit->setFocus();
            // End and then Left put the cursor before the closing '>', so the typed 9 lands inside
            // the last group: "010001628>" becomes "0100016289>".
            QTest::keyClick(edit, Qt::Key_End);
            QTest::keyClick(edit, Qt::Key_Left);
            QTest::keyClicks(edit, QStringLiteral("9"));
            QTest::mouseClick(uitest::button(&dlg, QStringLiteral("Ok")), Qt::LeftButton);
        });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(line, QStringLiteral("0100003949753>12000000000023447894321689+ 0100016289>"));
}

TEST_F(CodelineErrorDlgTest, EnterInTheFieldAccepts)
{
    const auto [result, line] = run(QStringLiteral("12345"), [](CodelineErrorDlg &dlg) {
        field(&dlg)->setFocus();
        // No button is clicked here, so the Accepted result can come only from the Return key, and
        // the line must pass through unchanged.
        QTest::keyClick(field(&dlg), Qt::Key_Return);
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(line, QStringLiteral("12345"));
}

TEST_F(CodelineErrorDlgTest, EmptiedFieldIsReturnedEmpty)
{
    const auto [result, line] = run(QStringLiteral("12345"), [](CodelineErrorDlg &dlg) {
        field(&dlg)->clear();
        QTest::mouseClick(uitest::button(&dlg, QStringLiteral("Ok")), Qt::LeftButton);
    });
    EXPECT_EQ(result, QDialog::Accepted);
    // QString() compares equal to any empty string, null or not, so this rules out a fallback to
    // the "12345" set before.
    EXPECT_EQ(line, QString());
}

TEST_F(CodelineErrorDlgTest, CancelAndEscapeReject)
{
    EXPECT_EQ(run(QStringLiteral("1"),
                  [](CodelineErrorDlg &dlg) {
                      QTest::mouseClick(uitest::button(&dlg, QStringLiteral("Cancel")), Qt::LeftButton);
                  })
                  .first,
              QDialog::Rejected);
    // The key goes to the dialog itself, not to its field. Each run() call builds a new dialog, so
    // the earlier Cancel has no influence.
    EXPECT_EQ(run(QStringLiteral("1"), [](CodelineErrorDlg &dlg) { QTest::keyClick(&dlg, Qt::Key_Escape); }).first,
              QDialog::Rejected);
}

TEST_F(CodelineErrorDlgTest, FieldWidthAtTheScreensScale)
{
    CodelineErrorDlg dlg(nullptr, path);
    // The factor never drops below 1: 72 DPI gives 1, 144 DPI gives 1.5.
    const float s = dlg.logicalDpiY() < 96 ? 1.0f : dlg.logicalDpiY() / 96.0f;
    // Must be checked before setLine(), which replaces this width. The product is cut off, not
    // rounded: an advance of 401 at factor 1.5 gives 601.
    EXPECT_EQ(field(&dlg)->minimumWidth(), static_cast<int>(dlg.fontMetrics().horizontalAdvance(kSample) * s));
    const QString longLine = kSample + kSample;
    dlg.setLine(longLine);
    // The line's width and the field's frame.
    const int textWidth = dlg.fontMetrics().horizontalAdvance(longLine);
    // Together the two bounds leave up to 39 pixels for the frame: a text width of 800 allows 801
    // to 839.
    EXPECT_GT(field(&dlg)->minimumWidth(), textWidth);
    EXPECT_LT(field(&dlg)->minimumWidth(), textWidth + 40);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    // The width is taken after the window is exposed, when the layout has been applied.
    const int wide = dlg.width();
    EXPECT_GE(field(&dlg)->width(), textWidth);
    // A short line lets the dialog be narrower than with the sample line.
    CodelineErrorDlg narrow(nullptr, path);
    narrow.setLine(QStringLiteral("0100"));
    narrow.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&narrow));
    EXPECT_LT(narrow.width(), wide);
    CodelineErrorDlg sample(nullptr, path);
    sample.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sample));
    // Comparing with a dialog that never got a line shows that setLine() can also shrink the
    // field, not just widen it.
    EXPECT_LT(narrow.width(), sample.width());
}

TEST_F(CodelineErrorDlgTest, LooksAndButtons)
{
    CodelineErrorDlg dlg(nullptr, path);
    dlg.setLine(QStringLiteral("0100003949753>120000000000234478943216899+ 01000162>"));
    EXPECT_TRUE(dlg.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(dlg.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Zalto - Fehlerhafte Codierzeile"));
    // A style sheet's type selector matches this name. Without Q_OBJECT in the class, the meta
    // object would report the base class and the white background rule would not apply.
    EXPECT_STREQ(dlg.metaObject()->className(), "CodelineErrorDlg");
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    EXPECT_EQ(uitest::buttonTexts(&dlg), (QStringList{"Cancel", "Ok"}));
    auto *ok = static_cast<QPushButton *>(uitest::button(&dlg, QStringLiteral("Ok")));
    auto *cancel = static_cast<QPushButton *>(uitest::button(&dlg, QStringLiteral("Cancel")));
    EXPECT_TRUE(ok->isDefault());
    // An unset property reads as an invalid QVariant, whose toBool() is false, so a missing mark
    // fails here as well.
    EXPECT_TRUE(cancel->property("closeButton").toBool());
    EXPECT_EQ(ok->font().pointSize(), dlg.font().pointSize() + 1);
    // White, selected by the class name in the style sheet.
    EXPECT_EQ(dlg.grab().toImage().pixel(3, 3), qRgb(255, 255, 255));
    uitest::saveScreenshot(&dlg, QStringLiteral("codelineerrordlg"),
                           QStringLiteral("source-%1dpi").arg(uitest::screenDpi()));
}

TEST_F(CodelineErrorDlgTest, ManualLinkInTheDialogLanguage)
{
    // The language has to be stored before the Settings object and the dialog are built, because
    // the title and link text are checked without any later language change.
    QSettings().setValue(QStringLiteral("Config/DialogLang"), int(QLocale::German));
    Settings settings(nullptr, path.root());
    CodelineErrorDlg dlg(nullptr, settings.path);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Zalto II - Fehlerhafte Codierzeile"));
    QLabel *link = nullptr;
    // The loop does not stop at the first hit, so with several link labels the last one is
    // checked.
    for (QLabel *label : dlg.findChildren<QLabel *>()) {
        if (label->text().contains(QStringLiteral("<a ")))
            link = label;
    }
    // A fatal check, because the lines below dereference the label.
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->openExternalLinks());
    EXPECT_TRUE(link->text().contains(QStringLiteral("href='") + settings.path.manualFile() + QStringLiteral("'")));
    EXPECT_TRUE(link->text().contains(QStringLiteral("Handbuch anzeigen")));
    dlg.setLine(QStringLiteral("0100003949753>120000000000234478943216899+ 01000162>"));
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    uitest::saveScreenshot(&dlg, QStringLiteral("codelineerrordlg"), QStringLiteral("de"));
}
