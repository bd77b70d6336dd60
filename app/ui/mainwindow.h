// The frame of the program's large dialogs: frameless, fixed size, centred, a
// black background with the product logo at the top left and the maker's logo
// at the top right, a tab area, a button row and a footer band with the maker
// notice. Derived dialogs add pages and one of the two button rows.
#pragma once

#include <QDialog>
#include <QList>

class AppPath;
class QComboBox;
class QFrame;
class QPushButton;
class QTabWidget;

class MainWindow : public QDialog {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);

    // A new last tab; the caller puts the page's layout on the frame.
    QFrame *addPage(const QString &title);
    // Close (the default button) at the left, the given buttons at the right.
    void addCloseButtonRow(const QList<QPushButton *> &buttons);
    // Cancel at the left, OK (the default button) at the right.
    void addCancelOkButtonRow();
    void setCurrentPage(int index);
    // Width of the tab area in pixels (already scaled).
    int pageWidth() const;

    float scaleFactor() const { return scaleFactor_; }
    QTabWidget *tabWidget() const { return tabWidget_; }

protected slots:
    virtual void onAccepted();
    virtual void onCanceled();

protected:
    void paintEvent(QPaintEvent *event) override;
    // n design pixels at this dialog's scale.
    int px(int n) const;

private:
    QFrame *buttonRow();
    QPushButton *rowButton(const QString &text);

    float scaleFactor_ = 1.0f;
    QTabWidget *tabWidget_ = nullptr;
};

// Fills the combo box with an empty entry and the target names of the
// configuration file. A missing file or one without targets is reported in a
// box and leaves the combo box empty; then the result is false.
bool fillTargetCombo(QComboBox *box, const AppPath &path);
