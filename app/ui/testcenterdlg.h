// The first-use and test dialog, in one of two modes fixed at construction:
//
// - first steps: the user chooses the payment software once; "Fertigstellen"
//   accepts only with a choice made, which currentTarget() then names;
// - Test Center: each scanned code line handed to handleCodeline() is checked
//   and its account, reference and amount are shown; nothing is typed.
//   "Wiederholen" clears the test.
//
// Whoever runs the dialog routes the recognised lines to handleCodeline() and
// stores the chosen target after an accepted run.
#pragma once

#include "apppath.h"
#include "mainwindow.h"

#include <QString>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedLayout;
class QWidget;

class TestCenterDlg : public MainWindow {
    Q_OBJECT
public:
    TestCenterDlg(QWidget *parent, const AppPath &path, bool firstSteps);

    // The chosen target's name; empty in Test Center mode.
    QString currentTarget() const;
    // True while handleCodeline() handles a line (its boxes run meanwhile).
    bool isBusy() const { return busy_; }

public slots:
    void handleCodeline(const QString &line);
    // Neither mode shows the pen's state.
    void handlePenAvailable(bool yes);

protected slots:
    void handleRepeat();
    void handleFertig();

private:
    QWidget *firstStepsPage();
    QWidget *testCenterPage();
    // Plays the file when the signals are switched on at this moment.
    void playSound(const QString &file) const;

    AppPath path_;
    QStackedLayout *pages_ = nullptr;
    QComboBox *targets_ = nullptr;
    QPushButton *fertig_ = nullptr;
    QLineEdit *testField_ = nullptr;
    QStackedLayout *result_ = nullptr;
    QLabel *account_ = nullptr;
    QLabel *reference_ = nullptr;
    QLabel *amount_ = nullptr;
    bool busy_ = false;
};
