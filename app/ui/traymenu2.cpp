#include "traymenu2.h"

#include <QAction>
#include <QEventLoop>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>

namespace {

const char *const kSubmenuStyle = "QMenu { background-color: #0e0e0e; color: #aaaaaa; padding-left: 15 } "
                                  "QMenu::item:selected { color: white; background-color: #0f0f0f }";

const QColor kHighlight(0xff, 0xa8, 0x14);
const QColor kPressed(0x3d, 0x3b, 0x3c);

// clang-format off
const char *const kIcons[TrayMenu2::kRows] = {"financial", "scan",  "settings", "test",
                                              "support",   "info",  "close"};
// clang-format on

QString image(const QString &name)
{
    return QStringLiteral(":/Zalto/images/tray-%1.png").arg(name);
}

} // namespace

// scale_ has to be set before the first px() call. At 144 dpi it is 1.5, which makes the window
// 420 by 660 pixels.
TrayMenu2::TrayMenu2(QWidget *parent) : QWidget(parent, Qt::Popup)
{
    const float s = static_cast<float>(logicalDpiY()) / 96.0f;
    scale_ = s;
    setFixedSize(px(280), px(440));
    targetsMenu_ = new QMenu(this);
    modesMenu_ = new QMenu(this);
}

// loop_ points to a loop on the stack of exec(). Ending it lets exec() return when the menu is
// deleted while open.
TrayMenu2::~TrayMenu2()
{
    if (loop_)
        loop_->exit();
}

// Rounds to the nearest pixel and does not shrink below the design size: at scale 1.25, 58 becomes
// 72.5 and then 73, while at 0.75 it stays 58.
int TrayMenu2::px(int n) const
{
    if (scale_ > 1.0f)
        return static_cast<int>(static_cast<float>(n) * scale_ + 0.5f);
    return n;
}

void TrayMenu2::setTargets(const QList<QAction *> &targets)
{
    targetsMenu_->clear();
    if (targets_ != targets)
        targets_ = targets;
    const QFontMetrics metrics(targetsMenu_->font());
    for (int i = 0; i < targets_.size(); ++i) {
        QAction *action = targets_.at(i);
        if (!action || !action->isVisible())
            continue;
        QAction *entry = targetsMenu_->addAction(metrics.elidedText(action->text(), Qt::ElideRight, px(188)));
        entry->setCheckable(true);
        entry->setData(i);
        entry->setChecked(action->isChecked());
    }
    updateItemText(targetsMenu_, 0);
}

// Here the given actions themselves go into the submenu, so choosing one triggers it directly.
// clear() deletes only actions whose parent is the menu.
void TrayMenu2::setModes(const QList<QAction *> &modes)
{
    modesMenu_->clear();
    modesMenu_->addActions(modes);
    updateItemText(modesMenu_, 1);
}

void TrayMenu2::updateItemText(QMenu *menu, int row)
{
    if (row < 0 || row >= kRows)
        return;
    QString text;
    for (QAction *action : menu->actions()) {
        if (action->isChecked()) {
            text = action->text();
            break;
        }
    }
    itemText_[row] = text;
}

void TrayMenu2::setItemText(int row, const QString &text)
{
    if (row < 0 || row >= kRows)
        return;
    QString plain = text;
    itemText_[row] = plain.remove(QLatin1Char('&'));
}

// At scale 1, y from 142 to 180 gives row 0, 181 gives row 1 and 420 gives row 6, while 141 and
// 421 lie outside.
int TrayMenu2::itemAt(const QPoint &pos) const
{
    const int y = pos.y();
    if (y > px(141) && y < px(421))
        return (y - px(141)) / px(40);
    return -1;
}

// The row height is scaled first and then multiplied, so rounding leaves all rows equally high. At
// scale 1, row 2 covers y from 221 to 260.
QRect TrayMenu2::itemRect(int row) const
{
    if (row < 0 || row >= kRows)
        return QRect();
    return QRect(0, px(141) + row * px(40), px(280), px(40));
}

QPoint TrayMenu2::popupPosition(const QPoint &p) const
{
    const int w = width(), h = height();
    QScreen *screen = QGuiApplication::screenAt(p);
    // No screen is found for a point that lies between or outside the screens.
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen->availableGeometry();
    const int left = area.left(), top = area.top(), right = area.right(), bottom = area.bottom();
    const int d = style()->pixelMetric(QStyle::PM_MenuDesktopFrameWidth, nullptr, this);

    QPoint pos = p;
    // In right-to-left layouts the menu extends to the left of the point, so its left edge is
    // checked first.
    if (isRightToLeft()) {
        pos.setX(p.x() - w);
        if (pos.x() < left + d)
            pos.setX(qMax(p.x(), left + d));
        if (pos.x() + w - 1 > right - d)
            pos.setX(qMax(p.x() - w, right - d - w + 1));
    } else {
        // right() is the last pixel inside the area, hence the 1 in these sums. With right 1919,
        // width 280, d 0 and a point at x 1800, the menu would end at 2079 and moves to 1640.
        if (pos.x() + w - 1 > right - d)
            pos.setX(right - d - w + 1);
        if (pos.x() < left + d)
            pos.setX(qMax(p.x(), left + d));
    }
    // Without room below, the menu opens above the point, or higher still if the point lies below
    // the usable area. With bottom 1039, height 440 and d 0, y 1030 gives 590 and y 1045 gives
    // 600.
    if (pos.y() + h - 1 > bottom - d)
        pos.setY(qMin(p.y() - h - d, bottom - d - h + 1));
    else if (pos.y() < top + d)
        pos.setY(top + d);
    if (pos.y() < top + d)
        pos.setY(top + d);
    // Checked last, so a menu taller than the area keeps its lower edge on the screen at the
    // expense of the header.
    if (pos.y() + h - 1 > bottom - d)
        pos.setY(bottom - h + 1);
    return pos;
}

// The place comes from hoverItem_, while row is only recorded as the open one. Without a hovered
// row nothing opens and the result is null.
QAction *TrayMenu2::showSubmenu(QMenu *menu, int row)
{
    menu->setStyleSheet(QString::fromLatin1(kSubmenuStyle));
    const QRect r = itemRect(hoverItem_);
    if (!r.isValid())
        return nullptr;
    menu->setFixedWidth(px(230));
    // 24 pixels per action plus 3, rounded up to whole menu rows: at scale 1 five actions need 123
    // and get 160.
    int h = menu->actions().size() * 24 + 3;
    if (scale_ > 1.0f)
        h = static_cast<int>(static_cast<float>(h) * scale_ + 0.5f);
    const int rowHeight = px(40);
    menu->setFixedHeight((h + rowHeight - 1) / rowHeight * rowHeight);
    openItem_ = row;
    update();
    QPointer<TrayMenu2> self(this);
    QAction *chosen = menu->exec(mapToGlobal(QPoint(r.left() + px(25), r.bottom())));
    if (!self)
        return nullptr;
    openItem_ = -1;
    update();
    return chosen;
}

void TrayMenu2::exec(const QPoint &globalPos)
{
    QEventLoop loop;
    // Must be set before the window shows, because hideEvent() uses it to tell a menu run by
    // exec() from one that was merely shown.
    loop_ = &loop;
    move(popupPosition(globalPos));
    show();
    QPointer<TrayMenu2> self(this);
    loop.exec();
    if (self)
        loop_ = nullptr;
}

void TrayMenu2::showEvent(QShowEvent *event)
{
    setMouseTracking(true);
    QFont submenuFont = font();
    submenuFont.setPixelSize(px(12));
    targetsMenu_->setFont(submenuFont);
    modesMenu_->setFont(submenuFont);
    QFont own = font();
    own.setPixelSize(px(14));
    setFont(own);
    // Texts are fetched at each opening, so a changed action text appears the next time. A row
    // without an action stays blank.
    for (int row = 2; row < kRows; ++row)
        setItemText(row, actions_[row] ? actions_[row]->text() : QString());
    QWidget::showEvent(event);
}

void TrayMenu2::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (loop_) {
        loop_->exit();
        loop_ = nullptr;
    } else {
        // Shown without exec(), the menu has no one waiting for it and deletes itself once hidden.
        deleteLater();
    }
}

void TrayMenu2::mouseMoveEvent(QMouseEvent *event)
{
    const int h = itemAt(event->pos());
    // Moving to another row cancels the press, so releasing the button there triggers nothing.
    if (h != hoverItem_) {
        hoverItem_ = h;
        pressed_ = false;
        update();
    }
}

void TrayMenu2::leaveEvent(QEvent *)
{
    hoverItem_ = -1;
    update();
}

void TrayMenu2::mousePressEvent(QMouseEvent *event)
{
    // An open pop-up also receives presses beside it, and these close the menu.
    if (!rect().contains(event->pos())) {
        hide();
        return;
    }
    pressed_ = true;
    const int h = itemAt(event->pos());
    if (h != hoverItem_) {
        hoverItem_ = h;
        update();
    }
    QPointer<TrayMenu2> self(this);
    if (hoverItem_ == 0) {
        QAction *chosen = showSubmenu(targetsMenu_, 0);
        if (!self)
            return;
        if (chosen) {
            // The chosen entry is a copy, so its stored index leads to the real action. The list
            // is then rebuilt to take over the new check marks and the row text.
            const int index = chosen->data().toInt();
            if (index >= 0 && index < targets_.size() && targets_.at(index))
                targets_.at(index)->trigger();
            if (!self)
                return;
            setTargets(targets_);
        }
        update();
    } else if (hoverItem_ == 1) {
        QAction *chosen = showSubmenu(modesMenu_, 1);
        if (!self)
            return;
        if (chosen)
            updateItemText(modesMenu_, 1);
        update();
    }
    update();
}

void TrayMenu2::mouseReleaseEvent(QMouseEvent *)
{
    if (!pressed_)
        return;
    pressed_ = false;
    if (hoverItem_ >= 2 && hoverItem_ < kRows) {
        const QPointer<QAction> action = actions_[hoverItem_];
        QPointer<TrayMenu2> self(this);
        // Hidden before the action runs, since an open pop-up would hold the mouse and keyboard
        // while the action shows a dialog.
        hide();
        if (action)
            action->trigger();
        if (self)
            update();
    } else {
        update();
    }
}

void TrayMenu2::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    p.fillRect(rect(), Qt::black);
    p.drawPixmap(QRect(0, 0, px(280), px(122)), QPixmap(QStringLiteral(":/Zalto/images/tray-menu-header.png")));
    const int rowHeight = px(40);
    const QFontMetrics metrics(font());
    for (int i = 0; i < kRows; ++i) {
        const QRect row = itemRect(i);
        const bool highlighted = i == hoverItem_ || i == openItem_;
        if (i == hoverItem_ && pressed_)
            p.fillRect(row, kPressed);
        const QString name = QString::fromLatin1(kIcons[i]);
        const QPixmap icon(image(highlighted ? name + QStringLiteral("-blue") : name));
        p.drawPixmap(px(21), row.top() + (rowHeight - icon.height()) / 2, icon);
        p.setPen(highlighted ? kHighlight : (isEnabled() ? QColor(Qt::white) : QColor(Qt::gray)));
        const QRect textRect(px(58), row.top(), px(178), rowHeight);
        p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   metrics.elidedText(itemText_[i], Qt::ElideRight, px(178)));
        if (i <= 1) {
            QString arrow = i == openItem_ ? QStringLiteral("popdown") : QStringLiteral("popup");
            if (i == hoverItem_)
                arrow += QStringLiteral("-blue");
            const QPixmap pixmap(image(arrow));
            p.drawPixmap(px(236), row.top() + (rowHeight - pixmap.height()) / 2, pixmap);
        }
    }
}
