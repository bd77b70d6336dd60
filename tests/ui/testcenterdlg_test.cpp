// The first-use and test dialog in both of its modes: the target list from a
// real configuration file, "Fertigstellen", checking scanned code lines and
// showing their fields, the boxes and sounds of each outcome, "Wiederholen",
// lines that arrive while a box is open, and the page in four languages.
#include "uitest.h"

#include "codeline.h"
#include "codelinegen.h"
#include "scaling.h"
#include "settings.h"
#include "soundplayer.h"
#include "testcenterdlg.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMovie>
#include <QPushButton>
#include <QStackedLayout>
#include <QTabWidget>

namespace {

// Exercises the dialog against an install folder and observes its widgets, message boxes, sounds
// and result codes. Tests either show the dialog and pass lines to handleCodeline(), or run it
// through runModal(), which acts on it from inside its own event loop. Message boxes block their
// caller, so a ModalDriver has to exist before the call that opens one; it records the boxes and
// carries out the queued answers. Sounds reach the fixture's list through an observer instead of
// being played. Texts and the slip picture depend on the language in force when the dialog is
// constructed.
const QString kErrorTitle = QStringLiteral("Scanner-Testlauf");
const QString kReadFailed = QStringLiteral("Leider hat das Einlesen nicht funktioniert. Versuchen Sie es nochmals.");
// The first part holds 01, the amount 0000394975 in hundredths and the check digit 3; the second
// the 27-digit reference; the last the account 010001628. The dialog shows them as 3949.75, 12
// 00000 00000 23447 89432 16899 and 01-000162-8.
const QString kValidLine = QStringLiteral("0100003949753>120000000000234478943216899+ 010001628>");

// The valid line with its total check digit changed.
QString wrongCheckDigit(const QString &line)
{
    QString wrong = line;
    // The digit just before the first ">" is the one to change: here ">" is at index 13, so i is
    // 12. The line must contain a ">" with a digit in front of it.
    const int i = line.indexOf(QLatin1Char('>')) - 1;
    // Adding one modulo ten gives a different digit in every case: 3 becomes 4, and 9 wraps to 0.
    wrong[i] = QLatin1Char('0' + (line.at(i).digitValue() + 1) % 10);
    return wrong;
}

// Keeps the install folder and the list of sounds for one test. GoogleTest builds a new fixture
// for each test, so a configuration file that a test removes or rewrites does not affect the next.
class TestCenterDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        uitest::clearSettings();
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Switzerland));
        // The lambda holds this fixture's address, so TearDown has to remove the observer before
        // the fixture is destroyed.
        sound::test::setObserver([this](const QString &file) { sounds.append(file); });
    }
    void TearDown() override
    {
        sound::test::setObserver({});
        // Set again because a test may have changed the default locale, which is global to the
        // process.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Switzerland));
        uitest::clearSettings();
    }

    // Can be called while a dialog is open, because the dialog reads this key whenever a sound is
    // due.
    static void signalsOn(bool on) { QSettings().setValue(QStringLiteral("Settings/SignalsEnabled"), on); }
    AppPath path() const { return AppPath(install.root()); }

    uitest::InstallDir install{uitest::kThreeTargets};
    QStringList sounds;
};

// Returns null when the dialog has no such widget; that is how a test shows that a control of the
// other mode is absent.
QComboBox *targets(QWidget *dlg)
{
    return dlg->findChild<QComboBox *>(QStringLiteral("targets"));
}
QLineEdit *testField(QWidget *dlg)
{
    return dlg->findChild<QLineEdit *>(QStringLiteral("testField"));
}
QStackedLayout *resultArea(QWidget *dlg)
{
    return dlg->findChild<QStackedLayout *>(QStringLiteral("resultArea"));
}
// Reads a result label by its object name. A missing label is reported as a failure and read as
// empty text, so the test goes on without using a null pointer.
QString value(QWidget *dlg, const char *name)
{
    auto *label = dlg->findChild<QLabel *>(QLatin1String(name));
    EXPECT_NE(label, nullptr) << name;
    return label ? label->text() : QString();
}

// Runs the dialog modally with a step on it; its result.
int runModal(TestCenterDlg &dlg, const std::function<void()> &step)
{
    // A zero timer fires once exec() has started its event loop, so the step acts on the dialog
    // while it is modal. The captured references stay valid because exec() does not return before
    // the dialog closes.
    QTimer::singleShot(0, &dlg, [&] {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        step();
    });
    // A dialog that the step fails to close would block the test for good; after ten seconds it
    // ends with 99, which is neither Accepted nor Rejected. With the dialog as context, the timer
    // is dropped if the dialog is destroyed earlier.
    QTimer::singleShot(10000, &dlg, [&] { dlg.done(99); });
    return dlg.exec();
}

} // namespace

TEST_F(TestCenterDlgTest, FirstStepsOffersTheTargetsOfTheConfigurationFile)
{
    TestCenterDlg dlg(nullptr, path(), true);
    QComboBox *combo = targets(&dlg);
    ASSERT_NE(combo, nullptr);
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items.append(combo->itemText(i));
    // The empty entry comes first and is the current one, so no target counts as chosen until the
    // user picks one.
    EXPECT_EQ(items, (QStringList{"", "Alpha Bank", "Beta Pay", "Gamma Soft"}));
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(dlg.currentTarget(), QString());
    EXPECT_EQ(combo->maxVisibleItems(), 100);
    // The cast cuts off the fraction: a page width of 701 gives 280.4 and thus 280.
    EXPECT_EQ(combo->maximumWidth(), static_cast<int>(0.4 * dlg.pageWidth()));
    // Controls of the other mode are absent.
    EXPECT_EQ(testField(&dlg), nullptr);
    EXPECT_EQ(resultArea(&dlg), nullptr);

    // The window itself has no title; the caption is on its single tab.
    EXPECT_EQ(dlg.windowTitle(), QString());
    ASSERT_EQ(dlg.tabWidget()->count(), 1);
    EXPECT_EQ(dlg.tabWidget()->tabText(0), QStringLiteral("Zalto Erste Schritte (1/3)"));
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    EXPECT_EQ(uitest::buttonTexts(&dlg), (QStringList{"Close", "Fertigstellen"}));
    auto *close = static_cast<QPushButton *>(uitest::button(&dlg, QStringLiteral("Close")));
    // As the default button, Close is what the Enter key triggers, so Enter does not finish the
    // first steps by accident.
    EXPECT_TRUE(close->isDefault());
    // The animation plays at its frame size.
    auto *animation = dlg.findChild<QLabel *>(QStringLiteral("animation"));
    ASSERT_NE(animation, nullptr);
    ASSERT_NE(animation->movie(), nullptr);
    EXPECT_EQ(animation->movie()->state(), QMovie::Running);
    const float s = dlg.scaleFactor();
    // The label is the 300 by 90 frame multiplied by the screen's scale.
    EXPECT_EQ(animation->size(), QSize(ui::scaled(300, s), ui::scaled(90, s)));
    uitest::saveScreenshot(&dlg, QStringLiteral("testcenterdlg"), QStringLiteral("firststeps-source"));
}

TEST_F(TestCenterDlgTest, FertigstellenNeedsAChosenTarget)
{
    uitest::ModalDriver driver(QStringLiteral("testcenterdlg-fertig"));
    // Under exec() the dialog is a modal window itself. The driver must pass over it, or it would
    // take the queued answer meant for the box.
    driver.ignore(QStringLiteral("TestCenterDlg"));
    driver.thenClick(QStringLiteral("Ok"));
    TestCenterDlg dlg(nullptr, path(), true);
    bool stillOpen = false;
    const int result = runModal(dlg, [&] {
        // The empty entry is current: a box, and the dialog stays open.
        QTest::mouseClick(uitest::button(&dlg, QStringLiteral("Fertigstellen")), Qt::LeftButton);
        // Noted inside the step, because the dialog is closed by the time runModal() returns.
        stillOpen = dlg.isVisible();
        // The user picks the second target with the keyboard.
        targets(&dlg)->setFocus();
        // Two presses go from the empty entry over Alpha Bank to Beta Pay.
        QTest::keyClick(targets(&dlg), Qt::Key_Down);
        QTest::keyClick(targets(&dlg), Qt::Key_Down);
        QTest::mouseClick(uitest::button(&dlg, QStringLiteral("Fertigstellen")), Qt::LeftButton);
    });
    EXPECT_TRUE(stillOpen);
    // Two clicks but one box: the second click, with a target chosen, accepts without asking.
    ASSERT_EQ(driver.seen().size(), 1);
    EXPECT_EQ(driver.seen().at(0).title, QStringLiteral("Keine Zahlungserfassungs-Software ausgewählt"));
    EXPECT_EQ(driver.seen().at(0).text,
              QStringLiteral("Sie haben noch keine Zahlungserfassungs-Software ausgewählt. Wählen "
                             "Sie bitte Ihre Zahlungserfassungs-Software aus."));
    EXPECT_EQ(result, QDialog::Accepted);
    // The choice can still be read after the dialog has closed, which the caller of exec() depends
    // on.
    EXPECT_EQ(dlg.currentTarget(), QStringLiteral("Beta Pay"));

    // What the agent stores after an accepted run: row 0 and the first-use flag.
    Settings settings(nullptr, install.root());
    settings.setTestCenterDone(true);
    settings.setTargetApplication(0, dlg.currentTarget().toLatin1());
    EXPECT_EQ(settings.targetApplication(0), QByteArray("Beta Pay"));
    // No current row is stored here, so row 0 supplies the current target.
    EXPECT_EQ(settings.currentTargetName(), QByteArray("Beta Pay"));
    EXPECT_TRUE(settings.testCenterDone());
}

// Both cases give an empty list but different messages: one for a file that is absent, one for a
// file that has a version section and no targets.
TEST_F(TestCenterDlgTest, MissingOrEmptyConfigurationFile)
{
    const struct {
        bool remove;
        QByteArray contents;
        const char *text;
    } cases[] = {
        {true, {}, "Die Konfigurationsdatei '"},
        {false, "[VERSION]\nAktCfgVersion=1.0.0\n", "Die Konfigurationsdatei enthält keine"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        if (c.remove)
            install.removeConfig();
        else
            install.writeConfig(c.contents);
        // The box opens inside the dialog's constructor, so the driver and its answer must be
        // ready first; one box has been seen before the dialog is even shown.
        uitest::ModalDriver driver;
        driver.ignore(QStringLiteral("TestCenterDlg"));
        driver.thenClick(QStringLiteral("Ok"));
        TestCenterDlg dlg(nullptr, path(), true);
        ASSERT_EQ(driver.seen().size(), 1);
        // Only the beginning is compared, which leaves the rest of the message open.
        EXPECT_TRUE(driver.seen().at(0).text.startsWith(QString::fromUtf8(c.text)))
            << driver.seen().at(0).text.toStdString();
        // Not even the empty entry is there. Fertigstellen must treat a list without entries like
        // one with nothing chosen.
        EXPECT_EQ(targets(&dlg)->count(), 0);
        // Fertigstellen then answers with the no-software box.
        driver.thenClick(QStringLiteral("Ok"));
        const int result = runModal(dlg, [&] {
            QTest::mouseClick(uitest::button(&dlg, QStringLiteral("Fertigstellen")), Qt::LeftButton);
            // Reached after the box has been answered, because the click returns only then. It
            // ends exec(), which the refused Fertigstellen has left running.
            dlg.reject();
        });
        EXPECT_EQ(result, QDialog::Rejected);
        ASSERT_EQ(driver.seen().size(), 2);
        EXPECT_EQ(driver.seen().at(1).title, QStringLiteral("Keine Zahlungserfassungs-Software ausgewählt"));
    }
}

// Three ways of closing in two modes make six runs, each with a dialog of its own.
TEST_F(TestCenterDlgTest, CloseCtrlWAndEscapeRejectInBothModes)
{
    const std::function<void(TestCenterDlg &)> ways[] = {
        [](TestCenterDlg &dlg) { QTest::mouseClick(uitest::button(&dlg, QStringLiteral("Close")), Qt::LeftButton); },
        [](TestCenterDlg &dlg) {
            dlg.activateWindow();
            // The shortcut needs an active window. If activation fails, ASSERT leaves just this
            // lambda, and the time limit in runModal() ends the dialog with 99.
            ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
            QTest::keyClick(&dlg, Qt::Key_W, Qt::ControlModifier);
        },
        [](TestCenterDlg &dlg) {
            dlg.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg));
            QTest::keyClick(&dlg, Qt::Key_Escape);
        },
    };
    for (bool firstSteps : {true, false}) {
        for (const auto &way : ways) {
            SCOPED_TRACE(firstSteps);
            TestCenterDlg dlg(nullptr, path(), firstSteps);
            // With a target chosen, closing still has to reject; the choice alone must not count
            // as finishing.
            if (firstSteps)
                targets(&dlg)->setCurrentIndex(1);
            EXPECT_EQ(runModal(dlg, [&] { way(dlg); }), QDialog::Rejected);
        }
    }
}

TEST_F(TestCenterDlgTest, FirstStepsAnswersAScanWithAHint)
{
    signalsOn(true);
    uitest::ModalDriver driver;
    bool busyDuringBox = false;
    TestCenterDlg dlg(nullptr, path(), true);
    // Queued after the dialog is constructed because the lambda asks it for its state. The lambda
    // must close the box itself, or handleCodeline() would not return.
    driver.then([&](QWidget *box) {
        busyDuringBox = dlg.isBusy();
        QTest::mouseClick(uitest::button(box, QStringLiteral("Close")), Qt::LeftButton);
    });
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    // Returns after the box is closed, so isBusy() is true inside the box and false again on the
    // next lines.
    dlg.handleCodeline(kValidLine);
    ASSERT_EQ(driver.seen().size(), 1);
    EXPECT_EQ(driver.seen().at(0).objectName, QStringLiteral("MessageBox"));
    EXPECT_EQ(driver.seen().at(0).title, kErrorTitle);
    EXPECT_EQ(driver.seen().at(0).text, QStringLiteral("Sie müssen den Cursor zuerst in das Textfeld setzen!"));
    EXPECT_EQ(driver.seen().at(0).buttons, QStringList{QStringLiteral("Close")});
    EXPECT_TRUE(busyDuringBox);
    EXPECT_FALSE(dlg.isBusy());
    // The hint counts as an error for the sound, although the line itself is valid.
    EXPECT_EQ(sounds, QStringList{path().errorSound()});
    EXPECT_EQ(dlg.currentTarget(), QString());
}

TEST_F(TestCenterDlgTest, TestCenterShowsTheFieldsOfValidLines)
{
    signalsOn(true);
    uitest::ModalDriver driver;
    const GeneratedCodeline type1 = codelinegen::make(ESR_27_9, 7);
    const GeneratedCodeline type3 = codelinegen::make(ESR_16_9, 3);
    const struct {
        QString line;
        // A null account marks a generated line; the loop then skips the comparison of fields.
        const char *account, *reference, *amount;
    } cases[] = {
        {kValidLine, "01-000162-8", "12 00000 00000 23447 89432 16899", "3949.75"},
        {QString::fromLatin1(type3.line), nullptr, nullptr, nullptr},
        {QString::fromLatin1(type1.line), nullptr, nullptr, nullptr},
    };
    TestCenterDlg dlg(nullptr, path(), false);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    // Page 0 of the result area is the help line, page 1 the fields.
    EXPECT_EQ(resultArea(&dlg)->currentIndex(), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        // Each round has to produce its own sound, so the one from the line before is dropped.
        sounds.clear();
        dlg.handleCodeline(c.line);
        EXPECT_TRUE(driver.seen().isEmpty());
        EXPECT_EQ(sounds, QStringList{path().readSound()});
        EXPECT_EQ(testField(&dlg)->text(), c.line);
        EXPECT_EQ(resultArea(&dlg)->currentIndex(), 1);
        EXPECT_TRUE(resultArea(&dlg)->currentWidget()->isVisible());
        if (c.account) {
            EXPECT_EQ(value(&dlg, "account"), QString::fromLatin1(c.account));
            EXPECT_EQ(value(&dlg, "reference"), QString::fromLatin1(c.reference));
            EXPECT_EQ(value(&dlg, "amount"), QString::fromLatin1(c.amount));
        }
    }
    // The generated lines against their own fields: account NN-NNNNNN-C,
    // reference in groups of five from the right.
    ASSERT_EQ(type1.participant.size(), 9);
    // The type 1 line comes last in the table, so its fields are the ones still on display.
    EXPECT_EQ(value(&dlg, "amount"), QString::fromLatin1(type1.amount));
    EXPECT_EQ(value(&dlg, "account"),
              QString::fromLatin1(type1.participant.left(2) + '-' + type1.participant.mid(2, 6) + '-' +
                                  type1.participant.mid(8)));
    const QString reference = value(&dlg, "reference");
    EXPECT_EQ(QString(reference).remove(QLatin1Char(' ')), QString::fromLatin1(type1.reference));
    // The first group is skipped because it holds the remainder: 27 digits give a group of two and
    // then five groups of five.
    for (const QString &group : reference.split(QLatin1Char(' ')).mid(1))
        EXPECT_EQ(group.size(), 5) << reference.toStdString();
    uitest::saveScreenshot(&dlg, QStringLiteral("testcenterdlg"), QStringLiteral("result-source"));
}

TEST_F(TestCenterDlgTest, RedSlipHasNoReference)
{
    signalsOn(true);
    const GeneratedCodeline red = codelinegen::make(ROTER_27_9, 11);
    ASSERT_EQ(red.type, ROTER_27_9);
    TestCenterDlg dlg(nullptr, path(), false);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    // Fills the fields first, so that the empty account and amount below show that the red slip
    // has cleared them.
    dlg.handleCodeline(kValidLine);
    dlg.handleCodeline(QString::fromLatin1(red.line));
    EXPECT_EQ(resultArea(&dlg)->currentIndex(), 1);
    EXPECT_EQ(value(&dlg, "account"), QString());
    EXPECT_EQ(value(&dlg, "amount"), QString());
    EXPECT_EQ(value(&dlg, "reference"), QStringLiteral("Roter Einzahlungsschein hat keine ReferenzNr."));
    // A red slip counts as read successfully: it gets the read sound and no error.
    EXPECT_EQ(sounds, (QStringList{path().readSound(), path().readSound()}));
}

// Four kinds of rejected input: a wrong check digit, text that is no code line, a line cut off
// after its first part, and an empty line. All lead to the same box, the error sound and the help
// line.
TEST_F(TestCenterDlgTest, RejectedLinesShowTheErrorAndTheHelpLineAgain)
{
    signalsOn(true);
    const QString cases[] = {wrongCheckDigit(kValidLine), QStringLiteral("hello"), QStringLiteral("0100003949753>"),
                             QString()};
    for (const QString &line : cases) {
        SCOPED_TRACE(line.toStdString());
        uitest::ModalDriver driver;
        driver.thenClick(QStringLiteral("Ok"));
        TestCenterDlg dlg(nullptr, path(), false);
        dlg.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
        // Brings up the fields first; otherwise the help line seen at the end would prove nothing.
        dlg.handleCodeline(kValidLine);
        ASSERT_EQ(resultArea(&dlg)->currentIndex(), 1);
        sounds.clear();
        dlg.handleCodeline(line);
        ASSERT_EQ(driver.seen().size(), 1);
        EXPECT_EQ(driver.seen().at(0).title, kErrorTitle);
        EXPECT_EQ(driver.seen().at(0).text, kReadFailed);
        EXPECT_EQ(driver.seen().at(0).buttons, QStringList{QStringLiteral("Ok")});
        EXPECT_EQ(sounds, QStringList{path().errorSound()});
        EXPECT_EQ(resultArea(&dlg)->currentIndex(), 0);
        // The rejected text stays in the field unchanged, so the user can see what was scanned.
        EXPECT_EQ(testField(&dlg)->text(), line);
        EXPECT_FALSE(dlg.isBusy());
    }
}

TEST_F(TestCenterDlgTest, LinesArrivingWhileABoxIsOpenAreDropped)
{
    uitest::ModalDriver driver;
    TestCenterDlg dlg(nullptr, path(), false);
    const QString wrong = wrongCheckDigit(kValidLine);
    bool busyDuringBox = false;
    driver.then([&](QWidget *box) {
        busyDuringBox = dlg.isBusy();
        // Directly, and queued as the agent's signal delivers it.
        dlg.handleCodeline(kValidLine);
        // The call by name needs handleCodeline to be known to the meta-object system, for
        // instance as a slot. Being queued, it runs when the event loop next gets control.
        QMetaObject::invokeMethod(&dlg, "handleCodeline", Qt::QueuedConnection, Q_ARG(QString, kValidLine));
        // Runs the event loop while the box is still open, so that the queued line arrives during
        // the busy state. Without the wait it would arrive after the box had closed and be tested
        // as a new line.
        QTest::qWait(100);
        QTest::mouseClick(uitest::button(box, QStringLiteral("Ok")), Qt::LeftButton);
    });
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    dlg.handleCodeline(wrong);
    // Gives a line that was held back instead of dropped the chance to appear before the checks.
    QTest::qWait(50);
    EXPECT_TRUE(busyDuringBox);
    EXPECT_FALSE(dlg.isBusy());
    EXPECT_EQ(driver.seen().size(), 1);
    EXPECT_EQ(testField(&dlg)->text(), wrong);
    EXPECT_EQ(resultArea(&dlg)->currentIndex(), 0);
    // The next line is tested afresh.
    dlg.handleCodeline(kValidLine);
    EXPECT_EQ(resultArea(&dlg)->currentIndex(), 1);
}

// The button resets the test but does not close the dialog: the field is emptied and the help line
// returns.
TEST_F(TestCenterDlgTest, WiederholenClearsTheTest)
{
    TestCenterDlg dlg(nullptr, path(), false);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    EXPECT_EQ(uitest::buttonTexts(&dlg), (QStringList{"Close", "Wiederholen"}));
    dlg.handleCodeline(kValidLine);
    ASSERT_EQ(resultArea(&dlg)->currentIndex(), 1);
    QTest::mouseClick(uitest::button(&dlg, QStringLiteral("Wiederholen")), Qt::LeftButton);
    EXPECT_EQ(resultArea(&dlg)->currentIndex(), 0);
    EXPECT_TRUE(testField(&dlg)->text().isEmpty());
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.currentTarget(), QString());
}

TEST_F(TestCenterDlgTest, SoundsOnlyWhenSignalsAreOn)
{
    uitest::ModalDriver driver;
    TestCenterDlg dlg(nullptr, path(), false);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    // Absent reads false.
    dlg.handleCodeline(kValidLine);
    dlg.handleCodeline(QStringLiteral("x"));
    signalsOn(false);
    dlg.handleCodeline(kValidLine);
    // Three lines so far, valid and rejected, with the setting absent and then false, and no sound
    // from them.
    EXPECT_TRUE(sounds.isEmpty());
    // Read at each sound, not at construction.
    signalsOn(true);
    dlg.handleCodeline(kValidLine);
    dlg.handleCodeline(QStringLiteral("x"));
    EXPECT_EQ(sounds, (QStringList{path().readSound(), path().errorSound()}));
    // One box for each "x": the setting silences the sound but not the message.
    EXPECT_EQ(driver.seen().size(), 2);
}

TEST_F(TestCenterDlgTest, HelpLineLinksTheManual)
{
    TestCenterDlg dlg(nullptr, path(), false);
    auto *link = dlg.findChild<QLabel *>(QStringLiteral("manualLink"));
    ASSERT_NE(link, nullptr);
    EXPECT_TRUE(link->openExternalLinks());
    // The whole markup is compared, so the target of the link is the manual of this install folder
    // and not a fixed path.
    EXPECT_EQ(link->text(),
              QStringLiteral("<html><a href='%1' style='color: #ffa814'>Handbuch</a><html>").arg(path().manualFile()));
    // The spelling with a hyphen is that of the untranslated source; the German translation writes
    // "Test Center", as the test of the four languages expects.
    EXPECT_EQ(uitest::labelText(&dlg), QStringLiteral("Willkommen im Test-Center"));
    EXPECT_EQ(dlg.tabWidget()->tabText(0), QStringLiteral("Zalto Test Center"));
}

TEST_F(TestCenterDlgTest, SlipPictureOfTheDialogLanguage)
{
    const struct {
        QLocale::Language language;
        const char *file;
    } cases[] = {{QLocale::German, "ESR_de"},
                 {QLocale::French, "ESR_fr"},
                 {QLocale::Italian, "ESR_it"},
                 {QLocale::English, "ESR_en"},
                 {QLocale::Spanish, "ESR_de"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        // Must be set before the dialog is built. Spanish has no picture of its own and falls back
        // to the German one.
        QLocale::setDefault(QLocale(c.language));
        TestCenterDlg dlg(nullptr, path(), false);
        auto *slip = dlg.findChild<QLabel *>(QStringLiteral("slip"));
        ASSERT_NE(slip, nullptr);
        const QString file = QStringLiteral(":/Zalto/images/%1.png").arg(QLatin1String(c.file));
        EXPECT_EQ(slip->property("imageFile").toString(), file);
        const QImage expected(file);
        // A pixmap may hold its pixels in another format than the file, so the image is converted
        // back before the comparison.
        EXPECT_EQ(slip->pixmap(Qt::ReturnByValue).toImage().convertToFormat(expected.format()), expected);
        const float s = dlg.scaleFactor();
        // Only the label is scaled; the pixmap compared above keeps the pixel size of the file.
        EXPECT_EQ(slip->size(), QSize(ui::scaled(expected.width(), s), ui::scaled(expected.height(), s)));
    }
}

// The test field is 0.47 of the (already scaled) page width, and the page
// holds both columns at every scale.
TEST_F(TestCenterDlgTest, FieldWidthAtTheScreensScale)
{
    TestCenterDlg dlg(nullptr, path(), false);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    EXPECT_EQ(testField(&dlg)->width(), static_cast<int>(0.47 * dlg.pageWidth()));
    QWidget *page = dlg.tabWidget()->widget(0);
    auto *slip = dlg.findChild<QLabel *>(QStringLiteral("slip"));
    // Both rectangles are mapped to the page, as positions relative to different parent widgets
    // could not be compared.
    const QRect slipRect(slip->mapTo(page, QPoint()), slip->size());
    const QRect fieldRect(testField(&dlg)->mapTo(page, QPoint()), testField(&dlg)->size());
    EXPECT_TRUE(page->rect().contains(slipRect)) << slipRect.x() << "," << slipRect.right();
    // QRect::right() is the last column inside the rectangle: x 10 and width 100 give 109. A
    // strict comparison therefore means that the two do not overlap.
    EXPECT_LT(fieldRect.right(), slipRect.left());
    uitest::saveScreenshot(&dlg, QStringLiteral("testcenterdlg"),
                           QStringLiteral("testcenter-%1dpi").arg(uitest::screenDpi()));
}

TEST_F(TestCenterDlgTest, BothModesInTheFourLanguages)
{
    const struct {
        QLocale::Language language;
        const char *name, *firstTab, *testTab;
    } cases[] = {
        {QLocale::German, "de", "Erste Schritte", "Test Center"},
        {QLocale::French, "fr", nullptr, nullptr},
        {QLocale::Italian, "it", nullptr, nullptr},
        {QLocale::English, "en", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QSettings().setValue(QStringLiteral("Config/DialogLang"), int(c.language));
        // Built after the language is stored, and kept for both dialogs of the round, so that they
        // appear in that language.
        Settings settings(nullptr, install.root());
        for (bool firstSteps : {true, false}) {
            TestCenterDlg dlg(nullptr, settings.path, firstSteps);
            const QString tab = dlg.tabWidget()->tabText(0);
            // German captions are compared exactly. For the other languages the table has none,
            // and the test just requires a text that differs from the source.
            if (c.firstTab) {
                EXPECT_EQ(tab, QString::fromUtf8(firstSteps ? c.firstTab : c.testTab));
            } else {
                // Translated: not the German source.
                EXPECT_NE(tab, firstSteps ? QStringLiteral("Zalto Erste Schritte (1/3)")
                                          : QStringLiteral("Zalto Test Center"));
            }
            // Compares the characters; "==" on two char pointers would compare addresses.
            if (!firstSteps && qstrcmp(c.name, "de") == 0) {
                EXPECT_EQ(uitest::labelText(&dlg), QStringLiteral("Willkommen im Test Center"));
            }
            dlg.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
            // In test mode a valid line brings up the fields, so the picture shows a result and
            // not the help line. First-steps mode would answer the line with a box.
            if (!firstSteps)
                dlg.handleCodeline(kValidLine);
            uitest::saveScreenshot(
                &dlg, QStringLiteral("testcenterdlg"),
                QStringLiteral("%1-%2").arg(firstSteps ? QStringLiteral("firststeps") : QStringLiteral("result"),
                                            QLatin1String(c.name)));
        }
    }
}
