// The agent in this process, in window mode: what it types for recognised
// lines and the function button (key events of its engine, a recording
// keyboard in place of the X display), the boxes and dialogs it opens, its
// pen state and icons, and the hand-over to the first-use and test dialog.
#include "uitest.h"

#include "casename.h"

#include "keyevent.h"
#include "paramengine.h"
#include "recordingkeyboard.h"
#include "settings.h"
#include "zaltoagent.h"

#include <QDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenuBar>

#include <functional>
#include <memory>

#include <cstdio>
#include <sys/stat.h>

namespace {

// The line the tests take as valid: the target's program types something for it and the agent
// answers with the read sound. The faulty one below differs in a single digit, 898+ for 899+.
const QString kLine = QStringLiteral("0100003949753>120000000000234478943216899+ 010001628>");
// The same line with its last check digit wrong.
const QString kBadLine = QStringLiteral("0100003949753>120000000000234478943216898+ 010001628>");

// Goes through a default-constructed QSettings, the storage the agent's own settings come from.
// Values that matter at start, such as the target or the first-use flag, must be stored before
// start().
void store(const QString &key, const QVariant &value)
{
    QSettings().setValue(key, value);
}

// A fresh QSettings sees at once what another object in this process has written, so a test can
// check what the agent stored without a sync.
QVariant stored(const QString &key)
{
    return QSettings().value(key);
}

// The agent runs in German, the language of its own texts (buttons: "&Ja", "N&ein").
class AgentTest : public ::testing::Test {
protected:
    // The two Done flags keep the first-use dialog and the explanation of the function button from
    // opening; a test about either sets its flag back to false before start(). Slot 0 holds a
    // target that is selected, and no pen mode is stored, which leaves the agent in banking mode.
    void SetUp() override
    {
        uitest::clearSettings();
        store(QStringLiteral("Settings/TestCenterDone"), true);
        store(QStringLiteral("Settings/ButtonDone"), true);
        store(QStringLiteral("Settings/SignalsEnabled"), true);
        store(QStringLiteral("Config/CheckForUpdates"), false);
        store(QStringLiteral("Config/DialogLang"), int(QLocale::German));
        store(QStringLiteral("Config/TargetApplication/0"), QByteArray("Felder mit Tabulator"));
        store(QStringLiteral("Config/CurrentTargetApplication"), 0);
    }
    // The agent goes first because it works on the Settings object through a raw pointer. Doing it
    // here also means that events and sounds, declared after the agent and so destroyed before it,
    // still exist while it shuts down.
    void TearDown() override
    {
        agent.reset();
        settings.reset();
        uitest::clearSettings();
    }

    // Builds the agent on what has been stored so far. Work the agent queues while it is built
    // runs only when the event loop turns, so a test can still set hooks such as makeTestCenter
    // after this returns.
    void start(const QString &root = QStringLiteral(KORVI_DATA_DIR))
    {
        settings = std::make_unique<Settings>(nullptr, root);
        // The recording keyboard only keeps keys off a real display; nobody here holds on to its
        // log. What was typed is read from the engine's signal, connected next.
        agent = std::make_unique<ZaltoAgent>(
            settings.get(), false,
            std::make_unique<pal::RecordingKeyboard>(std::make_shared<pal::RecordingKeyboard::Log>()));
        // There is no receiver object, so the connection lasts as long as the engine. The lambda
        // writes into the fixture, which must therefore outlive the agent.
        QObject::connect(agent->engine(), &ParamEngine::emitKeyEvent,
                         [this](int kind, int load) { events.emplace_back(kind, load); });
        // Keeps the bare file name, so that the expected lists do not depend on where the sounds
        // lie.
        agent->playSound = [this](const QString &file) { sounds.append(QFileInfo(file).fileName()); };
    }

    // What a plain text field would show of the key events so far.
    QString typed() const
    {
        // Characters count as they are, and Tab, Return and Enter count when they go down; key
        // releases and other keys leave no trace. An empty text therefore does not prove that no
        // event came, and tests that need that look at events itself.
        QString text;
        for (const auto &[kind, load] : events) {
            if (kind == Character)
                text += QChar(load);
            else if (kind == KeyDown && load == Key_Tab)
                text += QLatin1Char('\t');
            else if (kind == KeyDown && (load == Key_Return || load == Key_Enter))
                text += QLatin1Char('\n');
        }
        return text;
    }

    // Called by name and, being in the same thread, run directly: when this returns, the line is
    // handled and a modal box opened on the way is closed again. The compiler does not check the
    // name, so a renamed slot must be followed here.
    void line(const QString &text, const QString &ocrb = QString())
    {
        QMetaObject::invokeMethod(agent.get(), "executeString", Q_ARG(QString, text), Q_ARG(QString, ocrb));
    }
    // True is the release of the button and false the press; the action belongs to the release.
    void button(bool on = true) { QMetaObject::invokeMethod(agent.get(), "executeButton", Q_ARG(bool, on)); }
    // What the target's program types for a valid line.
    QString typedFor(const QString &codeline)
    {
        // Runs the program in an engine of its own that reports into the same events list, which
        // is emptied before and after. Call it after start(), which supplies the path of the
        // configuration, and before the line under test, whose events it would wipe out. The
        // program name is fixed, so the result fits only an agent with that target.
        events.clear();
        ParamEngine engine;
        QObject::connect(&engine, &ParamEngine::emitKeyEvent,
                         [this](int kind, int load) { events.emplace_back(kind, load); });
        engine.loadProgram("Felder mit Tabulator", settings->path.configFile());
        engine.runCodeline(codeline.toLatin1());
        const QString text = typed();
        events.clear();
        return text;
    }

    // Declared before the agent, which points to it, so that it is also destroyed after it.
    std::unique_ptr<Settings> settings;
    std::unique_ptr<ZaltoAgent> agent;
    // Pairs of kind and load in the order sent, by the agent's engine or, during typedFor(), by
    // the one made there.
    std::vector<std::pair<int, int>> events;
    // Tests compare the whole list, so a sound too many or in the wrong order fails as well as a
    // missing one.
    QStringList sounds;
};

TEST_F(AgentTest, AValidCodeLineRunsTheTargetsProgramAndSoundsRead)
{
    // The expected text comes from a second run of the same program, not from a literal, so it
    // follows changes to the configuration file. The check that it is not empty keeps two empty
    // texts from passing as equal.
    start();
    const QString expected = typedFor(kLine);
    ASSERT_FALSE(expected.isEmpty());
    line(kLine);
    EXPECT_EQ(typed(), expected);
    EXPECT_EQ(sounds, QStringList{QStringLiteral("ocr_read.wav")});
}

// The agent reloads a changed configuration file; one that the reader
// refuses is reported, and the program loaded before goes on typing.
TEST_F(AgentTest, AConfigurationFileRefusedOnReloadKeepsTheProgramLoadedBefore)
{
    // The test replaces the configuration file, so it works on a copy in a directory of its own
    // and starts the agent on that root.
    QFile installed(QStringLiteral(KORVI_DATA_DIR "/Config/ZeltoConfig.cci"));
    ASSERT_TRUE(installed.open(QIODevice::ReadOnly));
    uitest::InstallDir install(installed.readAll());
    const QString config = install.root() + QStringLiteral("/Config/ZeltoConfig.cci");
    uitest::ModalDriver driver;
    start(install.root());
    const QString expected = typedFor(kLine);
    ASSERT_FALSE(expected.isEmpty());

    // Each bad file is made beside the configuration file and renamed over it,
    // as an editor saves.
    const QString made = install.root() + QStringLiteral("/Config/new.cci");
    // The file is closed when the lambda ends, so its contents are complete before the rename. A
    // failed ASSERT leaves only the lambda, not the test; the rename then finds nothing to move
    // and stops the test itself.
    const auto write = [&](const QByteArray &contents) {
        QFile f(made);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(contents);
    };
    // The first entry is over 5 << 20 = 5242880 bytes long, the second has a line of over 100 <<
    // 10 = 102400. The one with NUL bytes gives its length because a QByteArray made from the
    // pointer alone would end at the first NUL: 29 is the 28 characters written plus the closing
    // NUL of the literal.
    const struct {
        const char *name;
        std::function<void()> make;
    } changes[] = {
        {"five MiB", [&] { write("[Felder mit Tabulator]\nTAB\n" + QByteArray(5 << 20, 'x')); }},
        {"a line of 100 KiB", [&] { write("[Felder mit Tabulator]\nSTRING := " + QByteArray(100 << 10, 'x')); }},
        {"NUL bytes", [&] { write(QByteArray("[Felder mit Tabulator]\nTAB\0\n", 29)); }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(made).constData(), 0600), 0); }},
        // Last: the watch then follows the link to the device.
        {"a link to /dev/zero", [&] { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), made)); }},
    };
    // Each round ends with a valid line, which must still be typed by the program loaded at the
    // start, however many refused files came before.
    for (const auto &change : changes) {
        SCOPED_TRACE(change.name);
        // Notices add up over the rounds, so a new one is recognised by the count growing past
        // this value.
        const int before = driver.seen().size();
        change.make();
        // The rename swaps the file in one step, so the agent cannot meet a half-written one. It
        // also frees the name of the made file, which mkfifo and the link need, as both fail on an
        // existing path.
        ASSERT_EQ(::rename(QFile::encodeName(made).constData(), QFile::encodeName(config).constData()), 0);
        ASSERT_TRUE(uitest::waitFor([&] { return driver.seen().size() > before; }));
        EXPECT_EQ(driver.seen().back().title, QStringLiteral("Zalto II Konfigurationsdatei"));
        // The condition is never true, so this turns the event loop for the full 200 ms. A late
        // notice is then counted in this round and not mistaken for the answer to the next change.
        uitest::waitFor([] { return false; }, 200); // a second notice of the same change
        events.clear();
        line(kLine);
        EXPECT_EQ(typed(), expected);
    }
    EXPECT_EQ(agent->engine()->targetName(), QByteArray("Felder mit Tabulator"));
}

// SetUp stores no pen mode, so the empty line meets banking mode. No wait is needed: line()
// returns only after the box is closed.
TEST_F(AgentTest, NothingReadInBankingModeSaysSoAfterTheErrorSound)
{
    start();
    uitest::ModalDriver driver;
    line(QString());
    ASSERT_EQ(driver.seen().size(), 1);
    EXPECT_EQ(driver.seen()[0].text, QStringLiteral("Sie haben keine Codierzeile eingelesen."));
    EXPECT_EQ(sounds, QStringList{QStringLiteral("ocr_error.wav")});
    EXPECT_TRUE(typed().isEmpty());
}

// The handler runs while the dialog is open, changes the text and accepts. The agent then treats
// the new text like a fresh scan, which is why both sounds are heard: the error for the bad line,
// then the read sound for the corrected one.
TEST_F(AgentTest, AFaultyLineIsCorrectedInTheDialogAndRunAgain)
{
    start();
    const QString expected = typedFor(kLine);
    uitest::ModalDriver driver;
    QString shown;
    driver.then([&](QWidget *dialog) {
        auto *edit = dialog->findChild<QLineEdit *>();
        ASSERT_NE(edit, nullptr);
        shown = edit->text();
        edit->setText(kLine);
        static_cast<QDialog *>(dialog)->accept();
    });
    line(kBadLine);
    ASSERT_EQ(driver.seen().size(), 1);
    EXPECT_EQ(driver.seen()[0].className, QStringLiteral("CodelineErrorDlg"));
    EXPECT_EQ(shown, kBadLine);
    EXPECT_EQ(typed(), expected);
    EXPECT_EQ(sounds, (QStringList{QStringLiteral("ocr_error.wav"), QStringLiteral("ocr_read.wav")}));
}

// With no handler queued, the driver ends the dialog by itself without accepting it, and the agent
// must not fall back on the faulty text.
TEST_F(AgentTest, ACancelledCorrectionTypesNothing)
{
    start();
    uitest::ModalDriver driver;
    line(kBadLine);
    ASSERT_EQ(driver.seen().size(), 1);
    EXPECT_EQ(driver.seen()[0].className, QStringLiteral("CodelineErrorDlg"));
    EXPECT_TRUE(typed().isEmpty());
}

TEST_F(AgentTest, WithoutATargetTheSettingsDialogOpensOnTheBankingPage)
{
    // An empty name in the selected slot counts as no target.
    store(QStringLiteral("Config/TargetApplication/0"), QByteArray());
    start();
    // The dialog queued at start, then the one the scan queues.
    uitest::ModalDriver driver;
    // The dialog from the start has to be over before the line is read; otherwise the two
    // sequences could mix and the indexes below would no longer fit.
    ASSERT_TRUE(uitest::waitFor([&] { return driver.seen().size() == 1; }));
    line(kLine);
    // Three in all: the settings dialog of the start, the message for the scan and the settings
    // dialog that follows it.
    ASSERT_TRUE(uitest::waitFor([&] { return driver.seen().size() == 3; }));
    EXPECT_EQ(driver.seen()[0].className, QStringLiteral("SettingsDlg"));
    EXPECT_EQ(driver.seen()[1].text, QStringLiteral("Sie haben noch keine Zahlungs-Software ausgewählt. "
                                                    "Wählen Sie bitte Ihre Zahlungs-Software aus."));
    EXPECT_EQ(driver.seen()[2].className, QStringLiteral("SettingsDlg"));
    EXPECT_TRUE(typed().isEmpty());
}

TEST_F(AgentTest, ATargetMissingFromTheConfigurationIsReportedByName)
{
    // The slot is filled, but the configuration has no program of that name. This gives a report
    // that names it, then the settings dialog, unlike an empty slot, which opens the dialog
    // without a report at start.
    store(QStringLiteral("Config/TargetApplication/0"), QByteArray("Gibt es nicht"));
    uitest::ModalDriver driver;
    start();
    ASSERT_TRUE(uitest::waitFor([&] { return driver.seen().size() == 2; }));
    EXPECT_TRUE(driver.seen()[0].text.contains(QStringLiteral("'Gibt es nicht'")));
    EXPECT_EQ(driver.seen()[1].className, QStringLiteral("SettingsDlg"));
}

TEST_F(AgentTest, AMissingTargetsNameIsShownAsItReads)
{
    // The name contains characters that mean markup in rich text. The box must carry them as
    // entities, < as &lt; and the quote as &quot;, so that the reader sees the name exactly as it
    // is stored.
    store(QStringLiteral("Config/TargetApplication/0"), QByteArray("<a href=\"https://elsewhere.example/\">Bank</a>"));
    uitest::ModalDriver driver;
    start();
    ASSERT_TRUE(uitest::waitFor([&] { return driver.seen().size() == 2; }));
    const QString text = driver.seen()[0].text;
    EXPECT_FALSE(text.contains(QStringLiteral("<a "))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("'&lt;a href=&quot;https://elsewhere.example/&quot;&gt;Bank&lt;/a&gt;'")))
        << text.toStdString();
}

// One answer to the question and the pen mode expected after it; the name becomes part of the
// test's name, so it may hold only letters, digits and underscores.
struct WrongMode {
    const char *name;
    bool yes;
    int modeAfter;
};

class AgentWrongMode : public AgentTest, public ::testing::WithParamInterface<WrongMode> {};

// The pen delivers two readings of one scan: ordinary text and, as the second argument, a valid
// code line. In text mode the second one makes the agent ask whether to change to banking.
TEST_P(AgentWrongMode, ASlipReadInTextModeOffersBanking)
{
    store(QStringLiteral("Config/PenMode"), int(ModeText));
    store(QStringLiteral("Config/TextAction"), QByteArray("Tab"));
    start();
    // Taken before the line is read, as typedFor() empties the events.
    const QString program = typedFor(kLine);
    uitest::ModalDriver driver;
    driver.thenClick(GetParam().yes ? QStringLiteral("&Ja") : QStringLiteral("N&ein"));
    line(QStringLiteral("some text"), kLine);
    ASSERT_EQ(driver.seen().size(), 1);
    EXPECT_TRUE(driver.seen()[0].text.contains(QStringLiteral("ist auf 'Text' eingestellt.")));
    EXPECT_EQ(settings->penMode(), GetParam().modeAfter);
    // Yes runs the target's program on the code line and drops the text; No types the text
    // followed by the stored text action, here a tab. The icon stays the disconnected one even
    // after the switch, because no pen was ever reported.
    if (GetParam().yes) {
        EXPECT_EQ(typed(), program);
        EXPECT_EQ(agent->stateIcon(), QStringLiteral(":/Zalto/images/Disconnected_16.png"));
        EXPECT_TRUE(agent->modeAction(ModeBanking)->isChecked());
    } else {
        EXPECT_EQ(typed(), QStringLiteral("some text\t"));
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, AgentWrongMode,
                         ::testing::Values(WrongMode{"YesSwitchesToBankingAndRunsTheProgram", true, ModeBanking},
                                           WrongMode{"NoKeepsTextModeAndTypesTheText", false, ModeText}),
                         casename::byName);

// What is read in a mode, the text expected for it (empty if nothing may be typed) and the one
// sound that goes with it.
struct ModeLine {
    const char *name;
    int mode;
    QString line;
    QString typed;
    QString sound;
};

class AgentModes : public AgentTest, public ::testing::WithParamInterface<ModeLine> {};

// The Enter stored for barcodes is there in every case but may show only in barcode mode:
// 7612345678900 ends in a line break, while the digits 12 34 are typed without one.
TEST_P(AgentModes, OtherModesTypeWhatWasReadOrSoundTheError)
{
    store(QStringLiteral("Config/PenMode"), GetParam().mode);
    store(QStringLiteral("Config/BarCodeAction"), QByteArray("Enter"));
    start();
    line(GetParam().line);
    EXPECT_EQ(typed(), GetParam().typed);
    EXPECT_EQ(sounds, QStringList{GetParam().sound});
}

// The IBAN that fails differs from the one in AValidIbanSoundsRead only in its last digit, 8 for
// 7.
INSTANTIATE_TEST_SUITE_P(
    Lines, AgentModes,
    ::testing::Values(
        ModeLine{"ABarcodeIsTypedWithTheBarcodeAction", ModeBarcode, QStringLiteral("7612345678900"),
                 QStringLiteral("7612345678900\n"), QStringLiteral("ocr_read.wav")},
        ModeLine{"NoBarcodeSoundsTheError", ModeBarcode, QString(), QString(), QStringLiteral("ocr_error.wav")},
        ModeLine{"DigitsAreTypedAsRead", ModeDigits, QStringLiteral("12 34"), QStringLiteral("12 34"),
                 QStringLiteral("ocr_read.wav")},
        ModeLine{"NoTextSoundsTheError", ModeText, QString(), QString(), QStringLiteral("ocr_error.wav")},
        ModeLine{"AnIbanFailingItsCheckIsNotTyped", ModeIban, QStringLiteral("IBAN CH93 0076 2011 6238 5295 8"),
                 QString(), QStringLiteral("ocr_error.wav")},
        ModeLine{"TextWithoutAnIbanSoundsTheError", ModeIban, QStringLiteral("kein Konto"), QString(),
                 QStringLiteral("ocr_error.wav")}),
    casename::byName);

// The IBAN stands behind other words, so the read sound shows that it was found within the text
// and passed its check.
TEST_F(AgentTest, AValidIbanSoundsRead)
{
    store(QStringLiteral("Config/PenMode"), int(ModeIban));
    start();
    line(QStringLiteral("Konto IBAN CH93 0076 2011 6238 5295 7"));
    EXPECT_EQ(sounds, QStringList{QStringLiteral("ocr_read.wav")});
}

// Button settings with the mode and the typed text expected after a release. The letters in modes
// matter only to the action "Modes", and the string is what "String" falls back on when the action
// brings no text of its own.
struct ButtonCase {
    const char *name;
    QByteArray action;
    QByteArray modes;
    QString string;
    int modeBefore;
    int modeAfter;
    QString typed;
};

class AgentButton : public AgentTest, public ::testing::WithParamInterface<ButtonCase> {};

// Press and release are checked apart: after the press neither the events nor the mode may have
// changed. The menu's check mark must follow the mode, also where the action leaves it alone.
TEST_P(AgentButton, TheReleaseRunsTheStoredAction)
{
    const ButtonCase &c = GetParam();
    store(QStringLiteral("Config/ButtonAction"), c.action);
    store(QStringLiteral("Config/ButtonModes"), c.modes);
    store(QStringLiteral("Config/ButtonString"), c.string);
    store(QStringLiteral("Config/PenMode"), c.modeBefore);
    start();
    button(false);
    EXPECT_TRUE(events.empty()) << "the press does nothing";
    EXPECT_EQ(settings->penMode(), c.modeBefore);
    button(true);
    EXPECT_EQ(settings->penMode(), c.modeAfter);
    EXPECT_EQ(typed(), c.typed);
    EXPECT_TRUE(agent->modeAction(c.modeAfter)->isChecked());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Actions, AgentButton,
    ::testing::Values(
        ButtonCase{"ModesGoFromBankingToText", "Modes", "TB", {}, ModeBanking, ModeText, {}},
        ButtonCase{"ModesGoFromTextBackToBanking", "Modes", "TB", {}, ModeText, ModeBanking, {}},
        ButtonCase{"ModesGoFromAModeOutsideTheListToItsFirst", "Modes", "TB", {}, ModeDigits, ModeBanking, {}},
        // The cycle runs B, T, D, R, I whatever the order of the letters.
        ButtonCase{"ModesGoOnInTheirOwnOrder", "Modes", "IRDTB", {}, ModeDigits, ModeBarcode, {}},
        ButtonCase{"ModesGoFromTheLastBackToTheFirst", "Modes", "IRDTB", {}, ModeIban, ModeBanking, {}},
        ButtonCase{"AStringInTheActionIsTyped", "String:=\"abc\"", {}, QStringLiteral("xyz"), ModeBanking,
                   ModeBanking, QStringLiteral("abc")},
        ButtonCase{"StringTypesTheStoredString", "String", {}, QStringLiteral("xyz"), ModeBanking, ModeBanking,
                   QStringLiteral("xyz")},
        ButtonCase{"AnEmptyStringInTheActionTypesTheStoredString", "String:=\"\"", {}, QStringLiteral("xyz"),
                   ModeBanking, ModeBanking, QStringLiteral("xyz")},
        ButtonCase{"TabTypesATab", "Tab", {}, {}, ModeText, ModeText, QStringLiteral("\t")},
        ButtonCase{"WithoutAnActionEnterIsTyped", {}, {}, {}, ModeText, ModeText, QStringLiteral("\n")},
        ButtonCase{"NoneTypesNothing", "None", {}, {}, ModeText, ModeText, {}}),
    casename::byName);
// clang-format on

TEST_F(AgentTest, TheFirstReleaseOnlyExplainsTheButton)
{
    // Undoes what SetUp stored, so the next release counts as the first. That one only shows the
    // box and sets the flag; the second release types the tab.
    store(QStringLiteral("Settings/ButtonDone"), false);
    store(QStringLiteral("Config/ButtonAction"), QByteArray("Tab"));
    start();
    uitest::ModalDriver driver;
    driver.thenClick(QStringLiteral("N&ein"));
    button();
    ASSERT_EQ(driver.seen().size(), 1);
    EXPECT_TRUE(driver.seen()[0].text.startsWith(QStringLiteral("Sie haben die Funktionstaste gedrückt.")));
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(stored(QStringLiteral("Settings/ButtonDone")).toBool());
    button();
    EXPECT_EQ(typed(), QStringLiteral("\t"));
}

TEST_F(AgentTest, YesToTheExplanationOpensTheButtonPage)
{
    // The settings dialog opens from the event loop after the box has closed, hence the wait for a
    // second entry, where the No case can check at once.
    store(QStringLiteral("Settings/ButtonDone"), false);
    start();
    uitest::ModalDriver driver;
    driver.thenClick(QStringLiteral("&Ja"));
    button();
    ASSERT_TRUE(uitest::waitFor([&] { return driver.seen().size() == 2; }));
    EXPECT_EQ(driver.seen()[1].className, QStringLiteral("SettingsDlg"));
}

TEST_F(AgentTest, FewerThanTwoModesAreReportedAndTheButtonPageOpens)
{
    // A single letter gives no cycle to step through, so the mode must stay as it was while the
    // user is sent to the settings.
    store(QStringLiteral("Config/ButtonAction"), QByteArray("Modes"));
    store(QStringLiteral("Config/ButtonModes"), QByteArray("B"));
    start();
    uitest::ModalDriver driver;
    button();
    ASSERT_TRUE(uitest::waitFor([&] { return driver.seen().size() == 2; }));
    EXPECT_EQ(driver.seen()[0].text, QStringLiteral("Wählen Sie mindestens 2 Modi aus"));
    EXPECT_EQ(driver.seen()[1].className, QStringLiteral("SettingsDlg"));
    EXPECT_EQ(settings->penMode(), ModeBanking);
}

TEST_F(AgentTest, ALineArrivingWhileABoxIsOpenIsDiscardedAndTheNextOneCounts)
{
    // The empty line opens a box, and while it is open a valid line and a button release arrive.
    // Both must be dropped, not saved up for later; the line sent after the box has closed must be
    // typed.
    start();
    const QString expected = typedFor(kLine);
    uitest::ModalDriver driver;
    driver.then([&](QWidget *box) {
        // Delivered by the box's event loop while the agent handles a line.
        QMetaObject::invokeMethod(agent.get(), "notifyString", Qt::QueuedConnection, Q_ARG(QString, kLine),
                                  Q_ARG(QString, QString()));
        // Queued like the line, so that the box's own event loop delivers it.
        QMetaObject::invokeMethod(agent.get(), "notifyButton", Qt::QueuedConnection, Q_ARG(bool, true));
        // Keeps the box open long enough for both queued calls to arrive while the agent is still
        // busy.
        QTimer::singleShot(200, box, [box] { static_cast<QDialog *>(box)->accept(); });
    });
    // With a tab as the action, a release that was not dropped would show up in events.
    store(QStringLiteral("Config/ButtonAction"), QByteArray("Tab"));
    line(QString());
    // Gives anything the agent might have put off until after the box the chance to appear before
    // the check.
    QTest::qWait(100);
    EXPECT_TRUE(events.empty()) << typed().toStdString();
    emit agent->notifyString(kLine, QString());
    EXPECT_EQ(typed(), expected);
    // Actions locked while the box was open must all be usable again.
    for (QAction *action : agent->lockedActions())
        EXPECT_TRUE(action->isEnabled());
}

TEST_F(AgentTest, PensAreCountedAndARemovalNeverCountsBelowNone)
{
    store(QStringLiteral("Config/PenMode"), int(ModeDigits));
    start();
    const QString disconnected = QStringLiteral(":/Zalto/images/Disconnected_16.png");
    const QString digits = QStringLiteral(":/Zalto/images/ConnectedDigits.png");
    QList<bool> notified;
    QObject::connect(agent.get(), &ZaltoAgent::notifyPenAvailable, [&](bool yes) { notified.append(yes); });
    EXPECT_EQ(agent->stateIcon(), disconnected);

    // A pen there before the start, then removed: no pen, and the next
    // connect shows one.
    agent->handlePenAvailable(false, QByteArray());
    EXPECT_EQ(agent->penCount(), 0);
    agent->handlePenAvailable(true, "SN1");
    EXPECT_EQ(agent->stateIcon(), digits);
    EXPECT_EQ(agent->penSerial(), QByteArray("SN1"));
    agent->handlePenAvailable(true, "SN2");
    agent->handlePenAvailable(false, QByteArray());
    EXPECT_EQ(agent->stateIcon(), digits) << "one of two pens left";
    agent->handlePenAvailable(false, QByteArray());
    EXPECT_EQ(agent->stateIcon(), disconnected);
    EXPECT_TRUE(agent->penSerial().isEmpty());
    // Five calls give four notices: the removal that leaves one of two pens is not passed on,
    // while the one with no pen present is.
    EXPECT_EQ(notified, (QList<bool>{false, true, true, false}));
}

// A scan report does not say which pen it comes from, so the display can be ended by a removal
// only when no pen is left.
TEST_F(AgentTest, TheScanDisplayStopsWhenTheLastPenGoes)
{
    start();
    agent->handlePenAvailable(true, "SN1");
    agent->handlePenAvailable(true, "SN2");
    agent->handleScanning(true);
    agent->handlePenAvailable(false, QByteArray());
    EXPECT_TRUE(agent->isScanDisplayed()) << "the other pen may still be scanning";
    agent->handlePenAvailable(false, QByteArray());
    EXPECT_FALSE(agent->isScanDisplayed());
    // A scan stop that comes afterwards changes nothing.
    agent->handleScanning(false);
    EXPECT_FALSE(agent->isScanDisplayed());
}

TEST_F(AgentTest, TheStateIconShowsTheMode)
{
    start();
    agent->handlePenAvailable(true, "SN");
    // Indexed by the mode's number, so the order must match the mode constants from ModeBanking to
    // ModeIban.
    const char *const icons[] = {"ConnectedBanking", "ConnectedDigits", "ConnectedBarcode", "ConnectedText",
                                 "ConnectedIban"};
    for (int mode = ModeBanking; mode <= ModeIban; ++mode) {
        settings->setPenMode(mode);
        // The mode was set directly in the settings, so the agent has to be told to refresh; the
        // menu actions below do that themselves.
        agent->updateTrayIcon();
        EXPECT_EQ(agent->stateIcon(), QStringLiteral(":/Zalto/images/%1.png").arg(QLatin1String(icons[mode])));
        EXPECT_TRUE(agent->modeAction(mode)->isChecked());
    }
    // A mode action of the menu stores its mode.
    agent->modeAction(ModeIban)->trigger();
    agent->modeAction(ModeText)->trigger();
    EXPECT_EQ(settings->penMode(), ModeText);
    EXPECT_EQ(agent->stateIcon(), QStringLiteral(":/Zalto/images/ConnectedText.png"));
}

TEST_F(AgentTest, TheTargetMenuShowsTheStoredTargetsAndSwitchesTheProgram)
{
    // The number in the key is the slot and also the index in the menu. Slot 1 stays empty, so its
    // action exists but is hidden, and the list keeps its six entries.
    store(QStringLiteral("Config/TargetApplication/2"), QByteArray("Betrag zuerst"));
    start();
    const QList<QAction *> &targets = agent->targetActions();
    ASSERT_EQ(targets.size(), 6);
    EXPECT_TRUE(targets[0]->isVisible());
    EXPECT_TRUE(targets[0]->isChecked());
    EXPECT_FALSE(targets[1]->isVisible());
    EXPECT_EQ(targets[2]->text(), QStringLiteral("Betrag zuerst"));
    EXPECT_EQ(agent->engine()->targetName(), QByteArray("Felder mit Tabulator"));
    // Choosing an entry stores its index, loads that program and moves the check mark, all before
    // trigger() returns.
    targets[2]->trigger();
    EXPECT_EQ(stored(QStringLiteral("Config/CurrentTargetApplication")).toInt(), 2);
    EXPECT_EQ(agent->engine()->targetName(), QByteArray("Betrag zuerst"));
    EXPECT_TRUE(targets[2]->isChecked());
    EXPECT_FALSE(targets[0]->isChecked());
}

TEST_F(AgentTest, TheWindowHasItsMenusAndComesBackInsideTheScreen)
{
    // Far outside any screen, so the window must come up 3 pixels in from the corner of the usable
    // area instead.
    store(QStringLiteral("Window/Position"), QPoint(100000, 100000));
    start();
    ASSERT_FALSE(agent->isTrayMode()) << "no system tray on the test display";
    EXPECT_TRUE(agent->isVisible());
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(agent->pos(), area.topLeft() + QPoint(3, 3));
    QStringList menus;
    for (QAction *action : agent->menuBar()->actions())
        menus.append(action->text());
    EXPECT_EQ(menus,
              (QStringList{QStringLiteral("&Ablage"), QStringLiteral("&Modus"), QString(), QStringLiteral("&Hilfe")}));
    agent->move(area.topLeft() + QPoint(40, 50));
    agent->close();
    EXPECT_EQ(stored(QStringLiteral("Window/Position")).toPoint(), area.topLeft() + QPoint(40, 50));
    // Needed before the second start(): that replaces the Settings object first, and the old agent
    // would still be pointing to the destroyed one.
    agent.reset();
    start();
    EXPECT_EQ(agent->pos(), area.topLeft() + QPoint(40, 50));
}

TEST_F(AgentTest, ASystemLocaleChangeSwitchesTheMenusUnlessALanguageIsChosen)
{
    // Without a stored language the agent follows the system, which is the state the first half of
    // the test needs.
    QSettings().remove(QStringLiteral("Config/DialogLang"));
    start();
    auto fileMenu = [this] { return agent->menuBar()->actions().at(0)->text(); };
    // The system language of the test machine (no catalogue: the German source).
    const QString systemTitle = fileMenu();
    settings->setDialogLanguage(QLocale::French);
    agent->retranslateMenus();
    ASSERT_EQ(fileMenu(), QStringLiteral("&Fichier"));
    // The return to the system language can be noticed only if its title differs from the French
    // one.
    ASSERT_NE(systemTitle, fileMenu());

    QEvent change(QEvent::LocaleChange);
    QCoreApplication::sendEvent(agent.get(), &change);
    EXPECT_TRUE(uitest::waitFor([&] { return fileMenu() == systemTitle; })) << fileMenu().toStdString();

    // A language chosen in the settings stays.
    store(QStringLiteral("Config/DialogLang"), int(QLocale::French));
    settings->setDialogLanguage(QLocale::French);
    agent->retranslateMenus();
    QCoreApplication::sendEvent(agent.get(), &change);
    // Expects the wait to run out: for 300 ms the title must not change, as the stored choice
    // outranks the system's language.
    EXPECT_FALSE(uitest::waitFor([&] { return fileMenu() != QStringLiteral("&Fichier"); }, 300));
}

// A stand-in of the first-use and test dialog with the slots the agent connects.
class FakeTestCenter : public QDialog {
    Q_OBJECT
public:
    using QDialog::QDialog;
    QStringList lines;
    QList<bool> pens;
public slots:
    // The agent cannot know this class, so it can reach these slots only by name; names and
    // argument types must stay as the agent expects them.
    void handleCodeline(QString line) { lines.append(line); }
    void handlePenAvailable(bool yes) { pens.append(yes); }
};

TEST_F(AgentTest, TheTestCenterReceivesTheLinesAndStoresTheChosenTarget)
{
    // Brings back the first use that SetUp switched off. Text mode and an empty slot 0 are stored
    // so that the change to banking and the chosen target can be seen.
    store(QStringLiteral("Settings/TestCenterDone"), false);
    store(QStringLiteral("Config/PenMode"), int(ModeText));
    store(QStringLiteral("Config/TargetApplication/0"), QByteArray());
    start();
    bool firstSteps = false;
    FakeTestCenter *made = nullptr;
    // Can be set after start() because the dialog is only queued there and made once waitFor turns
    // the event loop.
    agent->makeTestCenter = [&](QWidget *parent, const AppPath &, bool first) {
        firstSteps = first;
        made = new FakeTestCenter(parent);
        // The timer fires when the dialog's event loop runs, so the line, the button and the pen
        // arrive while it is open. Accepting it at the end lets the agent go on.
        QTimer::singleShot(0, made, [&] {
            emit agent->notifyString(kLine, QString());
            emit agent->notifyButton(true);
            agent->handlePenAvailable(true, "SN");
            EXPECT_TRUE(agent->isDialogOpen());
            EXPECT_EQ(settings->penMode(), ModeBanking);
            made->accept();
        });
        return made;
    };
    // Stands for the user's choice. Once the dialog is accepted, the name must turn up in slot 0,
    // in the engine and in the menu.
    agent->testCenterTarget = [](QDialog *) { return QStringLiteral("Betrag zuerst"); };
    // Queued at start for the first use.
    ASSERT_TRUE(uitest::waitFor([&] { return stored(QStringLiteral("Settings/TestCenterDone")).toBool(); }));
    EXPECT_TRUE(firstSteps);
    EXPECT_TRUE(events.empty()) << "lines go to the dialog, not to the keyboard";
    EXPECT_EQ(stored(QStringLiteral("Config/TargetApplication/0")).toByteArray(), QByteArray("Betrag zuerst"));
    EXPECT_EQ(agent->engine()->targetName(), QByteArray("Betrag zuerst"));
    EXPECT_EQ(agent->targetActions()[0]->text(), QStringLiteral("Betrag zuerst"));
    // Afterwards lines are typed again.
    emit agent->notifyString(kLine, QString());
    EXPECT_FALSE(events.empty());
}

TEST_F(AgentTest, TheAboutBoxGetsTheVersionsAndTheSerial)
{
    start();
    agent->handlePenAvailable(true, "ABC123");
    QString version, configVersion;
    QByteArray serial;
    // Takes the place of the real box and returns at once, copying what it was given. The agent
    // must already count as having a dialog open while this runs.
    agent->runAboutBox = [&](QWidget *, const QString &v, const QByteArray &s, const QString &c,
                             UpdateChecker *checker) {
        version = v;
        serial = s;
        configVersion = c;
        EXPECT_NE(checker, nullptr);
        EXPECT_TRUE(agent->isDialogOpen());
    };
    QMetaObject::invokeMethod(agent.get(), "runAbout");
    // Written out as a literal, so it has to be changed together with the program's version; for
    // the configuration's version it is enough that there is one.
    EXPECT_EQ(version, QStringLiteral("4.4.3"));
    EXPECT_EQ(serial, QByteArray("ABC123"));
    EXPECT_FALSE(configVersion.isEmpty());
}

} // namespace

#include "zaltoagent_test.moc"
