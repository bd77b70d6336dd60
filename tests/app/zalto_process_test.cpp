// The tray program as the user runs it: the real zalto process on a private
// Xvfb, with the simulated USB pen driven through korvi-simctl and its keys
// typed into a window of another process.
#include "x11receiver.h"
#include "zaltoprocess.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <X11/keysym.h>

namespace {

using namespace zaltotest;

const QString &kLine = kCodeLine;
const QString &kTarget = kTabTarget;
const QString kOtherLine = QStringLiteral("042>054473250109008220564666580+ 700681348>");

class ZaltoProgram : public ::testing::Test {
protected:
    // A failed assertion here makes the test framework skip the test body, so nothing is started
    // without a display or a home folder.
    void SetUp() override
    {
        ASSERT_TRUE(display.ok()) << "cannot start Xvfb";
        ASSERT_TRUE(home.ok());
    }

    QProcessEnvironment environment() const { return home.environment(display.name()); }

    // Waits for the line and fails the test with the program's log if it does not come.
    static void expectLine(Zalto &zalto, const QString &text, int timeoutMs = 30000)
    {
        ExpectLine(zalto, text, timeoutMs);
    }

    void plug(Zalto &zalto)
    {
        // The exit code tells that the simulator took the request; the log line tells that the
        // program noticed it. Both are needed before a scan or button makes sense. A failed
        // assertion leaves this helper, not the calling test.
        const ToolRun run = simctl(home, {"plug", "pen"});
        ASSERT_EQ(run.exitCode, 0) << run.error.toStdString();
        expectLine(zalto, QStringLiteral("pen connected"));
    }

    // The program has loaded the target's program and shows its window.
    static void expectReady(Zalto &zalto)
    {
        expectLine(zalto, QStringLiteral("load ") + kTarget + QStringLiteral(" 0"));
        expectLine(zalto, QStringLiteral("agent window"));
    }

    // A scan runs; the pen is pulled out: the scan display stops, the pen is gone.
    void pullOutMidScan(Zalto &zalto)
    {
        expectLine(zalto, QStringLiteral("scanning true"));
        ASSERT_EQ(simctl(home, {"unplug"}).exitCode, 0);
        expectLine(zalto, QStringLiteral("scanning false"));
        expectLine(zalto, QStringLiteral("pen removed"));
    }

    // The line is read, and the receiver gets exactly what the target types
    // for it and nothing of the other line.
    void expectOnlyTyped(Zalto &zalto, x11test::Receiver &receiver, const QString &line)
    {
        expectLine(zalto, QStringLiteral("line 0 ") + line);
        const QString expected = expectedTyping(kTarget, line);
        ASSERT_FALSE(expected.isEmpty());
        ASSERT_TRUE(receiver.waitForTyped(expected)) << receiver.log().constData();
        X11 x(display.name());
        x.key(XK_Escape);
        ASSERT_TRUE(receiver.finish()) << receiver.log().constData();
        EXPECT_EQ(receiver.text, expected);
        EXPECT_FALSE(zalto.saw(kOtherLine)) << zalto.log().toStdString();
    }

    // Sends both halves of a click, because the action runs on the release.
    void pressFunctionButton()
    {
        ASSERT_EQ(simctl(home, {"press", "fn"}).exitCode, 0);
        ASSERT_EQ(simctl(home, {"release", "fn"}).exitCode, 0);
    }

    int argc = 1;
    char name[16] = "app_process";
    char *argv[2] = {name, nullptr};
    // Declared before the display and the home, so the application object exists while they are
    // made and until they are destroyed.
    QCoreApplication app{argc, argv};
    // The first-steps test computes the centre of the screen from this size.
    x11test::PrivateDisplay display{QStringLiteral("1280x1024x24"), 96};
    Home home;
};

TEST_F(ZaltoProgram, AScannedCodeLineAndTheFunctionButtonAreTypedIntoAnotherProgramsWindow)
{
    auto settings = readyUser(kTarget);
    settings.insert(QStringLiteral("Config/ButtonAction"), QByteArray("String:=\"abc\""));
    home.setSettings(settings);
    Zalto zalto(environment());
    expectLine(zalto, QStringLiteral("load ") + kTarget + QStringLiteral(" 0"));
    expectLine(zalto, QStringLiteral("agent window"));

    // Must be ready before the scan is played: keys go to the window that has the focus, and any
    // typed earlier would be lost.
    x11test::Receiver receiver(display.name(), QStringLiteral(KEYTRANSMITTER_RECEIVER));
    ASSERT_TRUE(receiver.waitUntilReady());
    plug(zalto);

    const QString scan = makeScan(home, kLine);
    ASSERT_FALSE(scan.isEmpty());
    const ToolRun play = simctl(home, {"play", scan});
    ASSERT_EQ(play.exitCode, 0) << play.error.toStdString();
    // The three lines follow the scan through the program: recording, recognised text, and the
    // code line being handled. Waiting for the last keeps the button from arriving while the agent
    // is busy and would drop it.
    expectLine(zalto, QStringLiteral("scanning true"));
    expectLine(zalto, QStringLiteral("line 0 ") + kLine);
    expectLine(zalto, QStringLiteral("codeline 0"));

    pressFunctionButton();
    expectLine(zalto, QStringLiteral("button String"));
    // The last key typed: "c" going up.
    ASSERT_TRUE(receiver.waitFor("release key=43")) << receiver.log().constData();

    X11 x(display.name());
    // Escape tells the receiver to stop and hand over its text. Sent before the last key had come
    // up, it could cut off the end.
    x.key(XK_Escape);
    ASSERT_TRUE(receiver.finish()) << receiver.log().constData();
    const QString expected = expectedTyping(kTarget, kLine);
    ASSERT_FALSE(expected.isEmpty());
    // One comparison covers content and order: the code line's keys first, then the button's text,
    // with nothing between or after.
    EXPECT_EQ(receiver.text, expected + QStringLiteral("abc"));
}

// A pen pulled out in the middle of a scan of another line: the scan display
// stops, and once the pen is back only the next scan is typed.
TEST_F(ZaltoProgram, APenPulledOutMidScanTypesNothingOfThatScan)
{
    home.setSettings(readyUser(kTarget));
    Zalto zalto(environment());
    expectReady(zalto);
    x11test::Receiver receiver(display.name(), QStringLiteral(KEYTRANSMITTER_RECEIVER));
    ASSERT_TRUE(receiver.waitUntilReady());
    plug(zalto);

    // Every frame of the other line has been sent, but not the scan stop.
    const QString cut = withoutScanStop(home, makeScan(home, kOtherLine, 4));
    ASSERT_FALSE(cut.isEmpty());
    ASSERT_EQ(simctl(home, {"play", cut, "--pace", "fast"}).exitCode, 0);
    pullOutMidScan(zalto);

    plug(zalto);
    const QString scan = makeScan(home, kLine);
    ASSERT_FALSE(scan.isEmpty());
    ASSERT_EQ(simctl(home, {"play", scan, "--pace", "fast"}).exitCode, 0);
    expectOnlyTyped(zalto, receiver, kLine);
}

TEST_F(ZaltoProgram, ACameraPenPulledOutMidScanTypesNothingOfThatScan)
{
    home.setSettings(readyUser(kTarget));
    Zalto zalto(environment());
    expectReady(zalto);
    x11test::Receiver receiver(display.name(), QStringLiteral(KEYTRANSMITTER_RECEIVER));
    ASSERT_TRUE(receiver.waitUntilReady());
    ASSERT_EQ(simctl(home, {"plug", "camera"}).exitCode, 0);
    expectLine(zalto, QStringLiteral("pen connected"));

    // The whole sweep over the other line, the scan button still held.
    const ToolRun held = simctl(home, {"camera", "play", "--text", kOtherLine, "--pace", "fast", "--hold"});
    ASSERT_EQ(held.exitCode, 0) << held.error.toStdString();
    pullOutMidScan(zalto);

    ASSERT_EQ(simctl(home, {"plug", "camera"}).exitCode, 0);
    expectLine(zalto, QStringLiteral("pen connected"));
    // The driver first hears the scan button that was held across the
    // removal go up, as when the user lets go of it.
    ASSERT_EQ(simctl(home, {"camera", "release", "scan"}).exitCode, 0);
    const ToolRun play = simctl(home, {"camera", "play", "--text", kLine, "--pace", "fast"});
    ASSERT_EQ(play.exitCode, 0) << play.error.toStdString();
    expectOnlyTyped(zalto, receiver, kLine);
}

// A sweep of the simulator's conditions, written into the home, with the
// line it holds.
struct Sweep {
    QString file, text;
};
Sweep conditionSweep(const Home &home, const char *condition, int seed, const QString &text = {})
{
    const QString file = home.path(QStringLiteral("%1-%2.dat").arg(QLatin1String(condition)).arg(seed));
    QStringList args{"--condition",         condition, "--style", "usb650",  "--seed",
                     QString::number(seed), "-o",      file,      "--truth", file + ".json"};
    if (!text.isEmpty())
        args << "--text" << text;
    QProcess p;
    p.start(QStringLiteral(PENSIM_BIN), args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    QFile truth(file + ".json");
    if (!truth.open(QIODevice::ReadOnly))
        return {};
    return {file, QJsonDocument::fromJson(truth.readAll()).object().value("text").toString()};
}

// A sweep whose code line fails its check as first built, and reads once the
// pen library builds it again from its recording with the other skew
// estimation: that line is typed. (A sweep of today's scan image library.)
TEST_F(ZaltoProgram, ASweepFailingItsCheckIsBuiltAgainAndItsLineTyped)
{
    home.setSettings(readyUser(kTarget));
    Zalto zalto(environment());
    expectReady(zalto);
    x11test::Receiver receiver(display.name(), QStringLiteral(KEYTRANSMITTER_RECEIVER));
    ASSERT_TRUE(receiver.waitUntilReady());
    plug(zalto);

    const Sweep sweep = conditionSweep(home, "combo-print", 13);
    ASSERT_FALSE(sweep.file.isEmpty());
    ASSERT_EQ(simctl(home, {"play", sweep.file, "--pace", "fast"}).exitCode, 0);
    expectLine(zalto, QStringLiteral("second reading: read again"));
    expectLine(zalto, QStringLiteral("line 0 ") + sweep.text);
    expectLine(zalto, QStringLiteral("codeline 0"));

    const QString expected = expectedTyping(kTarget, sweep.text);
    ASSERT_FALSE(expected.isEmpty());
    X11 x(display.name());
    x.key(XK_Escape);
    ASSERT_TRUE(receiver.finish()) << receiver.log().constData();
    EXPECT_EQ(receiver.text, expected);
}

// A printed line whose amount's check digit is wrong reads alike both ways:
// nothing is typed, the correction dialog shows the line.
TEST_F(ZaltoProgram, ASweepFailingItsCheckBothWaysIsRefused)
{
    home.setSettings(readyUser(kTarget));
    Zalto zalto(environment());
    expectReady(zalto);
    plug(zalto);
    QString wrong = kLine;
    wrong[12] = wrong[12] == QLatin1Char('9') ? QLatin1Char('0') : QChar(wrong[12].unicode() + 1);
    const Sweep sweep = conditionSweep(home, "steady", 3, wrong);
    ASSERT_FALSE(sweep.file.isEmpty());
    ASSERT_EQ(simctl(home, {"play", sweep.file, "--pace", "fast"}).exitCode, 0);
    expectLine(zalto, QStringLiteral("second reading: read again"));
    expectLine(zalto, QStringLiteral("codeline fails its check"));
    EXPECT_TRUE(zalto.saw(QStringLiteral("line 0 ") + sweep.text)) << "read as printed";
    EXPECT_FALSE(zalto.saw(QStringLiteral("codeline 0")));
}

TEST_F(ZaltoProgram, TheStateIconFollowsPlugAndUnplug)
{
    home.setSettings(readyUser());
    Zalto zalto(environment());
    expectLine(zalto, QStringLiteral("agent window"));
    // An icon line is written when the icon changes, so none may appear before the first pen.
    EXPECT_FALSE(zalto.saw(QStringLiteral("icon "))) << "no pen yet: the icon stays Disconnected_16";

    plug(zalto);
    expectLine(zalto, QStringLiteral("icon ConnectedBanking.png"));
    ASSERT_EQ(simctl(home, {"unplug"}).exitCode, 0);
    expectLine(zalto, QStringLiteral("pen removed"));
    expectLine(zalto, QStringLiteral("icon Disconnected_16.png"));
    // A second plug shows that the removal left the program able to take a pen again.
    plug(zalto);
    expectLine(zalto, QStringLiteral("icon ConnectedBanking.png"));
}

TEST_F(ZaltoProgram, TheFunctionButtonCyclesTheModesOnItsRelease)
{
    auto settings = readyUser();
    settings.insert(QStringLiteral("Config/ButtonAction"), QByteArray("Modes"));
    settings.insert(QStringLiteral("Config/ButtonModes"), QByteArray("TB"));
    home.setSettings(settings);
    Zalto zalto(environment());
    expectLine(zalto, QStringLiteral("agent window"));
    // Without a pen on the bus the simulator refuses the press, so a nonzero exit code is the
    // expected result.
    EXPECT_NE(simctl(home, {"press", "fn"}).exitCode, 0) << "no pen to press on";
    plug(zalto);

    ASSERT_EQ(simctl(home, {"press", "fn"}).exitCode, 0);
    ASSERT_EQ(simctl(home, {"release", "fn"}).exitCode, 0);
    expectLine(zalto, QStringLiteral("button Modes"));
    // The cycle over B and T goes from 0 (Banking) to 3 (Text), and the second click wraps back to
    // 0.
    expectLine(zalto, QStringLiteral("mode 3"));
    expectLine(zalto, QStringLiteral("icon ConnectedText.png"));
    // Read from the stored settings, not from the log, to show that the new mode would survive a
    // restart.
    EXPECT_EQ(home.setting(QStringLiteral("Config/PenMode")).toInt(), 3);

    pressFunctionButton();
    expectLine(zalto, QStringLiteral("mode 0"));
    expectLine(zalto, QStringLiteral("icon ConnectedBanking.png"));
    EXPECT_EQ(home.setting(QStringLiteral("Config/PenMode")).toInt(), 0);
}

TEST_F(ZaltoProgram, APenPluggedInWhileTheProgramStartsIsShownAndItsButtonActs)
{
    auto settings = readyUser();
    settings.insert(QStringLiteral("Config/ButtonAction"), QByteArray("Modes"));
    settings.insert(QStringLiteral("Config/ButtonModes"), QByteArray("BD"));
    home.setSettings(settings);
    Zalto zalto(environment());
    // The control socket comes with the pen library, before the program has
    // registered its callbacks.
    QElapsedTimer clock;
    clock.start();
    // Polls every 2 ms to hit the short span in which the pen can be plugged but nobody is told
    // yet. If the file does not appear within 20 seconds, the plug below fails and ends the test.
    while (!QFileInfo::exists(home.penControl()) && clock.elapsed() < 20000)
        QThread::msleep(2);
    ASSERT_EQ(simctl(home, {"plug", "pen"}).exitCode, 0);
    // The icon proves that a pen present before the callbacks is still reported. The button then
    // has to act as well: with the modes B and D it leads from 0 to 1.
    expectLine(zalto, QStringLiteral("icon ConnectedBanking.png"));
    pressFunctionButton();
    expectLine(zalto, QStringLiteral("mode 1"));
    ASSERT_EQ(simctl(home, {"unplug"}).exitCode, 0);
    expectLine(zalto, QStringLiteral("icon Disconnected_16.png"));
    ASSERT_EQ(simctl(home, {"plug", "pen"}).exitCode, 0);
    // Digits, not Banking: the mode chosen before the pen was removed still holds for the next
    // one.
    expectLine(zalto, QStringLiteral("icon ConnectedDigits.png"));
}

TEST_F(ZaltoProgram, ASecondStartEndsAtOnceAndLeavesTheRunningOneAlone)
{
    home.setSettings(readyUser());
    Zalto first(environment());
    expectLine(first, QStringLiteral("agent window"));

    QElapsedTimer clock;
    clock.start();
    // Shares home and display with the first, so it finds the running instance and must end with
    // code 0 and without log lines of its own.
    Zalto second(environment());
    ASSERT_TRUE(second.waitForExit(10000));
    // The wait allows 10 seconds so that a slow exit is seen and measured; the actual limit is 5.
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_FALSE(second.saw(QStringLiteral("zalto."))) << second.log().toStdString();

    X11 x(display.name());
    EXPECT_EQ(x.windowsNamed(QStringLiteral("Zalto")).size(), 1u);
    EXPECT_TRUE(first.running());
    // The running program must still react to its pen after the second start has come and gone.
    plug(first);
    expectLine(first, QStringLiteral("icon ConnectedBanking.png"));
}

// Without a system tray the window is the program's only way in: closing it
// puts it aside, a second start brings it back with the keyboard focus, and
// Quit from its menu ends the program and keeps where the window stood.
TEST_F(ZaltoProgram, InWindowModeClosingKeepsTheProgramAndASecondStartRaisesIt)
{
    home.setSettings(readyUser());
    X11 x(display.name());
    ASSERT_EQ(x.trayOwner(), 0u) << "the display has no system tray";
    Zalto zalto(environment());
    expectLine(zalto, QStringLiteral("agent window"));
    ASSERT_TRUE(x.focus(QStringLiteral("Zalto")));
    const Window window = x.windowsNamed(QStringLiteral("Zalto")).front();

    x.close(window);
    expectLine(zalto, QStringLiteral("window minimized"));
    QThread::msleep(300);
    EXPECT_TRUE(zalto.running());

    // Someone else has the focus when the program is started again.
    x11test::Receiver other(display.name(), QStringLiteral(KEYTRANSMITTER_RECEIVER));
    ASSERT_TRUE(other.waitUntilReady());
    ASSERT_TRUE(x.focus(QStringLiteral("key receiver")));
    ASSERT_NE(x.focused(), window);
    Zalto second(environment());
    ASSERT_TRUE(second.waitForExit(10000));
    EXPECT_EQ(second.exitCode(), 0);
    expectLine(zalto, QStringLiteral("window raised"));
    QElapsedTimer clock;
    clock.start();
    while (x.focused() != window && clock.elapsed() < 10000)
        QThread::msleep(20);
    EXPECT_EQ(x.focused(), window) << "the running window has the keyboard focus";

    // Moved, then ended through its menu's Quit (Ctrl+Q): the place is kept.
    x.move(window, 200, 150);
    QThread::msleep(300);
    x.key(XK_q, {XK_Control_L});
    ASSERT_TRUE(zalto.waitForExit(20000)) << zalto.log().toStdString();
    EXPECT_EQ(zalto.exitCode(), 0);
    EXPECT_EQ(home.setting(QStringLiteral("Window/Position")).toPoint(), QPoint(200, 150));
    EXPECT_EQ(home.setting(QStringLiteral("Window/Minimized")).toBool(), false);

    // The next start puts the window there.
    Zalto again(environment());
    expectLine(again, QStringLiteral("agent window"));
    ASSERT_TRUE(x.focus(QStringLiteral("Zalto")));
    EXPECT_EQ(x.geometry(x.windowsNamed(QStringLiteral("Zalto")).front()).topLeft(), QPoint(200, 150));
}

TEST_F(ZaltoProgram, QuitEndsTheProgramInOrderAndReleasesThePen)
{
    // The block ends the life of the first process object before the next start, so that whatever
    // is still held afterwards was left behind by the program itself.
    home.setSettings(readyUser());
    {
        Zalto zalto(environment());
        expectLine(zalto, QStringLiteral("agent window"));
        plug(zalto);
        X11 x(display.name());
        // Synthetic keys go to the focused window, so Ctrl+Q would reach nobody without this.
        ASSERT_TRUE(x.focus(QStringLiteral("Zalto")));
        QElapsedTimer clock;
        clock.start();
        x.key(XK_q, {XK_Control_L});
        ASSERT_TRUE(zalto.waitForExit(20000)) << zalto.log().toStdString();
        EXPECT_EQ(zalto.exitCode(), 0);
        EXPECT_LT(clock.elapsed(), 15000);
        EXPECT_FALSE(QFileInfo::exists(home.penControl())) << "the pen control ends with the library";
    }
    // Pen and instance are free for the next start.
    Zalto again(environment());
    expectLine(again, QStringLiteral("agent window"));
    // A pen still held would bring up a message box at the start, so its absence shows that
    // quitting released the pen.
    EXPECT_FALSE(again.saw(QStringLiteral("zalto.messagebox"))) << again.log().toStdString();
}

TEST_F(ZaltoProgram, APenHeldByAnotherProgramIsReportedAndTheStartFails)
{
    home.setSettings(readyUser());
    Zalto holder(environment());
    expectLine(holder, QStringLiteral("agent window"));

    // Another instance key (runtime folder), the same user and display: the
    // pen library's guard refuses it.
    Home other;
    ASSERT_TRUE(other.ok());
    other.setSettings(readyUser());
    QProcessEnvironment env = other.environment(display.name());
    env.remove(QStringLiteral("KORVI_SIM_CONTROL"));
    Zalto second(env);
    expectLine(second, QStringLiteral("Der Zalto wird bereits von Anwendung 'TVL.Zalto II' benützt!"));
    EXPECT_TRUE(second.saw(QStringLiteral("title Initialisiere Zalto")));
    X11 x(display.name());
    ASSERT_TRUE(x.focus(QStringLiteral("Initialisiere Zalto")));
    // The error box waits for a user and the program ends after it is closed, so Return has to be
    // sent before waiting for the exit.
    x.key(XK_Return);
    ASSERT_TRUE(second.waitForExit(20000)) << second.log().toStdString();
    // 255 marks the failed start; a second start that finds the running instance ends with 0. No
    // "agent" line may appear, since the start stops before the agent is made.
    EXPECT_EQ(second.exitCode(), 255);
    EXPECT_FALSE(second.saw(QStringLiteral("agent ")));

    EXPECT_TRUE(holder.running());
    plug(holder);
}

TEST_F(ZaltoProgram, MissingRecognitionDataIsReportedAndThePenLibraryReleased)
{
    home.setSettings(readyUser());
    // The program alone in a folder without its trained data.
    const QString program = home.path(QStringLiteral("bare/zalto"));
    // The folder has to exist first because QFile::copy does not create it. The copy keeps the
    // file's permissions, so it can be run.
    ASSERT_TRUE(QDir().mkpath(home.path(QStringLiteral("bare"))));
    ASSERT_TRUE(QFile::copy(QStringLiteral(ZALTO_BIN), program));
    {
        Zalto bare(environment(), program);
        expectLine(bare, QStringLiteral("Beim initialisieren von Zalto OCR ist der interne Fehler"));
        X11 x(display.name());
        ASSERT_TRUE(x.focus(QStringLiteral("Initialisiere Zalto")));
        x.key(XK_Return);
        ASSERT_TRUE(bare.waitForExit(20000)) << bare.log().toStdString();
        EXPECT_EQ(bare.exitCode(), 255);
    }
    // Started in the same environment right after the failure. A pen library still held by the
    // failed start would show here as a message box.
    Zalto installed(environment());
    expectLine(installed, QStringLiteral("agent window"));
    EXPECT_FALSE(installed.saw(QStringLiteral("zalto.messagebox"))) << installed.log().toStdString();
}

TEST_F(ZaltoProgram, WithoutAChosenPaymentSoftwareTheSettingsDialogOpensOnItsBankingPage)
{
    home.setSettings(
        {{QStringLiteral("Settings/TestCenterDone"), true}, {QStringLiteral("Config/CheckForUpdates"), false}});
    Zalto zalto(environment());
    expectLine(zalto, QStringLiteral("agent window"));
    expectLine(zalto, QStringLiteral("settings dialog 2"));
}

// On the first start the first-steps dialog opens over the agent: the
// program's large dialog frame, centred on the screen. Closing it without
// finishing leaves the first start unfinished.
TEST_F(ZaltoProgram, TheFirstStartOpensTheFirstStepsDialog)
{
    // The missing TestCenterDone entry is what makes this a first start.
    home.setSettings({{QStringLiteral("Config/CheckForUpdates"), false}});
    Zalto zalto(environment());
    expectLine(zalto, QStringLiteral("test center true"));
    X11 x(display.name());
    zaltotest::Window dialog = 0;
    QElapsedTimer clock;
    clock.start();
    while (!dialog && clock.elapsed() < 15000) {
        for (zaltotest::Window w : x.windowsOf("zalto")) {
            // The dialog is recognised by its size among the program's windows, so a change to its
            // layout needs new numbers here and in dialogOpen.
            if (x.geometry(w).size() == QSize(1140, 900))
                dialog = w;
        }
        QThread::msleep(50);
    }
    ASSERT_NE(dialog, 0u) << zalto.log().toStdString();
    // On the 1280 by 1024 display this gives (70, 62).
    EXPECT_EQ(x.geometry(dialog).topLeft(), QPoint((1280 - 1140) / 2, (1024 - 900) / 2));
    // A click in the middle of the dialog gives it the focus, so that the Escape reaches it and
    // not the agent's window.
    x.click(dialog, 570, 450);
    x.key(XK_Escape);
    const auto dialogOpen = [&] {
        for (zaltotest::Window w : x.windowsOf("zalto")) {
            if (x.geometry(w).size() == QSize(1140, 900))
                return true;
        }
        return false;
    };
    clock.restart();
    while (dialogOpen() && clock.elapsed() < 10000)
        QThread::msleep(50);
    EXPECT_FALSE(dialogOpen()) << "Escape does not close the dialog";
    EXPECT_TRUE(zalto.running());
    // A missing entry also reads as false; either way the next start counts as the first again.
    EXPECT_FALSE(home.setting(QStringLiteral("Settings/TestCenterDone")).toBool());
}

// With a system tray (trayer on the private display) the program lives in
// the tray: no window, the icon shows the pen, its menu quits the program.
TEST_F(ZaltoProgram, InTheTrayTheIconShowsThePenAndTheMenuQuits)
{
    QProcess tray;
    tray.setProcessEnvironment(environment());
    tray.setStandardOutputFile(QProcess::nullDevice());
    tray.setStandardErrorFile(QProcess::nullDevice());
    tray.start(QStringLiteral("trayer"), {"--edge", "bottom", "--align", "right", "--widthtype", "request", "--height",
                                          "32", "--SetDockType", "true"});
    ASSERT_TRUE(tray.waitForStarted(10000)) << "trayer is missing";
    X11 x(display.name());
    QElapsedTimer clock;
    clock.start();
    while (!x.trayOwner() && clock.elapsed() < 10000)
        QThread::msleep(20);
    ASSERT_NE(x.trayOwner(), 0u) << "no system tray";

    home.setSettings(readyUser());
    Zalto zalto(environment());
    expectLine(zalto, QStringLiteral("agent tray"));
    EXPECT_TRUE(x.windowsNamed(QStringLiteral("Zalto")).empty()) << "no window in tray mode";
    plug(zalto);
    expectLine(zalto, QStringLiteral("icon ConnectedBanking.png"));
    ASSERT_EQ(simctl(home, {"unplug"}).exitCode, 0);
    expectLine(zalto, QStringLiteral("icon Disconnected_16.png"));

    // The icon: the program's one small window.
    zaltotest::Window icon = 0;
    clock.restart();
    while (!icon && clock.elapsed() < 10000) {
        for (zaltotest::Window w : x.windowsOf("zalto")) {
            if (x.geometry(w).width() <= 64)
                icon = w;
        }
        QThread::msleep(20);
    }
    ASSERT_NE(icon, 0u);
    const QRect where = x.geometry(icon);
    x.click(icon, where.width() / 2, where.height() / 2);
    expectLine(zalto, QStringLiteral("tray menu enabled"));

    zaltotest::Window menu = 0;
    clock.restart();
    while (!menu && clock.elapsed() < 10000) {
        for (zaltotest::Window w : x.windowsOf("zalto")) {
            if (x.geometry(w).size() == QSize(280, 440))
                menu = w;
        }
        QThread::msleep(20);
    }
    ASSERT_NE(menu, 0u) << "the menu did not open";
    // The last of the seven rows (40 pixels each from 141 on): quit.
    x.click(menu, 140, 141 + 6 * 40 + 20);
    ASSERT_TRUE(zalto.waitForExit(20000)) << zalto.log().toStdString();
    EXPECT_EQ(zalto.exitCode(), 0);
    tray.terminate();
    tray.waitForFinished(5000);
}

} // namespace
