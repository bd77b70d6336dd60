// The dialog frame: geometry at the screen's scale, the two button rows, the
// ways to close it, its painting; and the target list of the configuration file.
#include "uitest.h"

#include "apppath.h"
#include "mainwindow.h"

#include <QComboBox>
#include <QFrame>
#include <QPushButton>
#include <QTabWidget>

namespace {

// A small concrete dialog for the tests: two pages and one of the two button rows, chosen by the
// constructor argument. It also counts the calls of onAccepted(), so a test can tell an OK from
// the other ways of closing.
class FrameDialog : public MainWindow {
public:
    explicit FrameDialog(bool cancelOk = true)
    {
        addPage(QStringLiteral("Erste"));
        addPage(QStringLiteral("Zweite"));
        if (cancelOk)
            addCancelOkButtonRow();
        else
            addCloseButtonRow(
                {new QPushButton(QStringLiteral("Fernwartung")), new QPushButton(QStringLiteral("Update"))});
    }
    int accepted = 0;

protected:
    // Counts first and then hands on to the base class, so the frame's own handling of OK stays
    // part of what is tested.
    void onAccepted() override
    {
        ++accepted;
        MainWindow::onAccepted();
    }
};

// The frame that holds the buttons.
QFrame *buttonRow(MainWindow *dlg)
{
    // QLabel is a QFrame as well, so being a frame is not enough: the row is recognised by the
    // push buttons inside it. The result is null when no direct child qualifies.
    for (QFrame *frame : dlg->findChildren<QFrame *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (static_cast<QWidget *>(frame) != dlg->tabWidget() && !frame->findChildren<QPushButton *>().isEmpty())
            return frame;
    }
    return nullptr;
}

// Waits until the window is really on screen; before that, geometry and grabbed pixels may not be
// final. The callers stop on false.
bool show(QWidget *w)
{
    w->show();
    w->activateWindow();
    return QTest::qWaitForWindowExposed(w);
}

// The area without panels and task bars, so the expected positions hold on a desktop that has
// them.
QRect available()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

} // namespace

TEST(FrameGeometry, At96Dpi)
{
    // The numbers below are unscaled and assume that the whole 1140 x 900 frame fits, so any other
    // screen skips the test instead of failing it.
    if (uitest::screenDpi() != 96 || available().width() < 1140 || available().height() < 900)
        GTEST_SKIP() << "needs a 96 DPI screen of at least 1140 x 900";
    FrameDialog dlg;
    ASSERT_TRUE(show(&dlg));
    EXPECT_FLOAT_EQ(dlg.scaleFactor(), 1.0f);
    EXPECT_EQ(dlg.size(), QSize(1140, 900));
    // Equal limits mean that the user cannot resize the dialog.
    EXPECT_EQ(dlg.minimumSize(), dlg.maximumSize());
    // Centred in the available area: with 1920 x 1080 the offset is (390, 90).
    EXPECT_EQ(dlg.pos(),
              available().topLeft() + QPoint((available().width() - 1140) / 2, (available().height() - 900) / 2));
    // 40 pixels stay free on each side, 1140 - 2 * 40 = 1060. The button row starts where the tabs
    // end, at 190 + 450 = 640.
    EXPECT_EQ(dlg.tabWidget()->geometry(), QRect(40, 190, 1060, 450));
    EXPECT_EQ(dlg.pageWidth(), 1060);
    ASSERT_NE(buttonRow(&dlg), nullptr);
    EXPECT_EQ(buttonRow(&dlg)->geometry(), QRect(40, 640, 1060, 70));
    EXPECT_TRUE(dlg.windowFlags() & Qt::FramelessWindowHint);

    const QImage image = dlg.grab().toImage();
    EXPECT_EQ(image.pixel(5, 5), qRgb(0, 0, 0));                      // black dialog
    EXPECT_EQ(image.pixel(55 + 64, 50 + 20), qRgb(0xff, 0xa8, 0x14)); // product logo
    EXPECT_EQ(image.pixel(500, 500), qRgb(255, 255, 255));            // white page
    EXPECT_EQ(image.pixel(5, 845), qRgb(0, 0, 0));                    // footer band
    int white = 0;                                                    // the maker notice in the band
    // Adds 1 for each bright pixel along one line of the band, in the 540 columns around the
    // middle of the dialog. Asking just for more than none keeps the check independent of the
    // font.
    for (int x = 300; x < 840; ++x)
        white += qGray(image.pixel(x, 870)) > 200;
    EXPECT_GT(white, 0);
    uitest::saveScreenshot(&dlg, QStringLiteral("mainwindow"), QStringLiteral("frame-96dpi"));
}

TEST(FrameGeometry, At144Dpi)
{
    if (uitest::screenDpi() != 144)
        GTEST_SKIP() << "needs a 144 DPI screen";
    FrameDialog dlg;
    ASSERT_TRUE(show(&dlg));
    EXPECT_FLOAT_EQ(dlg.scaleFactor(), 1.5f);
    // The 96 DPI size times 1.5: 1140 becomes 1710 and 900 becomes 1350.
    const QSize wanted(1710, 1350);
    // Each dimension is limited on its own: an available area of 1920 x 1080 gives 1710 x 1080.
    const QSize size = wanted.boundedTo(available().size());
    EXPECT_EQ(dlg.size(), size);
    // Margins, top and height scale by 1.5 (40 to 60, 190 to 285, 450 to 675), while the width
    // follows the possibly limited dialog, 1590 at full size. The height is expected to stay 675
    // even on a low screen.
    EXPECT_EQ(dlg.tabWidget()->geometry(), QRect(60, 285, size.width() - 120, 675));
    // Starts right below the tabs, 285 + 675 = 960, and is 70 * 1.5 = 105 high.
    EXPECT_EQ(buttonRow(&dlg)->geometry(), QRect(60, 960, size.width() - 120, 105));
    uitest::saveScreenshot(&dlg, QStringLiteral("mainwindow"), QStringLiteral("frame-144dpi"));
}

TEST(FrameGeometry, OnASmallScreen)
{
    if (uitest::screenDpi() != 96 || available().size() != QSize(1024, 728))
        GTEST_SKIP() << "needs a 96 DPI screen of 1024 x 728";
    FrameDialog dlg;
    ASSERT_TRUE(show(&dlg));
    // Both dimensions are smaller than 1140 x 900, so the dialog fills the available area from its
    // top left corner.
    EXPECT_EQ(dlg.geometry(), QRect(available().topLeft(), QSize(1024, 728)));
    // Only the width gives way: 1024 - 2 * 40 = 944. Top and height stay as on a large screen.
    EXPECT_EQ(dlg.tabWidget()->geometry(), QRect(40, 190, 944, 450));
    // The band starts at 668, behind the button row, which is drawn over it.
    const QImage image = dlg.grab().toImage();
    // x = 5 lies left of the button row, which begins at 40, so the band itself is seen here.
    EXPECT_EQ(image.pixel(5, 670), qRgb(0, 0, 0));
    // This point is in the band and also in the button row, which covers 640 to 709. White shows
    // that the row is on top; with the order reversed the band would hide the lower part of the
    // buttons.
    EXPECT_EQ(image.pixel(500, 690), qRgb(255, 255, 255));
    uitest::saveScreenshot(&dlg, QStringLiteral("mainwindow"), QStringLiteral("frame-1024x728"));
}

TEST(FrameButtons, CancelOkRow)
{
    FrameDialog dlg;
    ASSERT_TRUE(show(&dlg));
    EXPECT_EQ(uitest::buttonTexts(&dlg), (QStringList{"Cancel", "OK"}));
    auto *ok = static_cast<QPushButton *>(uitest::button(&dlg, QStringLiteral("OK")));
    auto *cancel = static_cast<QPushButton *>(uitest::button(&dlg, QStringLiteral("Cancel")));
    EXPECT_TRUE(ok->isDefault());
    EXPECT_TRUE(cancel->property("closeButton").toBool());
    EXPECT_FALSE(ok->property("closeButton").toBool());
    EXPECT_EQ(ok->font().pointSize(), dlg.font().pointSize() + 1);
    // The close-button style: white inside, orange border.
    const QImage face = cancel->grab().toImage();
    EXPECT_EQ(face.pixel(4, face.height() / 2), qRgb(255, 255, 255));
    EXPECT_EQ(face.pixel(face.width() / 2, 0), qRgb(0xff, 0xa8, 0x14));
    // The same spot that is white on Cancel is orange here, which tells the filled style from the
    // outlined one.
    EXPECT_EQ(ok->grab().toImage().pixel(4, ok->height() / 2), qRgb(0xff, 0xa8, 0x14));

    // The dialog was opened with show(), not exec(), so its outcome is read from result() after
    // the click.
    QTest::mouseClick(ok, Qt::LeftButton);
    EXPECT_EQ(dlg.accepted, 1);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_FALSE(dlg.isVisible());
}

TEST(FrameButtons, CloseRowPutsCloseLeftAndTheGivenButtonsRight)
{
    FrameDialog dlg(false);
    ASSERT_TRUE(show(&dlg));
    EXPECT_EQ(uitest::buttonTexts(&dlg), (QStringList{"Close", "Fernwartung", "Update"}));
    auto *close = static_cast<QPushButton *>(uitest::button(&dlg, QStringLiteral("Close")));
    // Close is the default button and still rejects, as the click below shows: this row has no way
    // to accept.
    EXPECT_TRUE(close->isDefault());
    EXPECT_TRUE(close->property("closeButton").toBool());
    EXPECT_EQ(close->x(), 30);
    QAbstractButton *update = uitest::button(&dlg, QStringLiteral("Update"));
    // QRect::right() is the last pixel inside the rectangle, hence the extra 1: in a row 1060 wide
    // with a margin of 30 it is 1029.
    EXPECT_EQ(update->geometry().right(), buttonRow(&dlg)->width() - 30 - 1);
    EXPECT_EQ(update->font().pointSize(), dlg.font().pointSize() + 1);
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_FALSE(dlg.isVisible());
}

TEST(FrameButtons, CtrlWEscapeAndCancelReject)
{
    // Each way gets a dialog of its own in the loop, so no result carries over from the one
    // before.
    const std::function<void(QWidget *)> ways[] = {
        [](QWidget *d) { QTest::keyClick(d, Qt::Key_W, Qt::ControlModifier); },
        [](QWidget *d) { QTest::keyClick(d, Qt::Key_Escape); },
        [](QWidget *d) { QTest::mouseClick(uitest::button(d, QStringLiteral("Cancel")), Qt::LeftButton); },
    };
    for (const auto &way : ways) {
        FrameDialog dlg;
        // Queued before exec() so that it runs while the dialog is modal. The window must be
        // active first, or key presses might not reach it.
        QTimer::singleShot(0, &dlg, [&] {
            dlg.activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(&dlg));
            way(&dlg);
        });
        // Ends a dialog that ignored the step, with a value that differs from Rejected, so the
        // test fails instead of waiting forever.
        QTimer::singleShot(3000, &dlg, [&] { dlg.done(99); });
        EXPECT_EQ(dlg.exec(), QDialog::Rejected);
        // Rejecting must not pass through onAccepted().
        EXPECT_EQ(dlg.accepted, 0);
    }
}

TEST(FrameButtons, PagesInTheOrderAdded)
{
    FrameDialog dlg;
    EXPECT_EQ(dlg.tabWidget()->count(), 2);
    EXPECT_EQ(dlg.tabWidget()->tabText(1), QStringLiteral("Zweite"));
    EXPECT_EQ(dlg.tabWidget()->currentIndex(), 0);
    dlg.setCurrentPage(1);
    EXPECT_EQ(dlg.tabWidget()->currentIndex(), 1);
    // The cast gives null for a page that is not a QFrame.
    EXPECT_TRUE(qobject_cast<QFrame *>(dlg.tabWidget()->widget(1)));
}

// The test framework builds a new fixture object for each test, so neither the files written nor
// the entries of the box carry over.
class TargetComboTest : public ::testing::Test {
protected:
    uitest::InstallDir install;
    QComboBox box;
};

TEST_F(TargetComboTest, ThreeTargetsGiveFourEntries)
{
    install.writeConfig(uitest::kThreeTargets);
    // An entry left from before: if the box were not emptied first, the count below would be 5
    // instead of 4.
    box.addItem(QStringLiteral("stale"));
    EXPECT_TRUE(fillTargetCombo(&box, AppPath(install.root())));
    ASSERT_EQ(box.count(), 4);
    // The first entry is blank and selected, so no target is preset. Target n of the file is
    // therefore at index n.
    EXPECT_EQ(box.itemText(0), QString());
    EXPECT_EQ(box.itemText(1), QStringLiteral("Alpha Bank"));
    EXPECT_EQ(box.itemText(3), QStringLiteral("Gamma Soft"));
    EXPECT_EQ(box.currentIndex(), 0);
    // No override cursor may remain after the call, or the whole application would keep showing
    // it.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(TargetComboTest, LatinOneNamesAreConverted)
{
    // The bytes fc and e4 are ü and ä in Latin-1 and are not valid UTF-8 in this place, so reading
    // the file as UTF-8 would spoil the name. The same bytes stand in the list and in the section
    // header, which have to match.
    install.writeConfig("[KREDITOR]\nKreditor1=M\xfcller Z\xe4hler\n[M\xfcller Z\xe4hler]\nLine1=TAB\n");
    EXPECT_TRUE(fillTargetCombo(&box, AppPath(install.root())));
    ASSERT_EQ(box.count(), 2);
    EXPECT_EQ(box.itemText(1), QStringLiteral("Müller Zähler"));
}

TEST_F(TargetComboTest, MissingFileIsReported)
{
    uitest::ModalDriver driver(QStringLiteral("mainwindow"));
    // Starts as the arrow and changes only if an override cursor is found, so a step that never
    // ran or found none fails the check below.
    Qt::CursorShape during = Qt::ArrowCursor;
    driver.then([&](QWidget *b) {
        if (QApplication::overrideCursor())
            during = QApplication::overrideCursor()->shape();
        // fillTargetCombo() is blocked by its message box, so the step has to close it before the
        // call can return.
        static_cast<QDialog *>(b)->accept();
    });
    box.addItem(QStringLiteral("stale"));
    EXPECT_FALSE(fillTargetCombo(&box, AppPath(install.root())));
    // The old entry is gone on failure too, so no outdated target can be chosen.
    EXPECT_EQ(box.count(), 0);
    ASSERT_EQ(driver.seen().size(), 1);
    EXPECT_EQ(driver.seen().at(0).title, QStringLiteral("Zalto Konfigurationsdatei"));
    EXPECT_TRUE(driver.seen().at(0).text.contains(install.root() + QStringLiteral("/Config/ZeltoConfig.cci")));
    // The wait cursor is still set while the message is open, and it is taken back before the call
    // returns.
    EXPECT_EQ(during, Qt::WaitCursor);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(TargetComboTest, FileWithoutTargetsIsReported)
{
    // The file exists and has a list, but its one entry is the text for "not defined". It counts
    // as no target, and the message differs from the one for a missing file.
    install.writeConfig("[VERSION]\nAktCfgVersion=1\n[KREDITOR]\nKreditor1=<nicht definiert>\n");
    uitest::ModalDriver driver(QStringLiteral("mainwindow"));
    EXPECT_FALSE(fillTargetCombo(&box, AppPath(install.root())));
    EXPECT_EQ(box.count(), 0);
    ASSERT_EQ(driver.seen().size(), 1);
    EXPECT_EQ(driver.seen().at(0).title, QStringLiteral("Zalto Konfigurationsdatei"));
    EXPECT_TRUE(driver.seen().at(0).text.startsWith(
        QStringLiteral("Die Konfigurationsdatei enthält keine Kreditoren-Software")));
    EXPECT_EQ(driver.seen().at(0).buttons, QStringList{QStringLiteral("Ok")});
}

TEST_F(TargetComboTest, FileIsReadAnewAtEveryCall)
{
    install.writeConfig(uitest::kThreeTargets);
    EXPECT_TRUE(fillTargetCombo(&box, AppPath(install.root())));
    install.writeConfig("[KREDITOR]\nKreditor1=Delta\n[Delta]\nLine1=TAB\n");
    EXPECT_TRUE(fillTargetCombo(&box, AppPath(install.root())));
    // The same box goes from four entries to two, the blank one and Delta, so nothing is kept from
    // the first file and nothing is appended to it.
    EXPECT_EQ(box.count(), 2);
    EXPECT_EQ(box.itemText(1), QStringLiteral("Delta"));
}
