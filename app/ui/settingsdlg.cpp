#include "settingsdlg.h"

#include "settings.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpacerItem>
#include <QVBoxLayout>

namespace {

QVBoxLayout *pageLayout(QWidget *page, int margin, int spacing)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(margin, margin, margin, margin);
    layout->setSpacing(spacing);
    return layout;
}

QLabel *topLabel(const QString &text)
{
    auto *label = new QLabel(text);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

} // namespace

SettingsDlg::SettingsDlg(QWidget *parent, Settings *settings, int page) : MainWindow(parent), settings_(settings)
{
    setWindowTitle(tr("Zalto Einstellungen"));
    buildLanguagePage(addPage(tr("Sprache")));
    buildBankingPage(addPage(tr("Banking")));
    buildTextPage(addPage(tr("Text && Nummern")));
    buildButtonPage(addPage(tr("Funktionstaste")));
    buildSignalPage(addPage(tr("Signal")));
    switch (page) {
    case 0:
        setCurrentPage(3);
        break;
    case 1:
        setCurrentPage(0);
        break;
    case 2:
        setCurrentPage(1);
        break;
    default:
        break;
    }
    addCancelOkButtonRow();
}

void SettingsDlg::buildLanguagePage(QFrame *page)
{
    QVBoxLayout *layout = pageLayout(page, px(30), px(4));
    layout->addWidget(topLabel(tr("Wählen Sie die Sprache für Menüs,\nDialogfelder und Nachrichten")));
    layout->addSpacing(px(15));
    langGerman_ = new QRadioButton(QStringLiteral("Deutsch"));
    langFrench_ = new QRadioButton(QStringLiteral("Français"));
    langItalian_ = new QRadioButton(QStringLiteral("Italiano"));
    langEnglish_ = new QRadioButton(QStringLiteral("English"));
    for (QRadioButton *radio : {langGerman_, langFrench_, langItalian_, langEnglish_})
        layout->addWidget(radio);
    layout->addStretch();

    switch (settings_->dialogLanguage()) {
    case QLocale::English:
        langEnglish_->setChecked(true);
        break;
    case QLocale::French:
        langFrench_->setChecked(true);
        break;
    case QLocale::Italian:
        langItalian_->setChecked(true);
        break;
    default:
        langGerman_->setChecked(true);
        break;
    }
}

void SettingsDlg::buildBankingPage(QFrame *page)
{
    QVBoxLayout *layout = pageLayout(page, px(30), px(10));
    layout->addWidget(new QLabel(tr("Wählen Sie Ihre Zahlungserfassungs-Software bzw. "
                                    "eBanking-Webseite Ihres \nFinanzinstitutes aus:")
                                     .simplified()));
    layout->addSpacing(px(20));
    for (int i = 0; i < 6; ++i) {
        auto *row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(px(10));
        auto *radio = new QRadioButton(QString::number(i + 1), page);
        radio->setEnabled(false);
        // A new child widget is 30 pixels high: the radio is 60 design pixels wide.
        radio->setFixedWidth(px(2 * radio->height()));
        row->addWidget(radio, 1);
        auto *combo = new QComboBox(page);
        combo->setMaxVisibleItems(100);
        connect(combo, QOverload<int>::of(&QComboBox::activated), this, &SettingsDlg::targetSelected);
        row->addWidget(combo, 2);
        row->addStretch(2);
        layout->addLayout(row);
        targetRadios_.append(radio);
        targetCombos_.append(combo);
    }
    layout->addStretch();

    const int current = settings_->currentTargetApplication();
    if (current >= 0 && current < targetRadios_.size())
        targetRadios_.at(current)->setChecked(true);
    loadTargets();
}

// Fills the boxes and selects the stored name in each. It needs the rows to exist, so
// buildBankingPage() calls it last. One box that can't be filled is enough to clear
// targetsLoaded_, and applyChanges() then leaves all the stored targets alone.
void SettingsDlg::loadTargets()
{
    targetsLoaded_ = true;
    for (int i = 0; i < targetCombos_.size(); ++i) {
        QComboBox *combo = targetCombos_.at(i);
        if (!fillTargetCombo(combo, settings_->path))
            targetsLoaded_ = false;
        const QByteArray stored = settings_->targetApplication(i);
        // Qt::MatchFixedString compares whole entries without regard to case, so a stored "abc"
        // finds "ABC". With no match the empty entry at index 0 is chosen; in a box that could not
        // be filled the call has no effect.
        const int found = combo->findText(QString::fromLatin1(stored), Qt::MatchFixedString);
        combo->setCurrentIndex(found >= 0 ? found : 0);
        // Only a row with a stored name can be made the current target.
        targetRadios_.at(i)->setEnabled(!stored.isEmpty());
    }
}

void SettingsDlg::buildTextPage(QFrame *page)
{
    QVBoxLayout *layout = pageLayout(page, px(30), px(20));

    auto group = [&](const QString &label, const QList<QRadioButton *> &radios) {
        // Each group gets a widget of its own. With the page as common parent, the language and
        // the following character would form one exclusive set, and checking one would uncheck the
        // other.
        auto *widget = new QWidget;
        auto *column = new QVBoxLayout(widget);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(1);
        column->addWidget(new QLabel(label.simplified()));
        column->addSpacing(px(10));
        for (QRadioButton *radio : radios)
            column->addWidget(radio);
        column->addStretch();
        layout->addWidget(widget);
        layout->addStretch();
    };

    ocrGerman_ = new QRadioButton(QStringLiteral("Deutsch"));
    ocrFrench_ = new QRadioButton(QStringLiteral("Français"));
    ocrItalian_ = new QRadioButton(QStringLiteral("Italiano"));
    ocrEnglish_ = new QRadioButton(QStringLiteral("English"));
    group(tr("Wählen Sie die Sprache des Textes,\nden Sie mit dem Zalto lesen wollen."),
          {ocrGerman_, ocrFrench_, ocrItalian_, ocrEnglish_});
    // These numbers are the ones applyChanges() writes. German is stored as 12 and arrives in the
    // default branch, together with any number not listed.
    switch (settings_->ocrLang()) {
    case 8:
        ocrEnglish_->setChecked(true);
        break;
    case 11:
        ocrFrench_->setChecked(true);
        break;
    case 16:
        ocrItalian_->setChecked(true);
        break;
    default:
        ocrGerman_->setChecked(true);
        break;
    }

    textNone_ = new QRadioButton(tr("&Nichts"));
    textTab_ = new QRadioButton(tr("&Tabulatortaste"));
    textEnter_ = new QRadioButton(tr("&Eingabetaste"));
    textSpace_ = new QRadioButton(tr("&Leerzeichen"));
    group(tr("Wählen Sie das Zeichen, welches\nauf den Text oder die Ziffern folgt."),
          {textNone_, textTab_, textEnter_, textSpace_});
    // Only the start of the word counts, so "Tabxyz" also selects Tab. An empty or unknown action
    // selects "Nichts".
    const QByteArray action = settings_->textAction();
    if (action.startsWith("Tab"))
        textTab_->setChecked(true);
    else if (action.startsWith("Enter"))
        textEnter_->setChecked(true);
    else if (action.startsWith("Space"))
        textSpace_->setChecked(true);
    else
        textNone_->setChecked(true);
}

void SettingsDlg::buildButtonPage(QFrame *page)
{
    QVBoxLayout *layout = pageLayout(page, px(30), px(10));
    layout->addWidget(new QLabel(tr("Ordnen Sie der Funktionstaste die\ngewünschte Funktion zu.").simplified()));
    layout->addSpacing(px(20));
    auto *grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(px(5));
    layout->addLayout(grid);
    layout->addStretch();

    buttonModes_ = new QRadioButton(tr("&Modus umschalten"));
    buttonEnter_ = new QRadioButton(tr("&Eingabetaste"));
    buttonTab_ = new QRadioButton(tr("&Tabulatortaste"));
    buttonBackspace_ = new QRadioButton(tr("&Rücktaste"));
    buttonEscape_ = new QRadioButton(tr("Es&cape"));
    buttonNone_ = new QRadioButton(tr("&Nichts"));
    buttonString_ = new QRadioButton(tr("Text e&infügen:"));
    int row = 1;
    for (QRadioButton *radio :
         {buttonModes_, buttonEnter_, buttonTab_, buttonBackspace_, buttonEscape_, buttonNone_, buttonString_})
        grid->addWidget(radio, row++, 0);

    auto *modes = new QWidget;
    modes->setStyleSheet(QStringLiteral("margin-bottom: 5px"));
    auto *modesLayout = new QHBoxLayout(modes);
    modesLayout->setContentsMargins(0, 0, 0, 0);
    modesLayout->addWidget(new QLabel(tr("Ausgewählte Modi")));
    modesLayout->addSpacing(px(20));
    modeBanking_ = new QCheckBox(tr("Banking"));
    modeText_ = new QCheckBox(tr("Text"));
    modeDigits_ = new QCheckBox(tr("Ziffern"));
    modeIban_ = new QCheckBox(tr("IBAN"));
    for (QCheckBox *box : {modeBanking_, modeText_, modeDigits_, modeIban_})
        modesLayout->addWidget(box);
    modesLayout->addStretch();
    modes->setEnabled(false);
    connect(buttonModes_, &QRadioButton::toggled, modes, &QWidget::setEnabled);
    grid->addItem(new QSpacerItem(px(35), 1, QSizePolicy::Fixed, QSizePolicy::Fixed), 1, 1);
    grid->addWidget(modes, 1, 2);

    stringField_ = new QLineEdit;
    stringField_->setEnabled(false);
    stringField_->setMaximumWidth(pageWidth() / 2);
    connect(buttonString_, &QRadioButton::toggled, stringField_, &QWidget::setEnabled);
    grid->addItem(new QSpacerItem(px(30), 1, QSizePolicy::Fixed, QSizePolicy::Fixed), 7, 1);
    grid->addWidget(stringField_, 7, 2);

    // Prefixes are compared case-sensitively.
    const QByteArray action = settings_->buttonAction();
    buttonEnter_->setChecked(true);
    if (action.startsWith("Tab")) {
        buttonTab_->setChecked(true);
    } else if (action.startsWith("Enter")) {
        buttonEnter_->setChecked(true);
    } else if (action.startsWith("Backspace")) {
        buttonBackspace_->setChecked(true);
    } else if (action.startsWith("Escape")) {
        buttonEscape_->setChecked(true);
    } else if (action.startsWith("Modes")) {
        buttonModes_->setChecked(true);
    } else if (action.startsWith("String")) {
        buttonString_->setChecked(true);
        // String:="text" keeps the text between the quotation marks.
        QByteArray text = action.mid(9);
        text.chop(1);
        stringField_->setText(QString::fromLatin1(text));
    } else {
        buttonNone_->setChecked(true);
    }
    if (stringField_->text().isEmpty())
        stringField_->setText(settings_->buttonString());

    QByteArray letters = settings_->buttonModes();
    if (letters.isEmpty())
        letters = "BT";
    modeBanking_->setChecked(letters.contains('B'));
    modeText_->setChecked(letters.contains('T'));
    modeDigits_->setChecked(letters.contains('D'));
    modeIban_->setChecked(letters.contains('I'));
}

void SettingsDlg::buildSignalPage(QFrame *page)
{
    QVBoxLayout *layout = pageLayout(page, px(30), px(20));
    QLabel *label = topLabel(tr("Zalto kann mit einem akustischen\nSignal anzeigen, ob ein "
                                "Lesevorgang\nerfolgreich war oder nicht.")
                                 .simplified());
    // The line breaks were removed from the text above, so the label has to wrap by itself.
    label->setWordWrap(true);
    layout->addWidget(label);
    sound_ = new QCheckBox(tr("&Signal ein"));
    sound_->setChecked(settings_->signalsEnabled());
    layout->addWidget(sound_);
    layout->addStretch();
}

// Choosing a name only makes the row's radio available; it does not check it. Choosing the empty
// entry disables the radio and moves the check to the first enabled row above. If row index 3 is
// emptied while 0 is disabled and 1 is enabled, 1 becomes checked.
void SettingsDlg::targetSelected()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The six boxes share this slot, so the row is found from the sender; indexOf() gives -1 for
    // an object that is not one of them, and nothing happens.
    const int row = targetCombos_.indexOf(qobject_cast<QComboBox *>(sender()));
    if (row >= 0) {
        const bool chosen = !targetCombos_.at(row)->currentText().isEmpty();
        targetRadios_.at(row)->setEnabled(chosen);
        if (!chosen) {
            for (int r = 0; r < row; ++r) {
                if (targetRadios_.at(r)->isEnabled()) {
                    targetRadios_.at(r)->setChecked(true);
                    break;
                }
            }
        }
    }
    QApplication::restoreOverrideCursor();
}

// The settings are written before accept(), so they are up to date when the caller gets the
// dialog's result.
void SettingsDlg::onAccepted()
{
    applyChanges();
    accept();
}

void SettingsDlg::applyChanges()
{
    // Without the configuration file's targets the combo boxes are empty;
    // writing them back would erase the stored choice.
    if (targetsLoaded_) {
        for (int i = 0; i < targetCombos_.size(); ++i) {
            // Every row is written, including empty ones, so clearing a box removes its stored
            // name. toLatin1() reverses the conversion made when the boxes were filled.
            settings_->setTargetApplication(i, targetCombos_.at(i)->currentText().toLatin1());
            if (targetRadios_.at(i)->isChecked())
                settings_->setCurrentTargetApplication(i);
        }
    }

    if (langFrench_->isChecked())
        settings_->setDialogLang(QLocale::French);
    else if (langItalian_->isChecked())
        settings_->setDialogLang(QLocale::Italian);
    else if (langEnglish_->isChecked())
        settings_->setDialogLang(QLocale::English);
    else
        settings_->setDialogLang(QLocale::German);

    settings_->setSignalsEnabled(sound_->isChecked());

    if (buttonTab_->isChecked()) {
        settings_->setButtonAction("Tab");
    } else if (buttonEnter_->isChecked()) {
        settings_->setButtonAction("Enter");
    } else if (buttonBackspace_->isChecked()) {
        settings_->setButtonAction("Backspace");
    } else if (buttonEscape_->isChecked()) {
        settings_->setButtonAction("Escape");
    } else if (buttonModes_->isChecked()) {
        settings_->setButtonAction("Modes");
    } else if (buttonString_->isChecked()) {
        settings_->setButtonAction("String");
        // The text is stored only together with this action. With another action the earlier text
        // stays in the settings and comes back the next time the dialog opens.
        settings_->setButtonString(stringField_->text());
    } else {
        settings_->setButtonAction("None");
    }

    // Joins the letters in the fixed order B, T, D, I: banking and digits give "BD". They are
    // stored whatever the chosen action is, so the selection survives a change to another
    // function.
    QByteArray letters;
    if (modeBanking_->isChecked())
        letters += 'B';
    if (modeText_->isChecked())
        letters += 'T';
    if (modeDigits_->isChecked())
        letters += 'D';
    if (modeIban_->isChecked())
        letters += 'I';
    settings_->setButtonModes(letters);

    if (textTab_->isChecked())
        settings_->setTextAction("Tab");
    else if (textEnter_->isChecked())
        settings_->setTextAction("Enter");
    else if (textSpace_->isChecked())
        settings_->setTextAction("Space");
    else
        settings_->setTextAction("None");

    // The counterpart to the switch in buildTextPage(). There is no final else, so with no radio
    // checked the stored number would stay as it is.
    if (ocrGerman_->isChecked())
        settings_->setOcrLang(12);
    else if (ocrFrench_->isChecked())
        settings_->setOcrLang(11);
    else if (ocrItalian_->isChecked())
        settings_->setOcrLang(16);
    else if (ocrEnglish_->isChecked())
        settings_->setOcrLang(8);
}
