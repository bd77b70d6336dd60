// The settings dialog: up to six payment-software targets and the current
// one, the dialog language, the text language and what follows a typed text,
// the function button's action, and sounds. Values are read when it opens and
// all written back on OK only.
#pragma once

#include "mainwindow.h"

#include <QList>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;
class QWidget;
class Settings;

class SettingsDlg : public MainWindow {
    Q_OBJECT
public:
    // page 0 shows "Funktionstaste", 1 "Sprache", 2 "Banking".
    SettingsDlg(QWidget *parent, Settings *settings, int page);

protected slots:
    void onAccepted() override;
    void applyChanges();
    void targetSelected();

private:
    void buildLanguagePage(QFrame *page);
    void buildBankingPage(QFrame *page);
    void buildTextPage(QFrame *page);
    void buildButtonPage(QFrame *page);
    void buildSignalPage(QFrame *page);
    void loadTargets();

    Settings *settings_;
    QList<QComboBox *> targetCombos_;
    QList<QRadioButton *> targetRadios_;
    // Whether the configuration file gave the target lists; without them the
    // stored targets are kept on OK.
    bool targetsLoaded_ = false;

    QRadioButton *langGerman_ = nullptr, *langFrench_ = nullptr, *langItalian_ = nullptr, *langEnglish_ = nullptr;
    QRadioButton *ocrGerman_ = nullptr, *ocrFrench_ = nullptr, *ocrItalian_ = nullptr, *ocrEnglish_ = nullptr;
    QRadioButton *textNone_ = nullptr, *textTab_ = nullptr, *textEnter_ = nullptr, *textSpace_ = nullptr;
    QRadioButton *buttonModes_ = nullptr, *buttonEnter_ = nullptr, *buttonTab_ = nullptr, *buttonBackspace_ = nullptr,
                 *buttonEscape_ = nullptr, *buttonNone_ = nullptr, *buttonString_ = nullptr;
    QCheckBox *modeBanking_ = nullptr, *modeText_ = nullptr, *modeDigits_ = nullptr, *modeIban_ = nullptr;
    QLineEdit *stringField_ = nullptr;
    QCheckBox *sound_ = nullptr;
};
