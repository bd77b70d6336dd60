// The tray pop-up menu: row geometry, where it opens, the submenus, which
// press and release sequences trigger an action, and its painting.
#include "uitest.h"

#include "traymenu2.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>

#include <memory>

namespace {

// The painting test looks for this exact colour in a row's text column: it must occur in the
// hovered row and not in the one below.
const QRgb kAccent = qRgb(0xff, 0xa8, 0x14);

// A mouse event straight to the menu, as the pop-up receives it.
void mouse(QWidget *w, QEvent::Type type, const QPoint &pos)
{
    // A move names no button, and only a press counts as held, so a move sent between press and
    // release does not tell the menu that a button is down.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
    // mapToGlobal keeps local and global positions in step, also for points outside the widget
    // such as (-20, -20). sendEvent delivers at once, so the tests can check the result on the
    // next line.
    QMouseEvent event(type, pos, w->mapToGlobal(pos), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// Gives each test a fresh menu of seven rows: row 0 shows the checked target, row 1 the checked
// mode, and rows 2 to 6 the plain actions, so rows[i] belongs to menu row i + 2.
class TrayMenuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        menu = new TrayMenu2;
        // The menu may delete itself once hidden. The guard turns null then, and the delete in
        // TearDown does nothing instead of freeing it twice.
        guard = menu;
        for (const char *text : {"&Einstellungen...", "&Test Center", "&Hilfe", "&Über Zalto", "&Beenden"}) {
            auto *action = new QAction(QString::fromUtf8(text), &owner);
            QObject::connect(action, &QAction::triggered, [this, action] {
                triggered.append(action->text());
                visibleWhenTriggered = menu && menu->isVisible();
            });
            rows.append(action);
        }
        menu->setSettingsAction(rows[0]);
        menu->setTestCenterAction(rows[1]);
        menu->setHelpAction(rows[2]);
        menu->setAboutAction(rows[3]);
        menu->setQuitAction(rows[4]);

        modes = new QActionGroup(&owner);
        for (const char *text : {"&Banking", "&Text", "&Ziffern", "&IBAN"}) {
            auto *action = modes->addAction(QString::fromUtf8(text));
            action->setCheckable(true);
            QObject::connect(action, &QAction::triggered, [this, action] { triggered.append(action->text()); });
        }
        // setChecked emits toggled but not triggered, so this preparation leaves the list of
        // triggered texts empty.
        modes->actions().at(0)->setChecked(true);
        menu->setModes(modes->actions());

        targetGroup = new QActionGroup(&owner);
        for (const char *text : {"Alpha Bank", "Verborgen", "Beta && Co", "Gamma Soft"}) {
            auto *action = targetGroup->addAction(QString::fromUtf8(text));
            action->setCheckable(true);
            QObject::connect(action, &QAction::triggered, [this, action] { triggered.append(action->text()); });
            targets.append(action);
        }
        // Hiding an entry in the middle makes list index and submenu position differ: the visible
        // entries have positions 0, 1, 2 but indices 0, 2, 3.
        targets.at(1)->setVisible(false);
        targets.at(2)->setChecked(true);
        menu->setTargets(targets);
    }
    void TearDown() override { delete guard.data(); }

    bool showMenu(const QPoint &at = QPoint(200, 200))
    {
        menu->move(at);
        menu->show();
        return QTest::qWaitForWindowExposed(menu);
    }
    QPoint rowCentre(int row) const { return menu->itemRect(row).center(); }

    // Runs the submenu of a row: step acts on the open submenu.
    void withSubmenu(int row, std::function<void(QMenu *)> step)
    {
        // Queued before the press, because the press is expected to return only after the submenu
        // has closed. The tests rely on that when they read captured locals right after this call,
        // and a step has to close the submenu, by a key or close(), to let the test go on.
        QTimer::singleShot(50, menu, [step] {
            auto *open = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            EXPECT_NE(open, nullptr);
            if (open)
                step(open);
        });
        mouse(menu, QEvent::MouseMove, rowCentre(row));
        mouse(menu, QEvent::MouseButtonPress, rowCentre(row));
    }

    QObject owner;
    TrayMenu2 *menu = nullptr;
    QPointer<TrayMenu2> guard;
    QList<QAction *> rows, targets;
    QActionGroup *modes = nullptr, *targetGroup = nullptr;
    QStringList triggered;
    // Starts as true, so a false value proves that a row's action ran and found the menu hidden.
    bool visibleWhenTriggered = true;
};

} // namespace

TEST_F(TrayMenuTest, RowsAtTheScreensScale)
{
    const float s = menu->logicalDpiY() / 96.0f;
    // Worked out here rather than taken from the menu's own px, so that the rounding is checked
    // independently. At 144 dpi s is 1.5 and px(141) is 211.5 + 0.5 = 212; at 96 dpi or less,
    // lengths stay unscaled.
    auto px = [s](int n) { return s > 1 ? static_cast<int>(n * s + 0.5f) : n; };
    EXPECT_EQ(menu->size(), QSize(px(280), px(440)));
    EXPECT_EQ(menu->itemRect(0), QRect(0, px(141), px(280), px(40)));
    // Six rounded row heights, not one rounded sum: at 100 dpi px(40) is 42, giving 252, while
    // px(240) would be 250.
    EXPECT_EQ(menu->itemRect(6), QRect(0, px(141) + 6 * px(40), px(280), px(40)));
    EXPECT_FALSE(menu->itemRect(7).isValid());
    EXPECT_FALSE(menu->itemRect(-1).isValid());
    const struct {
        // At 96 dpi y = 141 is still no row, although itemRect(0) starts there; 142 is row 0. The
        // boundary to row 1 has no such gap: 181 already belongs to it. 420 is the last line of
        // row 6, and 421 lies below the rows.
        int y, row;
        // clang-format off
    } cases[] = {{0, -1}, {px(141), -1}, {px(141) + 1, 0}, {px(181), 1}, {px(421) - 1, 6},
                 {px(421), -1}, {px(439), -1}};
    // clang-format on
    for (const auto &c : cases)
        EXPECT_EQ(menu->itemAt(QPoint(5, c.y)), c.row) << c.y;
    // Only y counts.
    EXPECT_EQ(menu->itemAt(QPoint(-50, px(200))), menu->itemAt(QPoint(270, px(200))));
}

TEST_F(TrayMenuTest, PopupPositionStaysOnTheScreen)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const int d = menu->style()->pixelMetric(QStyle::PM_MenuDesktopFrameWidth, nullptr, menu);
    const int w = menu->width(), h = menu->height();
    // right() and bottom() are the last pixels inside the area, hence the + 1 below: with right =
    // 1919, d = 0 and w = 280 the menu starts at 1640 and covers 1640 to 1919.
    const int right = area.right(), bottom = area.bottom();
    // With bottom = 1079, h = 440 and d = 0, a cursor at y = 979 leaves no room below, so the menu
    // opens above it at 979 - 440 = 539. In the corner the smaller of 629 and 640 wins, which
    // keeps the menu clear of the cursor.
    const struct {
        QPoint p, pos;
    } leftToRight[] = {
        {{100, 100}, {100, 100}},
        // At the tray in the bottom right corner: above and to the left of the cursor.
        {{right - 10, bottom - 10}, {right - d - w + 1, qMin(bottom - 10 - h - d, bottom - d - h + 1)}},
        {{right - 10, 100}, {right - d - w + 1, 100}},
        {{area.left() - 50, 100}, {area.left() + d, 100}},
        {{100, area.top()}, {100, area.top() + d}},
        {{100, bottom - 100}, {100, bottom - 100 - h - d}},
    };
    for (const auto &c : leftToRight) {
        const QPoint pos = menu->popupPosition(c.p);
        EXPECT_EQ(pos, c.pos) << c.p.x() << "," << c.p.y();
        EXPECT_TRUE(area.contains(QRect(pos, menu->size()))) << c.p.x() << "," << c.p.y();
    }
    menu->setLayoutDirection(Qt::RightToLeft);
    // In this direction the menu lies to the left of the cursor: with w = 280, x = 1000 gives 720.
    // At x = 100 that would be -180, off the screen, so it starts at the cursor instead.
    const struct {
        QPoint p, pos;
    } rightToLeft[] = {
        {{1000, 100}, {1000 - w, 100}},
        {{100, 100}, {qMax(100, area.left() + d), 100}},
        {{right - 10, bottom - 10}, {right - 10 - w, qMin(bottom - 10 - h - d, bottom - d - h + 1)}},
    };
    for (const auto &c : rightToLeft)
        EXPECT_EQ(menu->popupPosition(c.p), c.pos) << c.p.x() << "," << c.p.y();
}

TEST_F(TrayMenuTest, RowTexts)
{
    EXPECT_EQ(menu->itemText(0), QStringLiteral("Beta && Co")); // keeps its "&"
    EXPECT_EQ(menu->itemText(1), QStringLiteral("&Banking"));
    ASSERT_TRUE(showMenu());
    EXPECT_EQ(menu->itemText(2), QStringLiteral("Einstellungen..."));
    EXPECT_EQ(menu->itemText(5), QStringLiteral("Über Zalto"));
    EXPECT_EQ(menu->itemText(6), QStringLiteral("Beenden"));
    // No checked entry: the row stays blank.
    targetGroup->setExclusive(false);
    targets.at(2)->setChecked(false);
    menu->setTargets(targets);
    EXPECT_EQ(menu->itemText(0), QString());
}

TEST_F(TrayMenuTest, HiddenTargetsKeepTheIndicesOfTheOthers)
{
    QList<QAction *> entries = menu->targetsMenu()->actions();
    ASSERT_EQ(entries.size(), 3);
    // The data is the index in the list given to setTargets. With the bare position, choosing
    // "Gamma Soft" at 2 would hit "Beta && Co", which has index 2.
    EXPECT_EQ(entries.at(0)->data().toInt(), 0);
    EXPECT_EQ(entries.at(1)->data().toInt(), 2);
    EXPECT_EQ(entries.at(2)->data().toInt(), 3);
    EXPECT_TRUE(entries.at(1)->isChecked());
    EXPECT_FALSE(entries.at(0)->isChecked());
}

TEST_F(TrayMenuTest, ChoosingATargetTriggersItsAction)
{
    ASSERT_TRUE(showMenu());
    int submenuHeight = 0, submenuWidth = 0;
    withSubmenu(0, [&](QMenu *open) {
        submenuHeight = open->height();
        submenuWidth = open->width();
        EXPECT_EQ(menu->openItem(), 0);
        open->setActiveAction(open->actions().at(2)); // "Gamma Soft", index 3
        QTest::keyClick(open, Qt::Key_Return);
    });
    EXPECT_EQ(triggered, QStringList{QStringLiteral("Gamma Soft")});
    EXPECT_TRUE(targets.at(3)->isChecked());
    EXPECT_EQ(menu->itemText(0), QStringLiteral("Gamma Soft"));
    EXPECT_TRUE(menu->targetsMenu()->actions().at(2)->isChecked());
    EXPECT_EQ(menu->openItem(), -1);
    EXPECT_TRUE(menu->isVisible()); // the menu stays open
    EXPECT_EQ(submenuWidth, menu->px(230));
    // The hidden target adds no height: a fourth entry would give 99 and so three steps of 40. The
    // quoted heights 75, 99 and 267 fit 24 per entry plus 3.
    EXPECT_EQ(submenuHeight, 2 * menu->px(40)); // 3 entries: 75 rounded up to 80
}

TEST_F(TrayMenuTest, ChoosingAModeTriggersTheRealAction)
{
    ASSERT_TRUE(showMenu());
    int submenuHeight = 0;
    withSubmenu(1, [&](QMenu *open) {
        submenuHeight = open->height();
        EXPECT_EQ(open->styleSheet().left(6), QStringLiteral("QMenu "));
        // Works only if the submenu holds the mode actions themselves; the targets submenu is
        // addressed through its own entries instead.
        open->setActiveAction(modes->actions().at(3));
        QTest::keyClick(open, Qt::Key_Return);
    });
    EXPECT_EQ(triggered, QStringList{QStringLiteral("&IBAN")});
    EXPECT_EQ(menu->itemText(1), QStringLiteral("&IBAN"));
    EXPECT_EQ(submenuHeight, 3 * menu->px(40)); // 4 modes: 99 rounded up to 120
    // Closing the submenu without a choice changes nothing.
    withSubmenu(1, [](QMenu *open) { QTest::keyClick(open, Qt::Key_Escape); });
    EXPECT_EQ(triggered.size(), 1);
}

TEST_F(TrayMenuTest, SubmenuHeightsAtTheScreensScale)
{
    QList<QAction *> many;
    for (int i = 0; i < 11; ++i)
        many.append(new QAction(QStringLiteral("Ziel %1").arg(i), &owner));
    menu->setTargets(many);
    ASSERT_TRUE(showMenu());
    int targetsHeight = 0, modesHeight = 0, width = 0;
    withSubmenu(0, [&](QMenu *open) {
        targetsHeight = open->height();
        width = open->width();
        // Ends the submenu without a choice, which lets withSubmenu return.
        open->close();
    });
    withSubmenu(1, [&](QMenu *open) {
        modesHeight = open->height();
        open->close();
    });
    EXPECT_EQ(targetsHeight, 7 * menu->px(40)); // 267 rounded up to 280
    EXPECT_EQ(modesHeight, 3 * menu->px(40));   // 99 rounded up to 120
    EXPECT_EQ(width, menu->px(230));
    uitest::saveScreenshot(menu, QStringLiteral("traymenu"), QStringLiteral("menu-%1dpi").arg(uitest::screenDpi()));
}

TEST_F(TrayMenuTest, PressAndReleaseOnOneRowTriggersAfterHiding)
{
    ASSERT_TRUE(showMenu());
    mouse(menu, QEvent::MouseMove, rowCentre(2));
    mouse(menu, QEvent::MouseButtonPress, rowCentre(2));
    EXPECT_TRUE(triggered.isEmpty()); // a press alone does nothing
    mouse(menu, QEvent::MouseButtonRelease, rowCentre(2));
    EXPECT_EQ(triggered, QStringList{QStringLiteral("&Einstellungen...")});
    // The handler stored this while it ran, which shows the order: the menu hides first and
    // triggers the action afterwards.
    EXPECT_FALSE(visibleWhenTriggered);
}

TEST_F(TrayMenuTest, MovingToAnotherRowBeforeReleaseTriggersNothing)
{
    ASSERT_TRUE(showMenu());
    mouse(menu, QEvent::MouseMove, rowCentre(2));
    mouse(menu, QEvent::MouseButtonPress, rowCentre(2));
    mouse(menu, QEvent::MouseMove, rowCentre(4));
    mouse(menu, QEvent::MouseButtonRelease, rowCentre(4));
    EXPECT_TRUE(triggered.isEmpty());
    EXPECT_TRUE(menu->isVisible());
    // A release without a press, and a release on the header, do nothing either.
    mouse(menu, QEvent::MouseButtonRelease, rowCentre(4));
    // The point is inside the menu but above the first row, which starts at 141 or further down,
    // so this is the "no row" case and not a press outside.
    mouse(menu, QEvent::MouseButtonPress, QPoint(100, 50));
    mouse(menu, QEvent::MouseButtonRelease, QPoint(100, 50));
    EXPECT_TRUE(triggered.isEmpty());
    EXPECT_TRUE(menu->isVisible());
}

TEST_F(TrayMenuTest, PressOutsideHidesTheMenu)
{
    ASSERT_TRUE(showMenu());
    // A pop-up also receives presses outside its own rectangle, so a negative position stands for
    // a click elsewhere on the screen.
    mouse(menu, QEvent::MouseButtonPress, QPoint(-20, -20));
    EXPECT_FALSE(menu->isVisible());
    EXPECT_TRUE(triggered.isEmpty());
}

TEST_F(TrayMenuTest, ExecReturnsOnceTheActionHasRun)
{
    // exec does not return while the menu is open, so the click is queued first and runs inside
    // exec's event loop.
    QTimer::singleShot(50, menu, [this] {
        EXPECT_TRUE(menu->isVisible());
        mouse(menu, QEvent::MouseMove, rowCentre(5));
        mouse(menu, QEvent::MouseButtonPress, rowCentre(5));
        mouse(menu, QEvent::MouseButtonRelease, rowCentre(5));
    });
    // Lets exec return after three seconds if the click fails to close the menu, so the test fails
    // instead of hanging. With menu as context, the timer is dropped when the menu is deleted.
    QTimer::singleShot(3000, menu, [this] { menu->hide(); });
    const QPoint at(QGuiApplication::primaryScreen()->availableGeometry().bottomRight() - QPoint(5, 5));
    menu->exec(at);
    EXPECT_EQ(triggered, QStringList{QStringLiteral("&Über Zalto")});
    EXPECT_FALSE(menu->isVisible());
    EXPECT_EQ(menu->pos(), menu->popupPosition(at));
    // Hidden after exec, the owner deletes it later; that stays safe.
    menu->deleteLater();
    // Carries out the pending delete right here, since the test does not return to an event loop
    // before its last check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
}

TEST_F(TrayMenuTest, HiddenWithoutLoopDeletesItself)
{
    ASSERT_TRUE(showMenu());
    // No exec is waiting here, so hiding has to schedule the deletion itself; in the test before,
    // the caller did that.
    menu->hide();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
}

namespace {
// The brightest pixel in the text column of a row.
int brightestText(const QImage &image, const QRect &row, int px58, int px236)
{
    // Green is left out, since white text already gives 255 from red or blue. The row's last line
    // is included, the column px236 is not.
    int best = 0;
    for (int y = row.top(); y <= row.bottom(); ++y)
        for (int x = px58; x < px236; ++x)
            best = qMax(best, qMax(qRed(image.pixel(x, y)), qBlue(image.pixel(x, y))));
    return best;
}
bool hasColour(const QImage &image, const QRect &r, QRgb colour)
{
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (image.pixel(x, y) == colour)
                return true;
    return false;
}
} // namespace

TEST_F(TrayMenuTest, PaintingHoverPressAndDisabled)
{
    ASSERT_TRUE(showMenu());
    // Format_RGB32 makes each pixel read as opaque, so values can be compared directly with qRgb.
    QImage image = menu->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int x58 = menu->px(58), x236 = menu->px(236);
    EXPECT_EQ(brightestText(image, menu->itemRect(3), x58, x236), 255); // white text
    EXPECT_EQ(image.pixel(5, menu->itemRect(3).center().y()), qRgb(0, 0, 0));
    uitest::saveScreenshot(image, QStringLiteral("traymenu"), QStringLiteral("normal"));

    mouse(menu, QEvent::MouseMove, rowCentre(3));
    EXPECT_EQ(menu->hoverItem(), 3);
    image = menu->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(hasColour(image, QRect(x58, menu->itemRect(3).top(), x236 - x58, menu->px(40)), kAccent));
    EXPECT_FALSE(hasColour(image, QRect(x58, menu->itemRect(4).top(), x236 - x58, menu->px(40)), kAccent));
    uitest::saveScreenshot(image, QStringLiteral("traymenu"), QStringLiteral("hover"));

    mouse(menu, QEvent::MouseButtonPress, rowCentre(3));
    image = menu->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(image.pixel(5, menu->itemRect(3).center().y()), qRgb(0x3d, 0x3b, 0x3c));
    uitest::saveScreenshot(image, QStringLiteral("traymenu"), QStringLiteral("pressed"));
    mouse(menu, QEvent::MouseMove, rowCentre(4)); // leaves the press

    // Sent by hand, since no real pointer leaves the menu. It must clear the hover, so that no row
    // is highlighted in the next picture.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(menu, &leave);
    EXPECT_EQ(menu->hoverItem(), -1);
    menu->setEnabled(false);
    image = menu->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int row = 0; row < TrayMenu2::kRows; ++row)
        EXPECT_LT(brightestText(image, menu->itemRect(row), x58, x236), 200) << row;
    uitest::saveScreenshot(image, QStringLiteral("traymenu"), QStringLiteral("disabled"));
}
