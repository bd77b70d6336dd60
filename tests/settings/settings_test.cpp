// The settings store: the read rules of its keys, the barcode hook, the
// dialog language with its catalogues, and readers on other threads.
#include "uitest.h"

#include "settings.h"

#include <QCoreApplication>
#include <QLocale>
#include <QThread>

#include <atomic>
#include <thread>

namespace {

// Starts each test from an empty store and the C locale, so results do not depend on the language
// of the machine.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        uitest::clearSettings();
        QLocale::setDefault(QLocale::c());
    }
    void TearDown() override
    {
        // The hook is static and outlives the Settings objects. Left in place, it would still be
        // called by setPenMode() in later tests.
        Settings::setBarcodeModeHook(nullptr);
        uitest::clearSettings();
    }
    // Writes past the setters, the way to put values into the store that are out of range.
    static void store(const QString &key, const QVariant &value) { QSettings().setValue(key, value); }
};

// Globals, as the hook is a plain function without an object. The last value starts at -1, which
// neither of the two expected arguments equals.
std::atomic<int> gHookCalls{0};
std::atomic<int> gHookLast{-1};
// Notes the call and its argument. The tests do not look at what becomes of the returned 4.
int recordHook(int on)
{
    ++gHookCalls;
    gHookLast = on;
    return 4;
}

// The scan language is wide-character text; as a QString it can be compared by content, not by
// pointer.
QString wide(const wchar_t *text)
{
    return QString::fromWCharArray(text);
}

} // namespace

TEST_F(SettingsTest, ConstructorWritesTheApplicationFolder)
{
    Settings settings(nullptr, QStringLiteral("/opt/zalto"));
    EXPECT_EQ(QSettings().value(QStringLiteral("Settings/ApplicationDir")).toString(), QStringLiteral("/opt/zalto"));
    EXPECT_EQ(settings.path.root(), QStringLiteral("/opt/zalto"));
    // Without a folder it is the program's own.
    Settings own;
    EXPECT_EQ(own.path.root(), QCoreApplication::applicationDirPath());
}

// Valid modes run from 0 to 4, so 5 is the first value beyond them. The object is built before the
// values are stored, so each read has to go to the store.
TEST_F(SettingsTest, PenModeOutsideItsRangeReadsBanking)
{
    Settings settings;
    for (const int stored : {7, -1, 5}) {
        store(QStringLiteral("Config/PenMode"), stored);
        EXPECT_EQ(settings.penMode(), 0) << stored;
        EXPECT_EQ(settings.penModeName(), QStringLiteral("Banking"));
        EXPECT_EQ(wide(settings.scanLanguage()), QStringLiteral("OCRB"));
    }
    // Mode 3 is left out because its language depends on a second key, which the next test covers.
    const struct {
        int mode;
        const char *name, *language;
    } modes[] = {{1, "Ziffern", "Digits"}, {2, "Barcode", "BARCODE"}, {4, "IBAN", "IBAN"}};
    for (const auto &m : modes) {
        store(QStringLiteral("Config/PenMode"), m.mode);
        EXPECT_EQ(settings.penMode(), m.mode);
        EXPECT_EQ(settings.penModeName(), QLatin1String(m.name));
        EXPECT_EQ(wide(settings.scanLanguage()), QLatin1String(m.language));
    }
}

// In text mode the scan language is the name behind the stored index. Valid indexes run from 1 to
// 31; anything else reads as 12, German.
TEST_F(SettingsTest, TextModeLanguageFollowsOcrLang)
{
    Settings settings;
    settings.setPenMode(3);
    EXPECT_EQ(settings.penModeName(), QStringLiteral("Text"));
    EXPECT_EQ(wide(settings.scanLanguage()), QStringLiteral("German")); // absent
    // 0 and 32 are the nearest values outside the range on either side.
    for (const int stored : {0, 32, 40, -3}) {
        store(QStringLiteral("Config/OcrLang"), stored);
        EXPECT_EQ(settings.ocrLang(), 12) << stored;
        EXPECT_EQ(wide(settings.scanLanguage()), QStringLiteral("German")) << stored;
    }
    // Indexes 1 and 31 are the two ends of the range and must still be accepted.
    const struct {
        int index;
        const char *name;
    } languages[] = {{11, "French"}, {1, "Bulgarian"}, {31, "Ukrainian"}, {8, "English"}};
    for (const auto &l : languages) {
        settings.setOcrLang(l.index);
        EXPECT_EQ(wide(settings.scanLanguage()), QLatin1String(l.name));
    }
}

TEST_F(SettingsTest, AbsentAndEmptyValuesReadAsTheirDefaults)
{
    Settings settings;
    EXPECT_EQ(settings.buttonAction(), QByteArray("Enter"));
    // A key that is present but empty has to read like an absent one.
    store(QStringLiteral("Config/ButtonAction"), QByteArray());
    EXPECT_EQ(settings.buttonAction(), QByteArray("Enter"));
    settings.setButtonAction("Tab");
    EXPECT_EQ(settings.buttonAction(), QByteArray("Tab"));

    EXPECT_TRUE(Settings::checkForUpdates());
    store(QStringLiteral("Config/CheckForUpdates"), false);
    EXPECT_FALSE(Settings::checkForUpdates());
    store(QStringLiteral("Config/CheckForUpdates"), true);
    EXPECT_TRUE(Settings::checkForUpdates());

    // Nothing was stored for these keys: numbers read as 0, texts as empty and switches as off.
    EXPECT_EQ(settings.currentTargetApplication(), 0);
    EXPECT_TRUE(settings.targetApplication(3).isEmpty());
    EXPECT_TRUE(settings.buttonModes().isEmpty());
    EXPECT_TRUE(settings.textAction().isEmpty());
    EXPECT_TRUE(settings.barCodeAction().isEmpty());
    EXPECT_FALSE(settings.signalsEnabled());
    EXPECT_FALSE(settings.testCenterDone());
    EXPECT_FALSE(settings.buttonDone());
    EXPECT_TRUE(Settings::updateCheckUrl().isEmpty());
    EXPECT_TRUE(Settings::updateCheckRequest().isEmpty());
}

TEST_F(SettingsTest, ValuesRoundTripThroughTheStore)
{
    Settings settings;
    // Target names are Latin-1 bytes, as the configuration file holds them.
    settings.setTargetApplication(2, "M\xfcller Finanz");
    settings.setCurrentTargetApplication(2);
    settings.setButtonString(QStringLiteral("Grüße"));
    settings.setButtonModes("BTI");
    settings.setTextAction("Space");
    settings.setSignalsEnabled(true);
    settings.setTestCenterDone(true);
    settings.setButtonDone(true);

    Settings other; // a second object sees the same values
    EXPECT_EQ(other.targetApplication(2), QByteArray("M\xfcller Finanz"));
    // Goes through two keys: the current index 2, then the name stored under that index.
    EXPECT_EQ(other.currentTargetName(), QByteArray("M\xfcller Finanz"));
    EXPECT_EQ(other.buttonString(), QStringLiteral("Grüße"));
    EXPECT_EQ(other.buttonModes(), QByteArray("BTI"));
    EXPECT_EQ(other.textAction(), QByteArray("Space"));
    EXPECT_TRUE(other.signalsEnabled());
    EXPECT_TRUE(other.testCenterDone());
    EXPECT_TRUE(other.buttonDone());
    // The keys are those other parts of the program and the installation use.
    QSettings raw;
    // The index is part of the key, so each target has an entry of its own.
    EXPECT_EQ(raw.value(QStringLiteral("Config/TargetApplication/2")).toByteArray(), QByteArray("M\xfcller Finanz"));
    EXPECT_EQ(raw.value(QStringLiteral("Config/CurrentTargetApplication")).toInt(), 2);
    EXPECT_EQ(raw.value(QStringLiteral("Settings/SignalsEnabled")).toBool(), true);
}

// The hook hears of each change of mode and is told whether the new mode is the barcode one: mode
// 2 passes 1, mode 0 passes 0.
TEST_F(SettingsTest, SetPenModeCallsTheBarcodeHook)
{
    Settings settings;
    settings.setPenMode(3); // no hook yet: nothing happens
    // Reset before the hook is installed, so the counts below start from zero.
    gHookCalls = 0;
    Settings::setBarcodeModeHook(recordHook);
    settings.setPenMode(2);
    EXPECT_EQ(settings.penMode(), 2);
    EXPECT_EQ(gHookCalls, 1);
    EXPECT_EQ(gHookLast, 1);
    settings.setPenMode(0);
    EXPECT_EQ(gHookCalls, 2);
    EXPECT_EQ(gHookLast, 0);
}

TEST_F(SettingsTest, DialogLanguageOutsideItsRangeReadsTheDefaultLocale)
{
    Settings settings;
    // Set after construction, so the fallback has to be looked up at the time of reading.
    QLocale::setDefault(QLocale(QLocale::Italian));
    EXPECT_FALSE(settings.isDialogLanguageSet());
    EXPECT_EQ(settings.dialogLanguage(), QLocale::Italian);
    for (const int stored : {0, 141, -5}) {
        store(QStringLiteral("Config/DialogLang"), stored);
        // Set means that the key exists, even if its value cannot be used.
        EXPECT_TRUE(settings.isDialogLanguageSet());
        EXPECT_EQ(settings.dialogLanguage(), QLocale::Italian) << stored;
    }
    settings.setDialogLang(QLocale::French);
    EXPECT_EQ(settings.dialogLanguage(), QLocale::French);
}

// The cases run one after the other on the same object, so each language also has to take the
// previous one off. Spanish comes last for that reason: "Ziffern" appears only if the English
// "Digits" is gone.
TEST_F(SettingsTest, DialogLanguageLoadsBothCatalogues)
{
    const struct {
        int language;
        const char *locale, *digits, *cancel;
    } cases[] = {
        {QLocale::French, "fr", "Chiffres", "Annuler"},
        {QLocale::Italian, "it", "Cifre", "Annulla"},
        {QLocale::German, "de", "Nummern", "Abbrechen"},
        // English: the program's catalogue only, the toolkit keeps its own texts.
        {QLocale::English, "en", "Digits", "Cancel"},
        // No catalogue: the German source texts.
        {QLocale::Spanish, "es", "Ziffern", "Cancel"},
    };
    Settings settings;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.locale);
        settings.setDialogLanguage(c.language);
        EXPECT_EQ(QLocale().language(), c.language);
        EXPECT_EQ(AppPath::language(), QLatin1String(c.locale));
        EXPECT_EQ(Settings::penModeName(1), QString::fromUtf8(c.digits));
        EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString::fromUtf8(c.cancel));
    }
}

// The inner block limits the life of the object. Afterwards the source texts must be back, so the
// destructor has to remove the catalogues the constructor installed.
TEST_F(SettingsTest, StoredLanguageIsInForceFromConstructionUntilDestruction)
{
    // Has to be in the store before the object is built, as the test makes no other call to set
    // the language.
    store(QStringLiteral("Config/DialogLang"), int(QLocale::French));
    {
        Settings settings;
        EXPECT_EQ(QLocale().language(), QLocale::French);
        EXPECT_EQ(Settings::penModeName(3), QStringLiteral("Texte"));
        // Buttons: the toolkit's catalogue lacks them in this context, ours has them.
        EXPECT_EQ(QCoreApplication::translate("QDialogButtonBox", "Close"), QStringLiteral("Fermer"));
    }
    EXPECT_EQ(Settings::penModeName(3), QStringLiteral("Text"));
    EXPECT_EQ(QCoreApplication::translate("QDialogButtonBox", "Close"), QStringLiteral("Close"));
}

// Two threads read while this one switches between modes 1 and 4. Any other value seen would be a
// half-written or missing one.
TEST_F(SettingsTest, ReadersOnOtherThreadsSeeTheOldOrTheNewValue)
{
    Settings settings;
    // Written before the threads start, so that their first read already finds one of the two
    // accepted modes.
    settings.setPenMode(1);
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0}, reads{0};
    auto reader = [&] {
        Settings *s = &settings;
        while (!stop) {
            const int mode = s->penMode();
            // A second read of the store, and the mode may change between the two. Each value is
            // therefore judged alone: mode 4 together with "Digits" is allowed.
            const QString language = QString::fromWCharArray(s->scanLanguage());
            if ((mode != 1 && mode != 4) || (language != QLatin1String("Digits") && language != QLatin1String("IBAN")))
                ++bad;
            ++reads;
        }
    };
    std::thread a(reader), b(reader);
    // Begins with 4 for i = 0 and ends with 1 for i = 29, so each round really changes the mode.
    for (int i = 0; i < 30; ++i)
        settings.setPenMode(i % 2 ? 1 : 4);
    // The writer may be done before the readers have begun. Waiting for 30 reads from both
    // together makes sure there was something to judge.
    while (reads < 30)
        QThread::msleep(1);
    stop = true;
    // Both threads use local variables of this test by reference, and destroying a thread that was
    // not joined would end the program.
    a.join();
    b.join();
    EXPECT_EQ(bad, 0);
}
