// The menu of the tray icon: a dark, custom-painted pop-up window with a
// header picture and seven rows. Rows 0 and 1 show the current target and
// reading mode and open a submenu to change them; rows 2 to 6 trigger the
// settings, test centre, help, about and quit actions. It tracks the mouse
// itself and runs its own event loop in exec().
#pragma once

#include <QAction>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class QEventLoop;
class QMenu;

class TrayMenu2 : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRows = 7;

    explicit TrayMenu2(QWidget *parent = nullptr);
    ~TrayMenu2() override;

    // Rebuilds the targets submenu from the visible actions; each entry keeps
    // the index of its action in the whole list.
    void setTargets(const QList<QAction *> &targets);
    void setModes(const QList<QAction *> &modes);
    void setSettingsAction(QAction *action) { actions_[2] = action; }
    void setTestCenterAction(QAction *action) { actions_[3] = action; }
    void setHelpAction(QAction *action) { actions_[4] = action; }
    void setAboutAction(QAction *action) { actions_[5] = action; }
    void setQuitAction(QAction *action) { actions_[6] = action; }

    // Shows the menu near the global position and returns once it is hidden.
    void exec(const QPoint &globalPos);
    // The row at a point in widget coordinates (only y counts), or -1.
    int itemAt(const QPoint &pos) const;
    // The row's rectangle; invalid outside 0..6.
    QRect itemRect(int row) const;
    // Top-left corner for the menu opened at the global position.
    QPoint popupPosition(const QPoint &globalPos) const;
    // Runs the submenu below the hovered row; the chosen action or null.
    QAction *showSubmenu(QMenu *menu, int row);
    // Row text = text of the menu's first checked action (empty when none).
    void updateItemText(QMenu *menu, int row);
    // Row text = text without its "&" characters.
    void setItemText(int row, const QString &text);

    QString itemText(int row) const { return row >= 0 && row < kRows ? itemText_[row] : QString(); }
    QMenu *targetsMenu() const { return targetsMenu_; }
    QMenu *modesMenu() const { return modesMenu_; }
    int hoverItem() const { return hoverItem_; }
    int openItem() const { return openItem_; }
    // n design pixels at this widget's scale.
    int px(int n) const;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    float scale_ = 1.0f;
    QString itemText_[kRows];
    int hoverItem_ = -1;
    bool pressed_ = false;
    int openItem_ = -1;
    QMenu *targetsMenu_ = nullptr;
    QMenu *modesMenu_ = nullptr;
    QEventLoop *loop_ = nullptr;
    QList<QAction *> targets_;
    QPointer<QAction> actions_[kRows]; // rows 2 to 6
};
