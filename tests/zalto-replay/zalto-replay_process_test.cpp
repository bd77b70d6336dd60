// zalto-replay as a process: every reading mode over a line given as text
// and over recorded scans of the pen simulator, the wrong-mode question both
// ways, the readable line, the summary, and one exit status for each cause
// of a run that did not do what was asked.
#include "casename.h"

#include "pensim/messages.h"
#include "pensim/pensim.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Runs zalto-replay as a child process and compares its exit status, its output and its error
// stream. The Replay fixture owns a temporary folder: scan() writes a simulated sweep into it, and
// replay() starts the tool with an environment of its own and hands back a ToolRun. Three tables
// of cases run on classes derived from that fixture, for lines given as text, for printed scans
// and for failing runs; the other tests use the fixture directly. A good and a bad payment line
// and the text typed for the good one are shared, so they must be changed together.
const std::string kLine = "0100003949753>120000000000234478943216899+ 010001628>";
// Differs from kLine in one digit, the last of the reference, 9 made 8: the reference fails its
// check while the amount is unchanged.
const std::string kBadLine = "0100003949753>120000000000234478943216898+ 010001628>";
const std::string kTarget = "Felder mit Tabulator";
// What "Felder mit Tabulator" types for kLine.
const std::string kTyped = "01-000162-8[Tab]120000000000234478943216899[Tab]3949.75";

// The code stays -1 when the tool could not be started, was too slow or crashed, so it differs
// from each status the tests expect. json() turns output that is not JSON into an empty object,
// whose members read as 0, false or empty text.
struct ToolRun {
    int code = -1;
    std::string out, err;
    const QJsonObject json() const { return QJsonDocument::fromJson(QByteArray::fromStdString(out)).object(); }
};

class Replay : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    std::string path(const std::string &name) const { return dir.filePath(QString::fromStdString(name)).toStdString(); }

    // Returns the path for use as an argument. The stream is closed on return, so the tool finds
    // the whole file.
    std::string write(const std::string &name, const std::vector<uint8_t> &bytes) const
    {
        std::ofstream out(path(name), std::ios::binary);
        out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        return path(name);
    }

    std::string scan(const std::string &name, pensim::Params params) const
    {
        return write(name, pensim::simulate(params).dat);
    }

    // Runs the tool without a display, on a pen guard of its own.
    ToolRun replay(const std::vector<std::string> &args) const
    {
        // Counts the runs of this process. With the process id it gives each run its own guard
        // scope, such as replay-cli-4711-0 and then replay-cli-4711-1, so that runs side by side
        // do not share one.
        static std::atomic<int> runs{0};
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // A platform chosen for the test program itself must not reach the tool.
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        // Data and runtime files go to the test's folder, not to the user's own, and vanish with
        // it.
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("xdg")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
        env.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
        env.insert(QStringLiteral("KORVI_GUARD_SCOPE"), QStringLiteral("replay-cli-%1-%2").arg(::getpid()).arg(runs++));
        p.setProcessEnvironment(env);
        QStringList list;
        for (const std::string &a : args)
            list << QString::fromStdString(a);
        // The arguments go over as a list without a shell, so the blanks in kTarget need no
        // quoting.
        p.start(QStringLiteral(ZALTO_REPLAY), list);
        ToolRun run;
        // False after two minutes, and also when the program did not start; the ToolRun then keeps
        // its -1 and empty texts, and the destructor of QProcess kills a tool still running.
        if (!p.waitForFinished(120000))
            return run;
        run.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        run.out = p.readAllStandardOutput().toStdString();
        run.err = p.readAllStandardError().toStdString();
        return run;
    }

    QTemporaryDir dir;
};

// ---- every mode over a line given as text -------------------------------------------

struct LineCase {
    const char *name;
    std::vector<std::string> args; // beside --json
    int code;                      // exit status
    const char *outcome;
    // May point into kLine or kTyped. Both are constants defined above in the same file, so they
    // are built before the table and outlive it.
    const char *typed;
    const char *sound;
    // asked tells whether the wrong-mode question came up, switched whether its answer led to
    // banking. The second can be true with nothing typed: in digits mode a yes without --target
    // switches, finds no program and ends with 6.
    bool asked, switched;
};

std::ostream &operator<<(std::ostream &out, const LineCase &c)
{
    return out << c.name;
}

// Uses WithParamInterface and not TestWithParam, because Replay already derives from
// ::testing::Test.
class LineModes : public Replay, public ::testing::WithParamInterface<LineCase> {};

TEST_P(LineModes, HandleTheLineAsTheTrayProgramDoes)
{
    const LineCase &c = GetParam();
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    const ToolRun run = replay(args);
    ASSERT_EQ(run.code, c.code) << run.err << run.out;
    const QJsonObject json = run.json();
    EXPECT_EQ(json["exitStatus"].toInt(), c.code);
    EXPECT_EQ(json["outcome"].toString().toStdString(), c.outcome);
    EXPECT_EQ(json["typed"].toString().toStdString(), c.typed);
    EXPECT_EQ(json["sound"].toString().toStdString(), c.sound);
    EXPECT_EQ(json["wrongMode"]["asked"].toBool(), c.asked);
    EXPECT_EQ(json["wrongMode"]["switched"].toBool(), c.switched);
    // Building the image again applies to scans; a line given as text has none.
    EXPECT_FALSE(json["retried"].toBool());

    // The readable line alone says the same.
    std::vector<std::string> typed = c.args;
    // A second run of the same case with --typed in place of --json. When nothing is typed the
    // output is a single newline, and the status is the same.
    typed.push_back("--typed");
    const ToolRun line = replay(typed);
    EXPECT_EQ(line.code, c.code);
    EXPECT_EQ(line.out, std::string(c.typed) + "\n");
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Modes, LineModes,
    ::testing::Values(
        LineCase{"BankingRunsTheProgram", {"--line", kLine, "--target", kTarget}, 0, "typed", kTyped.c_str(), "read",
                 false, false},
        LineCase{"BankingRefusesAWrongCheckDigit", {"--line", kBadLine, "--target", kTarget}, 5, "check failed", "",
                 "error", false, false},
        LineCase{"BankingWithNothingRead", {"--line", "", "--target", kTarget}, 4, "nothing read", "", "error", false,
                 false},
        LineCase{"DigitsAreTypedAsRead", {"--mode", "digits", "--line", "12 34"}, 0, "typed", "12 34", "read", false,
                 false},
        LineCase{"TextIsTypedAsRead", {"--mode", "text", "--line", "Zahlbar bis 30.6."}, 0, "typed",
                 "Zahlbar bis 30.6.", "read", false, false},
        LineCase{"TextWithNothingRead", {"--mode", "text", "--line", ""}, 4, "nothing read", "", "error", false, false},
        LineCase{"ABarcodeIsTypedAsRead", {"--mode", "barcode", "--line", "7612345678900"}, 0, "typed",
                 "7612345678900", "read", false, false},
        LineCase{"AValidIbanIsTyped", {"--mode", "iban", "--line", "Konto IBAN CH93 0076 2011 6238 5295 7"}, 0,
                 "typed", "CH9300762011623852957", "read", false, false},
        LineCase{"AnIbanFailingItsCheckIsNotTyped", {"--mode", "iban", "--line", "IBAN CH93 0076 2011 6238 5295 8"},
                 5, "check failed", "", "error", false, false},
        LineCase{"TextWithoutAnIban", {"--mode", "iban", "--line", "kein Konto"}, 4, "nothing read", "", "error",
                 false, false},
        LineCase{"ASlipInTextModeAnsweredNoIsTypedAsText", {"--mode", "text", "--line", kLine}, 0, "typed",
                 kLine.c_str(), "read", true, false},
        LineCase{"ASlipInTextModeAnsweredYesRunsTheProgram",
                 {"--mode", "text", "--answer", "yes", "--line", kLine, "--target", kTarget}, 0, "typed",
                 kTyped.c_str(), "read", true, true},
        LineCase{"ASlipInDigitsModeAnsweredYesWithoutAProgram",
                 {"--mode", "digits", "--answer", "yes", "--line", kLine}, 6, "no program", "", "error", true, true}),
    casename::byName);
// clang-format on

TEST_F(Replay, BankingWithoutATargetOnlyChecksTheLine)
{
    const ToolRun valid = replay({"--line", kLine, "--json"});
    ASSERT_EQ(valid.code, 0) << valid.err;
    const QJsonObject json = valid.json();
    EXPECT_EQ(json["mode"].toString(), "banking");
    EXPECT_EQ(json["read"].toString().toStdString(), kLine);
    EXPECT_EQ(json["codeline"].toString().toStdString(), kLine);
    EXPECT_EQ(json["result"].toInt(), 0);
    EXPECT_EQ(json["typeName"].toString(), "ESR_27_9");
    // Without a target no program runs, and the member is left out, not empty.
    EXPECT_FALSE(json.contains("transcript"));
    EXPECT_EQ(replay({"--line", kBadLine, "--json"}).code, 5);
    // Typing in banking mode needs a target's program.
    const ToolRun typed = replay({"--line", kLine, "--typed"});
    // The line is the valid one from above, so the 2 is about the options alone.
    EXPECT_EQ(typed.code, 2);
    EXPECT_NE(typed.err.find("give --target NAME"), std::string::npos) << typed.err;
}

// ---- recorded scans in every mode ---------------------------------------------------

TEST_F(Replay, AScannedSlipInEveryMode)
{
    // One file serves the five runs of this test, so differences between them come from the
    // options.
    const std::string dat = scan("slip.dat", pensim::scenario("easy", pensim::Style::Camera, 2, kLine));

    const ToolRun banking = replay({dat, "--target", kTarget, "--json"});
    ASSERT_EQ(banking.code, 0) << banking.err;
    const QJsonObject json = banking.json();
    EXPECT_EQ(json["typed"].toString().toStdString(), kTyped);
    EXPECT_EQ(json["codeline"].toString().toStdString(), kLine);
    EXPECT_EQ(json["scan"]["resolution"].toInt(), 650);
    for (const char *stage : {"imageMs", "recognitionMs", "programMs"})
        EXPECT_GT(json["timing"][stage].toDouble(), 0.0) << stage;

    // In text mode the code-line engine reads the slip as well: the question.
    const ToolRun no = replay({dat, "--mode", "text", "--json"});
    ASSERT_EQ(no.code, 0) << no.err;
    const QJsonObject text = no.json();
    EXPECT_TRUE(text["wrongMode"]["asked"].toBool());
    EXPECT_FALSE(text["wrongMode"]["switched"].toBool());
    EXPECT_EQ(text["codeline"].toString().toStdString(), kLine);
    // What text recognition makes of the slip is not fixed here, only that it is typed unchanged
    // after the default answer, no.
    EXPECT_EQ(text["typed"].toString(), text["read"].toString());
    const ToolRun yes = replay({dat, "--mode", "text", "--answer", "yes", "--target", kTarget, "--typed"});
    EXPECT_EQ(yes.code, 0) << yes.err;
    EXPECT_EQ(yes.out, kTyped + "\n");

    const ToolRun digits = replay({dat, "--mode", "digits", "--json"});
    EXPECT_EQ(digits.code, 0) << digits.err;
    EXPECT_TRUE(digits.json()["wrongMode"]["asked"].toBool());
    // npos means that nothing but digits and blanks was typed; an empty text would pass as well.
    EXPECT_EQ(digits.json()["typed"].toString().toStdString().find_first_not_of("0123456789 "), std::string::npos);

    // No barcode in it.
    const ToolRun barcode = replay({dat, "--mode", "barcode", "--json"});
    EXPECT_EQ(barcode.code, 4) << barcode.err;
    EXPECT_EQ(barcode.json()["barcode"]["text"].toString(), "");
}

struct ScanCase {
    const char *name;
    const char *mode;
    std::string text; // printed
    // Empty leaves --language out; German text is expected to be read without it.
    const char *language;
    // Differs from text for the IBAN, whose label and blanks are dropped.
    std::string typed;
};

std::ostream &operator<<(std::ostream &out, const ScanCase &c)
{
    return out << c.name;
}

class ScanModes : public Replay, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(ScanModes, TypeWhatWasPrinted)
{
    const ScanCase &c = GetParam();
    // The digits mode reads with the stock English data, which takes this
    // line's "345" for "3545" on some steady sweeps however clean the line
    // image is (a shift of the line by a few rows decides): this one it reads.
    const std::string dat = scan("line.dat", pensim::scenario("easy", pensim::Style::Camera, 7, c.text));
    std::vector<std::string> args = {dat, "--mode", c.mode, "--typed"};
    if (*c.language) {
        args.push_back("--language");
        args.push_back(c.language);
    }
    const ToolRun run = replay(args);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, c.typed + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Printed, ScanModes,
    ::testing::Values(ScanCase{"Digits", "digits", "12345 67890", "", "12345 67890"},
                      ScanCase{"TextInGerman", "text", "Rechnung 4711 vom 12. Mai", "", "Rechnung 4711 vom 12. Mai"},
                      ScanCase{"TextInEnglish", "text", "Invoice 4711 of May 12", "English", "Invoice 4711 of May 12"},
                      ScanCase{"Iban", "iban", "IBAN CH93 0076 2011 6238 5295 7", "", "CH9300762011623852957"}),
    casename::byName);

TEST_F(Replay, AScannedBarcodeIsTypedWithItsFormat)
{
    pensim::Params params = pensim::scenario("easy", pensim::Style::Usb650, 7);
    // Twelve digits are given and thirteen expected. With weights 1 and 3 in turn their sum is
    // 7+18+1+6+3+12+5+18+7+24+9+0 = 110, already a multiple of ten, so the check digit added is 0.
    params.barcode = "EAN-13:761234567890";
    const ToolRun run = replay({scan("ean.dat", params), "--mode", "barcode", "--json"});
    ASSERT_EQ(run.code, 0) << run.err;
    const QJsonObject json = run.json();
    EXPECT_EQ(json["barcode"]["format"].toString(), "EAN-13");
    EXPECT_EQ(json["barcode"]["text"].toString(), "7612345678900");
    EXPECT_EQ(json["typed"].toString(), "7612345678900");
}

// A sweep that fails its check as first built and reads when built again
// with the other skew estimation (the first such seed of a hard condition,
// from one that does so today);
// a printed line whose check digit is wrong, which reads neither way.
TEST_F(Replay, ASweepFailingItsCheckIsBuiltAgainAndOnlyAValidLineTyped)
{
    bool found = false;
    // Tries the seeds 13 to 52 and stops at the first that fits. Each round simulates a sweep and
    // runs the tool, so a late hit makes the test slow.
    for (uint32_t n = 0; n < 40 && !found; ++n) {
        const uint32_t seed = 13 + n;
        const pensim::Scan reads = pensim::simulate(pensim::condition("combo-print", pensim::Style::Usb650, seed));
        const ToolRun again = replay({write("reads.dat", reads.dat), "--target", kTarget, "--json"});
        const QJsonObject json = again.json();
        if (!json["retried"].toBool() || json["outcome"].toString() != "typed")
            continue;
        found = true;
        SCOPED_TRACE("combo-print seed " + std::to_string(seed));
        EXPECT_EQ(again.code, 0) << again.err;
        EXPECT_EQ(json["codeline"].toString().toStdString(), reads.truth.text);
        // The first reading has to be wrong, else the second build was not what saved the line.
        EXPECT_NE(json["firstCodeline"].toString().toStdString(), reads.truth.text);
    }
    // Without a fitting seed the checks above never ran; this keeps the test from passing
    // silently.
    if (!found)
        ADD_FAILURE() << "no sweep of 40 was read only when built again";

    pensim::Params params = pensim::condition("steady", pensim::Style::Camera, 8);
    params.text = "0100003949754>120000000000234478943216899+ 010001628>"; // amount's check digit 3 made 4
    const ToolRun neither = replay({write("refused.dat", pensim::simulate(params).dat), "--target", kTarget, "--json"});
    const QJsonObject json = neither.json();
    // A second build is tried here too, but the printed line itself is wrong, so the check fails
    // again and nothing is typed.
    EXPECT_TRUE(json["retried"].toBool());
    EXPECT_EQ(neither.code, 5) << neither.err;
    EXPECT_EQ(json["typed"].toString(), "");
}

// ---- one exit status a cause ------------------------------------------------------

struct Failing {
    const char *name;
    // EMPTY, a scan without frames, and DIR, a path that does not exist, are replaced in the same
    // way.
    std::vector<std::string> args; // "SCAN" stands for the payment slip's scan, "JUNK" for junk
    int code;
    // Looked for as a part of the stream; an empty string is found in any text, so such a case
    // checks the status alone.
    const char *error; // on the error stream
};

std::ostream &operator<<(std::ostream &out, const Failing &c)
{
    return out << c.name;
}

class ExitStatus : public Replay, public ::testing::WithParamInterface<Failing> {};

TEST_P(ExitStatus, SaysWhyTheRunDidNotDoWhatWasAsked)
{
    const Failing &c = GetParam();
    const std::string slip = scan("slip.dat", pensim::scenario("easy", pensim::Style::Usb500, 3, kLine));
    // A scan started and stopped at once: no frames.
    pensim::MessageWriter writer(0x0102, 0x0150);
    writer.scanStart();
    writer.scanStop();
    const std::string empty = write("empty.dat", writer.take());
    const std::string junk = write("junk.dat", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    std::vector<std::string> args;
    // Whole arguments are compared, so a name inside a longer one stays. DIR lies in a folder that
    // is missing, so it can be neither read as a scan or configuration nor written as a picture.
    for (const std::string &a : c.args)
        args.push_back(a == "SCAN"    ? slip
                       : a == "EMPTY" ? empty
                       : a == "JUNK"  ? junk
                       : a == "DIR"   ? path("no/such")
                                      : a);
    const ToolRun run = replay(args);
    EXPECT_EQ(run.code, c.code) << run.err;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    // For 2 no summary is expected, so the second run is left out.
    if (c.code != 2) {
        // With --json too, which still prints its summary.
        args.push_back("--json");
        const ToolRun json = replay(args);
        EXPECT_EQ(json.code, c.code) << json.err;
        EXPECT_EQ(json.json()["exitStatus"].toInt(), c.code) << json.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Causes, ExitStatus,
    ::testing::Values(
        Failing{"UnknownMode", {"--line", kLine, "--mode", "cheques"}, 2, "unknown mode 'cheques'"},
        Failing{"BadAnswer", {"--line", kLine, "--mode", "text", "--answer", "maybe"}, 2, "--answer takes yes or no"},
        Failing{"NoScanFile", {"DIR", "--target", kTarget}, 2, "cannot read"},
        Failing{"JunkGivesNoImage", {"JUNK", "--target", kTarget}, 3, "the scan gave no image"},
        Failing{"AScanWithoutFrames", {"EMPTY", "--target", kTarget}, 3, "scan status 4"},
        Failing{"NothingRead", {"SCAN", "--mode", "barcode"}, 4, ""},
        Failing{"CheckFailed", {"--line", kBadLine, "--target", kTarget}, 5, ""},
        Failing{"NoSuchTarget", {"--line", kLine, "--target", "Keine solche Software"}, 6, "no section"},
        Failing{"NoConfiguration",
                {"--line", kLine, "--config", "DIR", "--target", kTarget},
                6,
                "cannot use the configuration file"},
        Failing{"PngNotWritten", {"SCAN", "--target", kTarget, "--png", "DIR"}, 8, "no line image written"}),
    casename::byName);

TEST_F(Replay, TheHelpNamesEveryExitStatus)
{
    const ToolRun help = replay({"--help"});
    EXPECT_EQ(help.code, 0);
    // Each cause is looked for together with its number, so a status given a new number must
    // change in the help as well as in the tables above.
    for (const char *cause : {"0 the run did what was asked", "3 the scan gave no image", "4 nothing was read",
                              "5 the line failed its check", "6 the target's program was not loaded",
                              "8 the line image could not be written"})
        EXPECT_NE(help.out.find(cause), std::string::npos) << cause << "\n" << help.out;
}

TEST_F(Replay, TheSummaryShowsTheLineItsCheckTheFieldsAndWhatIsTyped)
{
    const std::string slip = scan("slip.dat", pensim::scenario("easy", pensim::Style::Camera, 1, kLine));
    const ToolRun run = replay({slip, "--target", kTarget, "--summary"});
    ASSERT_EQ(run.code, 0) << run.err;
    // The fields follow from kLine: 0100003949753 holds 01, the amount 3949.75 in hundredths and
    // the check digit 3, and 010001628 is the account 01-000162-8. Each line is sought with its
    // line end, so a value with something after it fails.
    for (const std::string &line :
         {"Read:      " + kLine, std::string("Layout:    ESR_27_9, check digits correct"),
          std::string("Account:   01-000162-8"), std::string("Reference: 12 00000 00000 23447 89432 16899"),
          std::string("Amount:    3949.75"), "Target:    " + kTarget, "Typed:     " + kTyped})
        EXPECT_NE(run.out.find(line + "\n"), std::string::npos) << line << "\n" << run.out;
    EXPECT_LE(std::count(run.out.begin(), run.out.end(), '\n'), 12);
}

} // namespace
