// The settings dialog: the values it shows for what is stored, what OK writes
// back, Cancel writing nothing, the target rows, and its pages in the four
// dialog languages.
#include "uitest.h"

#include "settings.h"
#include "settingsdlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>

#include <memory>

namespace {

// Drives the settings dialog through its visible widgets and compares what it shows with what
// QSettings holds before and after OK or Cancel. A test seeds keys with store(), builds the dialog
// with open(), finds controls by page index and caption, and reads the outcome with stored(). The
// fixture shares one install folder, one Settings object and one dialog among its helpers. The
// dialog gets a raw pointer to the Settings object, so that object has to outlive it. When
// Settings is built matters too: a DialogLang stored before that point decides the language of the
// captions.
class SettingsDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty store is the starting point, so that a test which seeds nothing sees the
        // defaults and not values left by an earlier run.
        uitest::clearSettings();
        // A system language that is none of the four.
        QLocale::setDefault(QLocale(QLocale::Spanish));
        // With the empty entry in front, these targets give a row four entries: 0 is empty, 1
        // Alpha Bank, 2 Beta Pay, 3 Gamma Soft. The entry numbers passed to choose() rely on this.
        install.writeConfig(uitest::kThreeTargets);
    }
    void TearDown() override
    {
        // The dialog goes first because it points to the Settings object; the other order would
        // leave it with a dangling pointer while it is being destroyed.
        dlg.reset();
        settings.reset();
        uitest::clearSettings();
    }

    // A temporary QSettings is enough: instances for the same store share their data within a
    // process, so the dialog sees the value at once.
    static void store(const QString &key, const QVariant &value) { QSettings().setValue(key, value); }
    // A missing key gives an invalid QVariant, which converts to empty bytes, 0 or false. Where
    // absence itself matters, a test has to ask contains().
    static QVariant stored(const QString &key) { return QSettings().value(key); }

    // Settings is created on the first call and kept by later ones, so a loop of open() calls runs
    // on one object. A test that needs it built at a certain moment assigns the member itself
    // beforehand.
    SettingsDlg *open(int page = 1)
    {
        if (!settings)
            settings = std::make_unique<Settings>(nullptr, install.root());
        // The new dialog is constructed before the assignment destroys the old one, so pointers
        // taken from an earlier open() are invalid afterwards.
        dlg = std::make_unique<SettingsDlg>(nullptr, settings.get(), page);
        dlg->show();
        // EXPECT and not ASSERT, since the fatal form needs a function that returns void.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
        return dlg.get();
    }
    // The index is the tab position: 0 Sprache, 1 Banking, 2 Text und Nummern, 3 Funktionstaste, 4
    // Signal. It differs from the constructor's page argument, where 0 opens Funktionstaste.
    QWidget *page(int index) const { return dlg->tabWidget()->widget(index); }
    // The search is limited to one page because captions repeat: "Nichts" is on pages 2 and 3,
    // "Italiano" on pages 0 and 2. The cast gives null if the caption belongs to another kind of
    // widget, and the failure then names the caption.
    QRadioButton *radio(int pageIndex, const QString &text) const
    {
        auto *r = qobject_cast<QRadioButton *>(uitest::button(page(pageIndex), text));
        EXPECT_NE(r, nullptr) << text.toStdString();
        return r;
    }
    QCheckBox *check(int pageIndex, const QString &text) const
    {
        auto *c = qobject_cast<QCheckBox *>(uitest::button(page(pageIndex), text));
        EXPECT_NE(c, nullptr) << text.toStdString();
        return c;
    }
    // The position in this list is used as the row number, so the Banking page must hold no other
    // combo box and must create its rows from top to bottom.
    QList<QComboBox *> combos() const { return page(1)->findChildren<QComboBox *>(); }
    // Rows count from 0 but their captions from 1, so row 0 is the radio "1" and row 5 the radio
    // "6".
    QRadioButton *targetRadio(int row) const { return radio(1, QString::number(row + 1)); }
    QLineEdit *stringField() const { return page(3)->findChild<QLineEdit *>(); }
    // Chooses the entry of a target row as the user does, by keyboard.
    void choose(int row, int entry)
    {
        QComboBox *combo = combos().at(row);
        // Home gives a known starting point, whatever is selected. For a filled row this passes
        // through the empty entry: going from Beta Pay to entry 3 runs 2, 0, 1, 2, 3, and the
        // dialog reacts to each change. Keys also emit activated(), which setCurrentIndex() does
        // not.
        QTest::keyClick(combo, Qt::Key_Home);
        for (int i = 0; i < entry; ++i)
            QTest::keyClick(combo, Qt::Key_Down);
        // A fatal failure here leaves choose() but not the test that called it.
        ASSERT_EQ(combo->currentIndex(), entry);
    }
    // The click is delivered synchronously, so result() and the stored values can be checked right
    // after the call. The dialog object stays alive in dlg.
    void ok() { QTest::mouseClick(uitest::button(dlg.get(), QStringLiteral("OK")), Qt::LeftButton); }
    QByteArray iniBytes() const
    {
        // QSettings delays its writes; without the sync the file could still lack values that were
        // just set.
        QSettings().sync();
        QFile f(uitest::settingsFile());
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

    uitest::InstallDir install;
    std::unique_ptr<Settings> settings;
    // Declared after settings, so that the implicit destruction, which runs in reverse order,
    // removes the dialog first as well.
    std::unique_ptr<SettingsDlg> dlg;
};

} // namespace

// The argument is a choice of its own and not a tab index: 0 opens tab 3, 1 opens tab 0 and 2
// opens tab 1. Values outside the known ones, here 5 and -1, open the language tab.
TEST_F(SettingsDlgTest, PageArgumentChoosesTheFirstTab)
{
    const struct {
        int page;
        const char *tab;
    } cases[] = {{0, "Funktionstaste"}, {1, "Sprache"}, {2, "Banking"}, {5, "Sprache"}, {-1, "Sprache"}};
    for (const auto &c : cases) {
        open(c.page);
        EXPECT_EQ(dlg->tabWidget()->tabText(dlg->tabWidget()->currentIndex()), QString::fromUtf8(c.tab)) << c.page;
    }
    QStringList tabs;
    for (int i = 0; i < dlg->tabWidget()->count(); ++i)
        tabs.append(dlg->tabWidget()->tabText(i));
    // tabText() returns the raw caption, in which a doubled ampersand stands for one visible "&";
    // a single one would mark a shortcut letter.
    EXPECT_EQ(tabs, (QStringList{"Sprache", "Banking", "Text && Nummern", "Funktionstaste", "Signal"}));
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Zalto Einstellungen"));
}

TEST_F(SettingsDlgTest, OkWithoutChangesWritesWhatItShowed)
{
    open();
    // Nothing is stored and the system language is Spanish, so German is the fallback shown.
    EXPECT_TRUE(radio(0, QStringLiteral("Deutsch"))->isChecked());
    EXPECT_TRUE(radio(2, QStringLiteral("Nichts"))->isChecked());
    EXPECT_TRUE(radio(3, QStringLiteral("Eingabetaste"))->isChecked());
    EXPECT_TRUE(check(3, QStringLiteral("Banking"))->isChecked());
    EXPECT_TRUE(check(3, QStringLiteral("Text"))->isChecked());
    EXPECT_FALSE(check(3, QStringLiteral("Ziffern"))->isChecked());
    ok();
    EXPECT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_EQ(stored(QStringLiteral("Config/DialogLang")).toInt(), 42);
    EXPECT_EQ(stored(QStringLiteral("Config/TextAction")).toByteArray(), QByteArray("None"));
    EXPECT_EQ(stored(QStringLiteral("Config/ButtonAction")).toByteArray(), QByteArray("Enter"));
    // One letter for each checked box: B for Banking and T for Text. Ziffern is unchecked, so its
    // D is missing.
    EXPECT_EQ(stored(QStringLiteral("Config/ButtonModes")).toByteArray(), QByteArray("BT"));
    EXPECT_EQ(stored(QStringLiteral("Config/OcrLang")).toInt(), 12);
    EXPECT_EQ(stored(QStringLiteral("Settings/SignalsEnabled")).toBool(), false);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(stored(QStringLiteral("Config/TargetApplication/%1").arg(i)).toByteArray(), QByteArray());
    // The text is written only along with the String action. contains() is needed because an
    // absent key and an empty one would read the same.
    EXPECT_FALSE(QSettings().contains(QStringLiteral("Config/ButtonString")));
}

TEST_F(SettingsDlgTest, CancelWritesNothing)
{
    store(QStringLiteral("Config/TargetApplication/0"), QByteArray("Beta Pay"));
    store(QStringLiteral("Config/ButtonAction"), QByteArray("Tab"));
    // This language is none of the four either. Opening must leave the value as it is, and the
    // captions used below remain German.
    store(QStringLiteral("Config/DialogLang"), int(QLocale::Spanish));
    settings = std::make_unique<Settings>(nullptr, install.root());
    // Taken after Settings is constructed, so that anything written by the construction is already
    // part of the snapshot.
    const QByteArray before = iniBytes();
    open();
    // One change on each of the five pages, so that a page which stored its value at once, without
    // waiting for OK, would show up.
    radio(0, QStringLiteral("English"))->click();
    radio(2, QStringLiteral("Leerzeichen"))->click();
    radio(3, QStringLiteral("Rücktaste"))->click();
    check(4, QStringLiteral("Signal ein"))->click();
    choose(0, 3);
    QTest::mouseClick(uitest::button(dlg.get(), QStringLiteral("Cancel")), Qt::LeftButton);
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    // Comparing the whole file also catches a key that was added, which a check of known keys
    // would miss.
    EXPECT_EQ(iniBytes(), before);
}

TEST_F(SettingsDlgTest, StoredValuesAreShownAndWrittenBack)
{
    // The store object first, so that its catalogues stay those of the system language.
    settings = std::make_unique<Settings>(nullptr, install.root());
    // The number selects the Français radio, yet the captions searched below stay German because
    // Settings already exists.
    store(QStringLiteral("Config/DialogLang"), 37);
    store(QStringLiteral("Config/OcrLang"), 16);
    store(QStringLiteral("Config/TextAction"), QByteArray("Space"));
    store(QStringLiteral("Config/ButtonModes"), QByteArray("DI"));
    store(QStringLiteral("Settings/SignalsEnabled"), true);
    store(QStringLiteral("Config/TargetApplication/1"), QByteArray("gamma soft")); // any case
    store(QStringLiteral("Config/CurrentTargetApplication"), 1);
    open();
    EXPECT_TRUE(radio(0, QStringLiteral("Français"))->isChecked());
    EXPECT_TRUE(radio(2, QStringLiteral("Italiano"))->isChecked());
    EXPECT_TRUE(radio(2, QStringLiteral("Leerzeichen"))->isChecked());
    EXPECT_FALSE(check(3, QStringLiteral("Banking"))->isChecked());
    EXPECT_TRUE(check(3, QStringLiteral("Ziffern"))->isChecked());
    EXPECT_TRUE(check(3, QStringLiteral("IBAN"))->isChecked());
    EXPECT_TRUE(check(4, QStringLiteral("Signal ein"))->isChecked());
    EXPECT_EQ(combos().at(1)->currentText(), QStringLiteral("Gamma Soft"));
    EXPECT_TRUE(targetRadio(1)->isChecked());
    EXPECT_TRUE(targetRadio(1)->isEnabled());
    // Row 0 has no stored target, and a row without a target cannot be made the current one.
    EXPECT_FALSE(targetRadio(0)->isEnabled());
    ok();
    EXPECT_EQ(stored(QStringLiteral("Config/DialogLang")).toInt(), 37);
    EXPECT_EQ(stored(QStringLiteral("Config/OcrLang")).toInt(), 16);
    EXPECT_EQ(stored(QStringLiteral("Config/TextAction")).toByteArray(), QByteArray("Space"));
    EXPECT_EQ(stored(QStringLiteral("Config/ButtonModes")).toByteArray(), QByteArray("DI"));
    // The name is matched without regard to case but written back in the spelling of the
    // configuration file: "gamma soft" becomes "Gamma Soft".
    EXPECT_EQ(stored(QStringLiteral("Config/TargetApplication/1")).toByteArray(), QByteArray("Gamma Soft"));
    EXPECT_EQ(stored(QStringLiteral("Config/CurrentTargetApplication")).toInt(), 1);
}

// The stored action is recognised by its beginning, and OK writes the plain keyword: "Tabulator"
// begins with "Tab", selects Tabulatortaste and is saved as "Tab". A value that matches no
// keyword, such as "enter", counts as None.
TEST_F(SettingsDlgTest, FunctionButtonActions)
{
    const struct {
        const char *stored, *shown, *written;
    } cases[] = {
        {"Tab", "Tabulatortaste", "Tab"},
        {"Enter", "Eingabetaste", "Enter"},
        {"Backspace", "Rücktaste", "Backspace"},
        {"Escape", "Escape", "Escape"},
        {"Modes", "Modus umschalten", "Modes"},
        {"String", "Text einfügen:", "String"},
        {"None", "Nichts", "None"},
        {"enter", "Nichts", "None"}, // prefixes are case-sensitive
        {"Tabulator", "Tabulatortaste", "Tab"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        store(QStringLiteral("Config/ButtonAction"), QByteArray(c.stored));
        // The same Settings object serves all nine rounds, so the action has to be read from the
        // store whenever a dialog is built.
        open();
        QRadioButton *shown = radio(3, QString::fromUtf8(c.shown));
        EXPECT_TRUE(shown->isChecked());
        ok();
        EXPECT_EQ(stored(QStringLiteral("Config/ButtonAction")).toByteArray(), QByteArray(c.written));
    }
}

// The mode boxes are enabled with the Modes action and the text field with the String action, so
// one click on a radio has to switch both.
TEST_F(SettingsDlgTest, ModesAndTextFollowTheirRadios)
{
    store(QStringLiteral("Config/ButtonAction"), QByteArray("Modes"));
    open();
    QCheckBox *banking = check(3, QStringLiteral("Banking"));
    EXPECT_TRUE(banking->isEnabled());
    EXPECT_FALSE(stringField()->isEnabled());
    EXPECT_EQ(stringField()->maximumWidth(), dlg->pageWidth() / 2);
    radio(3, QStringLiteral("Text einfügen:"))->click();
    EXPECT_FALSE(banking->isEnabled());
    EXPECT_TRUE(stringField()->isEnabled());
}

TEST_F(SettingsDlgTest, StringActionShowsTheQuotedText)
{
    // The two escapes are the Latin-1 bytes of "ü" and "ß"; the space after the second ends its
    // hexadecimal digits. The quoted text takes precedence over the separately stored "alt".
    store(QStringLiteral("Config/ButtonAction"), QByteArray("String:=\"Gr\xfc\xdf Gott\""));
    store(QStringLiteral("Config/ButtonString"), QStringLiteral("alt"));
    open();
    EXPECT_TRUE(radio(3, QStringLiteral("Text einfügen:"))->isChecked());
    EXPECT_TRUE(stringField()->isEnabled());
    EXPECT_EQ(stringField()->text(), QStringLiteral("Grüß Gott"));
    ok();
    // OK splits the combined form: the action keeps the bare keyword and the text moves to its own
    // key, replacing "alt".
    EXPECT_EQ(stored(QStringLiteral("Config/ButtonAction")).toByteArray(), QByteArray("String"));
    EXPECT_EQ(stored(QStringLiteral("Config/ButtonString")).toString(), QStringLiteral("Grüß Gott"));
}

TEST_F(SettingsDlgTest, BareStringActionShowsTheStoredText)
{
    store(QStringLiteral("Config/ButtonAction"), QByteArray("String"));
    store(QStringLiteral("Config/ButtonString"), QStringLiteral("Mit freundlichen Grüßen"));
    open();
    EXPECT_EQ(stringField()->text(), QStringLiteral("Mit freundlichen Grüßen"));
    // Another action keeps the stored text.
    radio(3, QStringLiteral("Tabulatortaste"))->click();
    // setText() works on a disabled field too. With Tab selected, OK must ignore this text and
    // leave the stored one alone.
    stringField()->setText(QStringLiteral("verworfen"));
    ok();
    EXPECT_EQ(stored(QStringLiteral("Config/ButtonString")).toString(), QStringLiteral("Mit freundlichen Grüßen"));
}

// The search for a replacement starts at the top: emptying row 4 checks row 0, although row 2 was
// the current one, is still filled and lies nearer.
TEST_F(SettingsDlgTest, EmptyingARowChecksTheFirstEnabledRowAbove)
{
    store(QStringLiteral("Config/TargetApplication/0"), QByteArray("Alpha Bank"));
    store(QStringLiteral("Config/TargetApplication/2"), QByteArray("Beta Pay"));
    store(QStringLiteral("Config/TargetApplication/4"), QByteArray("Gamma Soft"));
    store(QStringLiteral("Config/CurrentTargetApplication"), 2);
    open(2);
    EXPECT_TRUE(targetRadio(2)->isChecked());
    choose(4, 0); // the empty entry
    EXPECT_FALSE(targetRadio(4)->isEnabled());
    EXPECT_TRUE(targetRadio(0)->isChecked());
    // An override cursor applies to the whole application until it is restored, so one left over
    // from the change would outlive the dialog.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // Choosing a target enables the row's radio.
    choose(5, 2);
    EXPECT_TRUE(targetRadio(5)->isEnabled());
    // A disabled radio ignores click(), so this works only because the choice has just enabled the
    // row. Beta Pay is now in rows 2 and 5; a target may occur twice.
    targetRadio(5)->click();
    ok();
    EXPECT_EQ(stored(QStringLiteral("Config/TargetApplication/4")).toByteArray(), QByteArray());
    EXPECT_EQ(stored(QStringLiteral("Config/TargetApplication/5")).toByteArray(), QByteArray("Beta Pay"));
    EXPECT_EQ(stored(QStringLiteral("Config/CurrentTargetApplication")).toInt(), 5);
}

// No row lies above row 0, so the check stays on it although its radio is disabled. OK then stores
// an empty target with row 0 as the current one.
TEST_F(SettingsDlgTest, EmptyingTheCurrentFirstRowKeepsItChecked)
{
    store(QStringLiteral("Config/TargetApplication/0"), QByteArray("Alpha Bank"));
    store(QStringLiteral("Config/CurrentTargetApplication"), 0);
    open(2);
    choose(0, 0);
    EXPECT_FALSE(targetRadio(0)->isEnabled());
    EXPECT_TRUE(targetRadio(0)->isChecked());
    ok();
    EXPECT_EQ(stored(QStringLiteral("Config/CurrentTargetApplication")).toInt(), 0);
    EXPECT_EQ(stored(QStringLiteral("Config/TargetApplication/0")).toByteArray(), QByteArray());
}

// A stored name that the file does not offer is not added to the list: the combo box shows the
// empty entry among its usual four. The row's radio is enabled all the same, and OK replaces the
// old name with an empty value.
TEST_F(SettingsDlgTest, TargetNoLongerInTheFile)
{
    store(QStringLiteral("Config/TargetApplication/3"), QByteArray("Omega Alt"));
    open(2);
    EXPECT_EQ(combos().at(3)->currentIndex(), 0);
    EXPECT_EQ(combos().at(3)->count(), 4);
    EXPECT_TRUE(targetRadio(3)->isEnabled());
    ok();
    EXPECT_EQ(stored(QStringLiteral("Config/TargetApplication/3")).toByteArray(), QByteArray());
}

// Rows run from 0 to 5, so 9 matches no radio. With none checked, OK has no row to write and
// leaves the 9 in place.
TEST_F(SettingsDlgTest, StoredCurrentRowOutOfRangeChecksNoRow)
{
    store(QStringLiteral("Config/CurrentTargetApplication"), 9);
    open(2);
    for (int row = 0; row < 6; ++row)
        EXPECT_FALSE(targetRadio(row)->isChecked()) << row;
    ok();
    EXPECT_EQ(stored(QStringLiteral("Config/CurrentTargetApplication")).toInt(), 9);
}

// Without the configuration file the rows are empty; OK keeps the stored
// targets instead of erasing them, and writes everything else.
TEST_F(SettingsDlgTest, MissingConfigurationKeepsTheStoredTargets)
{
    install.removeConfig();
    store(QStringLiteral("Config/TargetApplication/0"), QByteArray("Alpha Bank"));
    store(QStringLiteral("Config/TargetApplication/1"), QByteArray("Beta Pay"));
    store(QStringLiteral("Config/CurrentTargetApplication"), 1);
    // Created before open(), because the boxes appear while the dialog is being built and each
    // must be answered before the construction goes on.
    uitest::ModalDriver driver(QStringLiteral("settingsdlg-missing"));
    open(2);
    // One box for each of the six target rows.
    EXPECT_EQ(driver.seen().size(), 6);
    for (const auto &box : driver.seen())
        EXPECT_EQ(box.title, QStringLiteral("Zalto Konfigurationsdatei"));
    // Without the file even the empty entry is absent, which tells this state from a row the user
    // has emptied, where the count is 4.
    for (QComboBox *combo : combos())
        EXPECT_EQ(combo->count(), 0);
    EXPECT_TRUE(targetRadio(1)->isChecked());
    radio(0, QStringLiteral("Italiano"))->click();
    ok();
    EXPECT_EQ(stored(QStringLiteral("Config/TargetApplication/0")).toByteArray(), QByteArray("Alpha Bank"));
    EXPECT_EQ(stored(QStringLiteral("Config/TargetApplication/1")).toByteArray(), QByteArray("Beta Pay"));
    EXPECT_EQ(stored(QStringLiteral("Config/CurrentTargetApplication")).toInt(), 1);
    EXPECT_EQ(stored(QStringLiteral("Config/DialogLang")).toInt(), 58);
}

TEST_F(SettingsDlgTest, TargetRowsAtTheScreensScale)
{
    open(2);
    const float s = dlg->scaleFactor();
    // Adding 0.5 before the cast rounds to the nearest pixel: at a scale of 1.33, 79.8 becomes
    // 80.3 and then 80.
    EXPECT_EQ(targetRadio(0)->width(), static_cast<int>(60 * s + 0.5f));
    EXPECT_EQ(combos().at(0)->maxVisibleItems(), 100);
    uitest::saveScreenshot(dlg.get(), QStringLiteral("settingsdlg"),
                           QStringLiteral("banking-%1dpi").arg(uitest::screenDpi()));
}

TEST_F(SettingsDlgTest, PagesInTheFourLanguages)
{
    const struct {
        int language;
        const char *lang, *title, *tab;
    } cases[] = {
        {QLocale::German, "de", "Zalto II Einstellungen", "Sprache"},
        {QLocale::French, "fr", "Zalto II – paramètres", "Langue"},
        {QLocale::Italian, "it", "Zalto II – impostazioni", "Lingua"},
        {QLocale::English, "en", "Zalto II settings", "Language"},
    };
    // Gives the pictures a filled target row and, through the Modes action, enabled mode boxes.
    store(QStringLiteral("Config/TargetApplication/0"), QByteArray("Alpha Bank"));
    store(QStringLiteral("Config/ButtonAction"), QByteArray("Modes"));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lang);
        store(QStringLiteral("Config/DialogLang"), c.language);
        // Built after the language is stored, since the captions follow the value found at this
        // point.
        settings = std::make_unique<Settings>(nullptr, install.root());
        open(1);
        // The German title differs from the "Zalto Einstellungen" seen without a stored language,
        // so the German round also shows that its translation is in use.
        EXPECT_EQ(dlg->windowTitle(), QString::fromUtf8(c.title));
        EXPECT_EQ(dlg->tabWidget()->tabText(0), QString::fromUtf8(c.tab));
        for (int i = 0; i < dlg->tabWidget()->count(); ++i) {
            dlg->setCurrentPage(i);
            // Lets the page change take effect before the picture is taken.
            QCoreApplication::processEvents();
            uitest::saveScreenshot(dlg.get(), QStringLiteral("settingsdlg"),
                                   QStringLiteral("%1-tab%2").arg(QLatin1String(c.lang)).arg(i));
        }
        // The dialog must go before its Settings; otherwise the assignment in the next round would
        // destroy an object that the old dialog still points to.
        dlg.reset();
        settings.reset();
    }
}
