// The reading of scans as the tray program and zalto-replay share it, in this
// process with the pen library (libKorviCore.so), real recognition and the
// keystroke engine: barcodes of the ten formats from simulated pen frames to
// the text typed in barcode mode, and the second reading of a code line that
// fails its check, built again from its recording with the other skew
// estimation.
#include "casename.h"
#include "codeline.h"
#include "keyevent.h"
#include "linehandling.h"
#include "paramengine.h"
#include "readingmode.h"
#include "scanreading.h"
#include "zaltoocr.h"

#include "pensim/pensim.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// What the pen library delivered for the scans fed since the last reset.
struct Delivered {
    int images = 0;
    bool copied = false;
    ScanCopy copy;
};
Delivered g_delivered;

int onScanImage(ScanImage *image, int, int status)
{
    if (captureResent(image, status))
        return 0;
    ++g_delivered.images;
    g_delivered.copied = copyScanImage(image, status, &g_delivered.copy);
    DestroyScanImage(image);
    return 0;
}

// The pen library and recognition, started once for the whole program.
class Road : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(ZaltoOcr::init()) << ZaltoOcr::lastError().toStdString();
        char owner[KORVI_OWNER_NAME_SIZE] = {};
        ASSERT_EQ(InitializeKorviCore(KORVI_CORE_CALLER_VERSION, "scanreading tests", owner), KORVI_OK) << owner;
        SetScanImageCallbackFunc(onScanImage);
    }
    void TearDown() override
    {
        UnInitializeKorviCore();
        ZaltoOcr::shutdown();
    }
};
const auto *const g_road = ::testing::AddGlobalTestEnvironment(new Road);

using Bytes = std::vector<uint8_t>;

// Feeds a recorded scan as zalto-replay does; the one image it gave.
ScanCopy feed(const Bytes &dat)
{
    g_delivered = {};
    SendDATBlock(dat.data(), int(dat.size()));
    EXPECT_EQ(g_delivered.images, 1);
    EXPECT_TRUE(g_delivered.copied);
    return g_delivered.copy;
}

// The recording of a scan, as the pen library would hand it out.
struct Recording {
    explicit Recording(const Bytes &dat) { EXPECT_EQ(CreatePenData(&handle, dat.data(), int(dat.size())), KORVI_OK); }
    ~Recording() { DestroyPenData(&handle); }
    Recording(const Recording &) = delete;
    Recording &operator=(const Recording &) = delete;
    PenDataHandle handle = nullptr;
};

const QString kBanking = QStringLiteral("OCRB");

// The user's side of a handled line: no correction, sounds noted.
class Host : public LineHost {
public:
    bool askSwitchToBanking(int) override { return false; }
    void readSound() override { sound = "read"; }
    void errorSound() override { sound = "error"; }
    std::optional<QString> correctLine(const QString &) override
    {
        sound = "error";
        return std::nullopt;
    }
    void reportNoProgram() override { sound = "error"; }
    void reportInternalError() override { sound = "error"; }
    QByteArray followUpCommand(int) override { return {}; }
    std::string sound;
};

// What a plain text field shows of what a line typed (characters, Tab, Return).
struct Typed {
    LineOutcome outcome;
    QString text;
    std::string sound;
};

Typed handled(int mode, const Reading &reading, const QByteArray &target = {})
{
    ParamEngine engine;
    if (!target.isEmpty()) {
        EXPECT_EQ(engine.loadProgram(target, QByteArray(KORVI_DATA_DIR "/Config/ZeltoConfig.cci")), 0);
    }
    Typed typed;
    QObject::connect(&engine, &ParamEngine::emitKeyEvent, [&](int kind, int load) {
        if (kind == Character)
            typed.text += QChar(load);
        else if (kind == KeyDown && load == Key_Tab)
            typed.text += QLatin1Char('\t');
        else if (kind == KeyDown && (load == Key_Return || load == Key_Enter))
            typed.text += QLatin1Char('\n');
    });
    Host host;
    typed.outcome = handleLine(engine, host, mode, reading.line, reading.ocrb);
    typed.sound = host.sound;
    return typed;
}

// ---- barcodes from pen frames ------------------------------------------------------

struct BarcodeSweep {
    const char *barcode; // FORMAT:DATA for the simulator
    const char *format;  // as the reader names it
    const char *text;    // what it reads, and so types
    pensim::Style style;
    const char *scenario; // easy: left to right, backward: right to left
};

std::ostream &operator<<(std::ostream &out, const BarcodeSweep &s)
{
    return out << s.barcode;
}

std::vector<BarcodeSweep> barcodeSweeps()
{
    const BarcodeSweep symbols[] = {
        {"Codabar:A40156B", "Codabar", "40156", pensim::Style::Camera, "easy"},
        {"Code39:ZALTO-39", "Code39", "ZALTO-39", pensim::Style::Camera, "easy"},
        {"Code93:ZALTO93", "Code93", "ZALTO93", pensim::Style::Camera, "easy"},
        {"Code128:Zalto-128", "Code128", "Zalto-128", pensim::Style::Camera, "easy"},
        {"EAN-8:9638507", "EAN-8", "96385074", pensim::Style::Camera, "easy"},
        {"EAN-13:761234567890", "EAN-13", "7612345678900", pensim::Style::Camera, "easy"},
        {"ITF:12345678", "ITF", "12345678", pensim::Style::Camera, "easy"},
        {"DataBar:0761234567890", "DataBar", "07612345678900", pensim::Style::Camera, "easy"},
        {"UPC-A:72527270270", "UPC-A", "725272702703", pensim::Style::Camera, "easy"},
        {"UPC-E:0123456", "UPC-E", "01234565", pensim::Style::Camera, "easy"},
    };
    std::vector<BarcodeSweep> sweeps;
    for (const BarcodeSweep &symbol : symbols)
        for (pensim::Style style : {pensim::Style::Camera, pensim::Style::Usb500})
            for (const char *scenario : {"easy", "backward"}) {
                BarcodeSweep sweep = symbol;
                sweep.style = style;
                sweep.scenario = scenario;
                sweeps.push_back(sweep);
            }
    return sweeps;
}

pensim::Scan barcodeScan(const BarcodeSweep &sweep, uint32_t seed)
{
    pensim::Params params = pensim::scenario(sweep.scenario, sweep.style, seed);
    params.barcode = sweep.barcode;
    return pensim::simulate(params);
}

class BarcodeRoad : public ::testing::TestWithParam<BarcodeSweep> {};

TEST_P(BarcodeRoad, TheSymbolIsTypedInBarcodeMode)
{
    const BarcodeSweep &sweep = GetParam();
    const ScanCopy copy = feed(barcodeScan(sweep, 7).dat);
    ASSERT_EQ(copy.status, 0);
    const Reading reading = readScan(copy, ModeBarcode, readingmode::scanLanguage(ModeBarcode, {}));
    EXPECT_EQ(reading.barcodeFormat.toStdString(), sweep.format);
    EXPECT_EQ(reading.line.toStdString(), sweep.text);
    const Typed typed = handled(ModeBarcode, reading);
    EXPECT_EQ(typed.outcome.kind, LineOutcome::Typed);
    EXPECT_EQ(typed.text.toStdString(), sweep.text);
    EXPECT_EQ(typed.sound, "read");
}

// Other sweeps of the same symbols may be lost (bars tell the motion across
// nothing, and a sweep that starts with a step across is drawn aslant), but
// a barcode never types what it does not hold.
TEST_P(BarcodeRoad, OtherSweepsTypeTheSymbolOrNothing)
{
    const BarcodeSweep &sweep = GetParam();
    for (uint32_t seed : {1u, 2u}) {
        const ScanCopy copy = feed(barcodeScan(sweep, seed).dat);
        const Reading reading = readScan(copy, ModeBarcode, QString());
        if (!reading.line.isEmpty()) {
            EXPECT_EQ(reading.line.toStdString(), sweep.text) << "seed " << seed;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, BarcodeRoad, ::testing::ValuesIn(barcodeSweeps()),
                         [](const ::testing::TestParamInfo<BarcodeSweep> &info) {
                             std::string name = info.param.format;
                             std::erase(name, '-');
                             return name + "_" + pensim::styleInfo(info.param.style).name +
                                    (std::string(info.param.scenario) == "easy" ? "_leftToRight" : "_rightToLeft");
                         });

// ---- the second reading ----------------------------------------------------------

const std::string kLine = "0100003949753>120000000000234478943216899+ 010001628>";

TEST(Reread, TheScanIsBuiltAgainWithTheOtherSkewEstimationAndTheDefaultsComeBack)
{
    const pensim::Scan scan = pensim::simulate(pensim::scenario("easy", pensim::Style::Camera, 5, kLine));
    const ScanCopy first = feed(scan.dat);
    Recording recording(scan.dat);
    Reading second;
    ASSERT_EQ(rereadWithOtherSkew(recording.handle, first, kBanking, &second), Reread::Read);
    EXPECT_TRUE(second.retried);
    EXPECT_EQ(second.codeline.toStdString(), kLine);
    EXPECT_FALSE(wantsReread(second));
    // The same scan fed again is built as it was the first time.
    const ScanCopy again = feed(scan.dat);
    EXPECT_EQ(again.bits, first.bits);
    EXPECT_EQ(again.width, first.width);
}

TEST(Reread, AnotherScansRecordingIsNotReadForThisOne)
{
    const pensim::Scan scan = pensim::simulate(pensim::scenario("easy", pensim::Style::Usb500, 5, kLine));
    const pensim::Scan other = pensim::simulate(pensim::scenario("easy", pensim::Style::Usb500, 6, kLine));
    const ScanCopy first = feed(scan.dat);
    Recording recording(other.dat);
    Reading second;
    EXPECT_EQ(rereadWithOtherSkew(recording.handle, first, kBanking, &second), Reread::NotThisScan);
    EXPECT_FALSE(second.retried);
    EXPECT_EQ(feed(scan.dat).bits, first.bits);
}

TEST(Reread, WhileAPensScanIsOpenNothingIsFedAndThatScanIsLeftWhole)
{
    const pensim::Scan scan = pensim::simulate(pensim::scenario("easy", pensim::Style::Usb500, 5, kLine));
    const pensim::Scan open = pensim::simulate(pensim::scenario("easy", pensim::Style::Usb500, 8, kLine));
    const ScanCopy first = feed(scan.dat);
    const ScanCopy whole = feed(open.dat);

    // The other scan's messages up to its middle frame: its scan is open.
    const pensim::FrameTruth &middle = open.truth.frames[open.truth.frames.size() / 2];
    ASSERT_GT(middle.offset, 0);
    g_delivered = {};
    ASSERT_EQ(SendDATBlock(open.dat.data(), int(middle.offset)), KORVI_OK);
    Recording recording(scan.dat);
    Reading second;
    EXPECT_EQ(rereadWithOtherSkew(recording.handle, first, kBanking, &second), Reread::Busy);
    EXPECT_EQ(g_delivered.images, 0) << "the open scan was not cut short";
    // The rest of it: the open scan comes out as it would have anyway.
    ASSERT_EQ(SendDATBlock(open.dat.data() + middle.offset, int(open.dat.size() - size_t(middle.offset))), KORVI_OK);
    ASSERT_EQ(g_delivered.images, 1);
    EXPECT_EQ(g_delivered.copy.bits, whole.bits);
}

// Sweeps that fail their check as the scan image library first builds them:
// one that reads once it is built with the other skew estimation, one that
// reads neither way and is refused. They are sweeps of today's library: when
// a fix lets the first build read one, it no longer shows what it is here for.
struct HardSweep {
    const char *condition;
    pensim::Style style;
    uint32_t seed;
    bool readsAgain;
    const char *text; // the printed line; null: the one the seed makes
};

std::ostream &operator<<(std::ostream &out, const HardSweep &s)
{
    return out << s.condition << " " << pensim::styleInfo(s.style).name << " seed " << s.seed;
}

class RereadSweep : public ::testing::TestWithParam<HardSweep> {};

TEST_P(RereadSweep, OnlyALineThatPassesItsCheckIsTyped)
{
    const HardSweep &sweep = GetParam();
    const pensim::Scan scan =
        pensim::simulate(pensim::condition(sweep.condition, sweep.style, sweep.seed, sweep.text ? sweep.text : ""));
    const ScanCopy first = feed(scan.dat);
    const Reading reading = readScan(first, ModeBanking, kBanking);
    if (!wantsReread(reading)) {
        EXPECT_EQ(reading.line.toStdString(), scan.truth.text) << "a misread that passes the check";
        GTEST_SKIP() << "the first build reads this sweep now";
    }
    Recording recording(scan.dat);
    Reading second;
    ASSERT_EQ(rereadWithOtherSkew(recording.handle, first, kBanking, &second), Reread::Read);
    const Reading settled = settle(reading, second);
    EXPECT_TRUE(settled.retried);
    const Typed typed = handled(ModeBanking, settled, "Felder mit Tabulator");
    if (sweep.readsAgain) {
        EXPECT_EQ(settled.line.toStdString(), scan.truth.text);
        EXPECT_EQ(typed.outcome.kind, LineOutcome::Typed);
        EXPECT_FALSE(typed.text.isEmpty());
        EXPECT_EQ(typed.sound, "read");
    } else {
        EXPECT_TRUE(typed.outcome.kind == LineOutcome::CheckFailed || typed.outcome.kind == LineOutcome::NothingRead)
            << settled.line.toStdString();
        // A second reading that passes the check but is not the printed line
        // does not stand: the acceptance gate refused it.
        EXPECT_FALSE(settled.confirmed && settled.secondCodeline.toStdString() != scan.truth.text);
        EXPECT_TRUE(typed.text.isEmpty()) << typed.text.toStdString();
        EXPECT_EQ(typed.sound, "error");
    }
}

INSTANTIATE_TEST_SUITE_P(Sweeps, RereadSweep,
                         ::testing::Values(HardSweep{"print-around", pensim::Style::Camera, 31, true, nullptr},
                                           HardSweep{"print-rotated", pensim::Style::Camera, 35, true, nullptr},
                                           HardSweep{"combo-print", pensim::Style::Usb650, 13, true, nullptr},
                                           HardSweep{"print-around", pensim::Style::Camera, 8, false, nullptr},
                                           HardSweep{"combo-print", pensim::Style::Usb650, 24, true, nullptr},
                                           // Built again it reads a line with two digits wrong that
                                           // passes the check digits.
                                           HardSweep{"print-wander", pensim::Style::Usb800, 2, false,
                                                     "0100000000480>887749090649686857829188456+ 821954553>"}),
                         [](const ::testing::TestParamInfo<HardSweep> &info) {
                             std::string name = std::string(info.param.readsAgain ? "ReadsAgain_" : "Refused_") +
                                                info.param.condition + "_" + pensim::styleInfo(info.param.style).name +
                                                "_" + std::to_string(info.param.seed);
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// ---- the acceptance gate on simulated sweeps -----------------------------------------

// A scan reads the same however many scans the engine read before it: the
// tray program reads what zalto-replay reads of the scan alone. (Left to
// itself, the code-line engine's adaptive classifier learns from every scan
// and reads this sweep differently after some twenty others.)
TEST(Reading, TheSameScanReadsAlikeWhateverWasReadBefore)
{
    const pensim::Scan scan = pensim::simulate(
        pensim::condition("print-wander", pensim::Style::Usb800, 6, "070235054004509658111421432+ 259738506>"));
    const ScanCopy copy = feed(scan.dat);
    const Reading first = readScan(copy, ModeBanking, kBanking);
    for (uint32_t seed = 6; seed <= 30; ++seed)
        readScan(feed(pensim::simulate(pensim::condition("steady", pensim::Style::Usb800, seed, kLine)).dat),
                 ModeBanking, kBanking);
    const Reading again = readScan(copy, ModeBanking, kBanking);
    EXPECT_EQ(again.codeline.toStdString(), first.codeline.toStdString());
    EXPECT_EQ(again.refusal.toStdString(), first.refusal.toStdString());
}

// Sweeps whose reading passed its check with another line than the printed
// one before the gate (found by the accuracy bench: the line left the frame,
// the head of a "<" line was not read, glyphs cut short; first readings and
// readings of the scan built again), and right ones close to the gate's
// limits. Whatever today's scan image library makes of them, no line that
// passes its check but is not the printed one is handed on. (The gate's
// refusal of each wrong reading is tested on the line images of the time:
// readinggate_test.cpp.)
struct GateSweep {
    const char *condition;
    pensim::Style style;
    uint32_t seed;
    const char *text; // the printed line
};

std::ostream &operator<<(std::ostream &out, const GateSweep &s)
{
    return out << "pensim --condition " << s.condition << " --style " << pensim::styleInfo(s.style).name << " --seed "
               << s.seed << " --text '" << s.text << "'";
}

bool passesCheck(const QString &line)
{
    Codeline parsed;
    return !line.isEmpty() && parsed.parse(line.toLatin1()) == Codeline::Valid;
}

class GateSweeps : public ::testing::TestWithParam<GateSweep> {};

TEST_P(GateSweeps, NoWrongLineIsHandedOn)
{
    const GateSweep &sweep = GetParam();
    const pensim::Scan scan = pensim::simulate(pensim::condition(sweep.condition, sweep.style, sweep.seed, sweep.text));
    const ScanCopy copy = feed(scan.dat);
    Reading reading = readScan(copy, ModeBanking, kBanking);
    if (wantsReread(reading)) {
        Recording recording(scan.dat);
        Reading second;
        ASSERT_EQ(rereadWithOtherSkew(recording.handle, copy, kBanking, &second), Reread::Read);
        reading = settle(reading, second);
    }
    // A line handed on that passes its check is the printed one (one that
    // fails goes to the correction dialog); what is typed is its or nothing.
    if (passesCheck(reading.line)) {
        EXPECT_EQ(Codeline::normalise(reading.line.toLatin1()).toStdString(),
                  Codeline::normalise(sweep.text).toStdString());
    }
    const Typed typed = handled(ModeBanking, reading, "Felder mit Tabulator");
    EXPECT_TRUE(typed.outcome.kind == LineOutcome::Typed || typed.text.isEmpty()) << typed.text.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Sweeps, GateSweeps,
    ::testing::ValuesIn(std::vector<GateSweep>{
        {"combo-print", pensim::Style::Usb800, 105, "042>704509857041334212785326242+ 999243618>"},
        {"combo-print", pensim::Style::Usb800, 33, "0138409661698>607148372408968606717524875+ 040833320>"},
        {"combo-print", pensim::Style::Usb800, 48, "415>379281145591856976468100580+ 753594618>"},
        {"combo-print", pensim::Style::Usb800, 79, "042>3698434671973980+ 877479310>"},
        {"combo-print", pensim::Style::Usb800, 82, "0143182554899>823835943385104745319258506+ 780897679>"},
        {"noise", pensim::Style::Usb500, 194, "0151568999332>5775754690240599+ 772986509>"},
        {"print-rotated", pensim::Style::Usb800, 7, "<091794036195450> 402717520250444+ 03883>"},
        {"print-rotated", pensim::Style::Usb800, 37, "<088268253269248> 939860490314554+ 97031>"},
        {"print-rotated", pensim::Style::Usb800, 77, "<022879086434280> 190281403050817+ 35323>"},
        {"combo-all", pensim::Style::Usb500, 47, "<045709265920996> 629248433306701+ 31160>"},
        {"print-wander", pensim::Style::Usb800, 198, "415>389855207744731727955982841+ 931417156>"},
        {"combo-print", pensim::Style::Usb800, 123, "0184513924637>806831148307116342552839232+ 565086108>"},
        {"print-rotated", pensim::Style::Usb800, 224, "0124515093689>8780165265982194+ 886234249>"},
        {"print-rotated", pensim::Style::Usb800, 149, "042>0282732145820785+ 860790074>"},
        {"print-rotated", pensim::Style::Usb800, 184, "0101799891590>1466639925979468+ 611698080>"},
        {"fast", pensim::Style::Usb800, 40, "0144036472744>493003144681668065577800963+ 206117287>"},
        {"fast", pensim::Style::Usb800, 74, "0119937931440>5802415774106741+ 697351141>"},
        {"print-rotated", pensim::Style::Usb800, 80, "0127458625844>225566378683481730178905908+ 877025373>"},
        {"print-wander", pensim::Style::Usb800, 6, "070235054004509658111421432+ 259738506>"},
        {"combo-all", pensim::Style::Usb500, 319, "042>0265868833825504+ 867481538>"},
        {"print-rotated", pensim::Style::Usb800, 86, "335479919232193366197593996+ 943138414>"},
        {"wander", pensim::Style::Usb800, 96, "721249917046552587326563013+ 790791970>"},
        {"print-wander", pensim::Style::Usb800, 2, "0100000000480>887749090649686857829188456+ 821954553>"},
        {"wander", pensim::Style::Usb800, 67, "<069232073338532> 000204970078660+ 30731>"},
        {"combo-print", pensim::Style::Usb800, 47, "<045709265920996> 629248433306701+ 31160>"},
        {"combo-all", pensim::Style::Usb500, 769, "042>5513030198032189+ 394693921>"},
        {"accelerating", pensim::Style::Usb800, 37, "<088268253269248> 939860490314554+ 97031>"},
        {"steady", pensim::Style::Usb800, 5, "042>022126846795142858800953246+ 181154784>"},
        {"combo-print", pensim::Style::Camera, 49, "042>3378963638003122+ 366805675>"},
        {"print-around", pensim::Style::Camera, 31, "0166885632749>919829611796345182527211882+ 137061011>"},
    }),
    casename::by([](const GateSweep &s) {
        return std::string(s.condition) + "_" + pensim::styleInfo(s.style).name + "_" + std::to_string(s.seed);
    }));

} // namespace

int main(int argc, char **argv)
{
    // A guard of the pen library of this process's own, so that no other
    // program holds the pen it starts. The library opens its guard as it is
    // loaded, so the scope must be in the environment before: the program
    // starts itself once more with it.
    const std::string scope = "scanreading-tests-" + std::to_string(::getpid());
    const char *given = std::getenv("KORVI_GUARD_SCOPE");
    if (!given || std::strncmp(given, "scanreading-tests-", 18) != 0) {
        ::setenv("KORVI_GUARD_SCOPE", scope.c_str(), 1);
        ::execv("/proc/self/exe", argv);
        return 127;
    }
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
