// The driver's flat interface: the shared library exports exactly its 38
// functions, and each answers by its rules before and after the start, with
// and without a pen.
#include "nesto_support.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace nestotest {
namespace {

// The first test compares this set whole with the library's symbol table, so an extra export fails
// it just as a missing one does; the second resolves each name with dlsym. A new export has to be
// added here and to the count of 38.
const std::set<std::string> kExports = {"InitializeKorviNesto",
                                        "UnInitializeKorviNesto",
                                        "SetKorviNestoAPILogLevel",
                                        "KorviNestoIsPenPresent",
                                        "KorviNestoGetPenSerialNumber",
                                        "KorviNestoGetPenVersion",
                                        "KorviNestoReleaseString",
                                        "ConnectPen",
                                        "DisconnectPen",
                                        "KorviNestoSetPenConnectCallbackFunc",
                                        "SetFunctionButtonCallbackFunc",
                                        "SetScanButtonCallbackFunc",
                                        "SetScanInfoCallbackFunc",
                                        "SetScanCompleteCallbackFunc",
                                        "SetTestCallbackFunc",
                                        "SetTestImageCallbackFunc",
                                        "SetTestDatFileCreatedCallbackFunc",
                                        "SetTestRLECreatedCallbackFunc",
                                        "SetFileFrameCallback",
                                        "ScanStart",
                                        "ScanStop",
                                        "SetAppScanStarter",
                                        "GetButtonStatus",
                                        "UseFrameCallback",
                                        "FrameToBMPFile",
                                        "SetJpegMode",
                                        "RdReg",
                                        "WrReg",
                                        "RdEEPROM",
                                        "WrEEPROM",
                                        "KorviUVCScanSettings",
                                        "KorviNestoBackground",
                                        "BWSize",
                                        "SetDatFrames",
                                        "AlwaysCreateDatFile",
                                        "DebugSettings",
                                        "TestMethod1",
                                        "TestCallbackWithParameters"};

// Both library tests use this one path, so the symbols listed and the code loaded come from the
// same file. It contains a slash, so dlopen takes it as a path and does not search the library
// directories.
const std::string kLibrary = std::string(KORVI_DATA_DIR) + "/libKorviNestoDll.so";

TEST(NestoLibrary, ExportsExactlyTheDriverFunctions)
{
    // A set swallows duplicates: a name typed twice above would leave 37 entries, which this
    // catches before the comparison.
    ASSERT_EQ(kExports.size(), 38u);
    // -D reads the dynamic symbol table, the one a host links against, and --defined-only drops
    // the symbols the library imports. popen succeeds as soon as the shell starts, so a non-null
    // result does not yet show that nm ran.
    FILE *nm = ::popen(("nm -D --defined-only " + kLibrary + " 2>/dev/null").c_str(), "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> defined;
    char line[512];
    while (std::fgets(line, sizeof line, nm)) {
        char address[64], type[8], name[256];
        // Each width is one less than its buffer, leaving room for the terminating zero. A line
        // that does not hold address, type and name yields fewer than three fields and is skipped.
        if (std::sscanf(line, "%63s %7s %255s", address, type, name) == 3)
            defined.insert(name);
    }
    // This is where a missing nm or an unreadable library shows: stderr is discarded, but the exit
    // status is then not zero. Without the check such a failure would look like a library that
    // exports nothing.
    ASSERT_EQ(::pclose(nm), 0);
    EXPECT_EQ(defined, kExports);
}

// The library as a host loads it: its own copy of the platform, its real timings.
TEST(NestoLibrary, LoadsAndAnswersWithoutAPen)
{
    // The data folder is redirected before the library is loaded and started, so the folders it
    // creates land here and not in the user's own data. The directory is removed when this object
    // goes out of scope, so it has to outlive the calls below.
    QTemporaryDir home;
    ::setenv("XDG_DATA_HOME", home.path().toLocal8Bit().constData(), 1);
    // RTLD_NOW resolves the library's undefined functions at load, so a missing dependency fails
    // here and not at some later call. RTLD_LOCAL keeps its symbols from serving libraries loaded
    // afterwards.
    void *library = ::dlopen(kLibrary.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    for (const std::string &name : kExports)
        EXPECT_NE(::dlsym(library, name.c_str()), nullptr) << name;
    // dlsym returns a bare address and nothing checks these casts. Each has to match the exported
    // function's real signature, or the call is undefined behaviour.
    auto init = reinterpret_cast<int (*)(const char *)>(::dlsym(library, "InitializeKorviNesto"));
    auto uninit = reinterpret_cast<int (*)()>(::dlsym(library, "UnInitializeKorviNesto"));
    auto present = reinterpret_cast<int (*)(int16_t *)>(::dlsym(library, "KorviNestoIsPenPresent"));
    auto bwSize = reinterpret_cast<int (*)(int, int)>(::dlsym(library, "BWSize"));
    auto scanButton = reinterpret_cast<int (*)(ScanButtonCallbackFunc)>(::dlsym(library, "SetScanButtonCallbackFunc"));
    // A non-zero start value shows that the call writes 0 itself even when it answers with an
    // error.
    int16_t product = 0x55;
    EXPECT_EQ(present(&product), NESTO_NOT_INITIALIZED);
    EXPECT_EQ(product, 0);
    EXPECT_EQ(scanButton(nullptr), NESTO_FAILURE);
    // BWSize works before the start. 100 is 12 * 8 + 4 and is refused; 240 is 30 * 8 and 176 is 22
    // * 8, so that pair is taken.
    EXPECT_EQ(bwSize(100, 96), NESTO_FAILURE);
    EXPECT_EQ(bwSize(240, 176), NESTO_OK);
    EXPECT_EQ(init("0.1.0.0"), NESTO_OK);
    EXPECT_TRUE(
        std::filesystem::is_directory(std::filesystem::path(home.path().toStdString()) / "Brantel/Nesto/scanimages"));
    EXPECT_EQ(present(&product), NESTO_NOT_CONNECTED);
    // The connect thread looks for a pen for over a minute; stopping does not wait for that.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(uninit(), NESTO_OK);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    ::unsetenv("XDG_DATA_HOME");
}

// Unlike the library tests, these call the functions linked into the test program, so they can
// also look at the driver's state through app() and nesto::settings().
class NestoExports : public NestoTest {};

TEST_F(NestoExports, LogIsSilentUntilALevelIsSet)
{
    std::filesystem::create_directories(dataFolder());
    // The temporary stream closes at the end of this statement, so the old log is complete on disk
    // before the start has to delete it. The folder is created by hand because the start has not
    // run yet.
    std::ofstream(dataFolder() / "KorviNesto.log") << "from an earlier run\n";
    EXPECT_EQ(InitializeKorviNesto("anything"), NESTO_OK);
    EXPECT_TRUE(std::filesystem::is_directory(dataFolder() / "scanimages"));
    // The old log is deleted at start, and nothing is written at the level at load.
    EXPECT_FALSE(std::filesystem::exists(dataFolder() / "KorviNesto.log"));
    UnInitializeKorviNesto();
    // After the stop this call fails as not initialized, which logs an error line at levels 0 and
    // 1 (see the next test). No file here therefore means silence, not that there was nothing to
    // log.
    int16_t product;
    KorviNestoIsPenPresent(&product);
    EXPECT_FALSE(std::filesystem::exists(dataFolder() / "KorviNesto.log"));
}

TEST_F(NestoExports, LogLevelsFollowTheHostsSetting)
{
    const auto log = dataFolder() / "KorviNesto.log";
    // The text begins at the closing bracket of the preceding field, so the varying thread prefix
    // plays no part in the match.
    const std::string notInitialised = "][ERROR] KorviNesto is not initialized\n";

    // 0: every line.
    EXPECT_EQ(SetKorviNestoAPILogLevel(0), NESTO_OK);
    // The answer is OK although 5 is not taken over: the DEBUG line expected below appears only if
    // the level is still 0.
    EXPECT_EQ(SetKorviNestoAPILogLevel(5), NESTO_OK); // changes nothing
    InitializeKorviNesto("0.1.0.0");
    UnInitializeKorviNesto();
    // Called after the stop on purpose, to produce the error line looked for below.
    EXPECT_EQ(SetScanInfoCallbackFunc(OnScanInfo), NESTO_NOT_INITIALIZED);
    std::string text = filetext::readFile(log);
    EXPECT_EQ(text.find("[Thread 0x"), 0u) << text;
    EXPECT_EQ(std::filesystem::status(log).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_NE(text.find("][DEBUG] Initializing Korvi Nesto\n"), std::string::npos) << text;
    EXPECT_NE(text.find(notInitialised), std::string::npos) << text;

    // 1: errors only; the start deletes the log.
    SetKorviNestoAPILogLevel(1);
    // The start removes the log left by level 0, and its own debug line is now filtered out, so no
    // new file appears until the first error.
    InitializeKorviNesto("0.1.0.0");
    EXPECT_FALSE(std::filesystem::exists(log));
    UnInitializeKorviNesto();
    int16_t product;
    EXPECT_EQ(KorviNestoIsPenPresent(&product), NESTO_NOT_INITIALIZED);
    text = filetext::readFile(log);
    EXPECT_EQ(text.find("Initializing"), std::string::npos) << text;
    EXPECT_NE(text.find(notInitialised), std::string::npos) << text;

    // 2: nothing more.
    SetKorviNestoAPILogLevel(2);
    // This is the same failing call that logged an error at level 1, so an unchanged file shows
    // that level 2 drops errors too.
    KorviNestoIsPenPresent(&product);
    EXPECT_EQ(filetext::readFile(log), text);
}

int g_testValue = 0;
int g_testArgs[5];
double g_testDouble = 0;
uint32_t g_testThread = 0;
// The value is copied out during the call, so the checks do not depend on the pointer staying
// valid after the callback returns. The thread is noted to show where the callback ran.
void OnTest(const void *value, int a, int b, int c, int d, int e, double f)
{
    g_testValue = *static_cast<const int *>(value);
    int args[5] = {a, b, c, d, e};
    std::copy(args, args + 5, g_testArgs);
    g_testDouble = f;
    g_testThread = pal::CurrentThreadId();
}
// The empty callbacks only supply non-null addresses of the right type for the registration table.
void OnImage(const uint8_t *, int, const uint8_t *, int) {}
void OnFileFrame() {}
void OnScanComplete() {}

TEST_F(NestoExports, RegistrationsCheckNullBeforeTheStart)
{
    struct Case {
        const char *name;
        std::function<int(bool null)> call;
        // True where null is a valid way to clear the callback, false where null is refused with
        // NESTO_FAILURE.
        bool acceptsNull;
    };
    const std::vector<Case> cases = {
        {"pen connect", [](bool n) { return KorviNestoSetPenConnectCallbackFunc(n ? nullptr : OnPenConnect); }, true},
        {"function button", [](bool n) { return SetFunctionButtonCallbackFunc(n ? nullptr : OnFunctionButton); }, true},
        {"scan button", [](bool n) { return SetScanButtonCallbackFunc(n ? nullptr : OnScanButton); }, false},
        {"scan info", [](bool n) { return SetScanInfoCallbackFunc(n ? nullptr : OnScanInfo); }, false},
        {"scan complete", [](bool n) { return SetScanCompleteCallbackFunc(n ? nullptr : OnScanComplete); }, false},
        {"test", [](bool n) { return SetTestCallbackFunc(n ? nullptr : OnTest); }, false},
        {"image", [](bool n) { return SetTestImageCallbackFunc(n ? nullptr : OnImage); }, true},
        {"dump file", [](bool n) { return SetTestDatFileCreatedCallbackFunc(n ? nullptr : OnDumpFile); }, false},
        {"stream", [](bool n) { return SetTestRLECreatedCallbackFunc(n ? nullptr : OnStreamPiece); }, false},
        {"file frame", [](bool n) { return SetFileFrameCallback(n ? nullptr : OnFileFrame); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The two answers reveal the order of the checks: where null is refused, that refusal wins
        // over the missing start; where it is accepted, the missing start is what gets reported.
        EXPECT_EQ(c.call(true), c.acceptsNull ? NESTO_NOT_INITIALIZED : NESTO_FAILURE);
        EXPECT_EQ(c.call(false), NESTO_NOT_INITIALIZED);
    }
    EXPECT_EQ(app().scanButtonCallback.load(), nullptr); // nothing was stored
    InitializeKorviNesto("0.1.0.0");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The real callback goes in first and null second, so the state left behind tells the two
        // kinds apart: an accepted null has cleared the callback, a refused one has left it in
        // place. The two loads after the loop check one of each.
        EXPECT_EQ(c.call(false), NESTO_OK);
        EXPECT_EQ(c.call(true), c.acceptsNull ? NESTO_OK : NESTO_FAILURE);
    }
    EXPECT_EQ(app().functionButtonCallback.load(), nullptr); // a null registration clears
    EXPECT_EQ(app().scanButtonCallback.load(), &OnScanButton);
}

TEST_F(NestoExports, AnswersWithoutAPen)
{
    int16_t product = 0x55;
    EXPECT_EQ(KorviNestoIsPenPresent(&product), NESTO_NOT_INITIALIZED);
    EXPECT_EQ(product, 0);
    InitializeKorviNesto("0.1.0.0");
    product = 0x55;
    EXPECT_EQ(KorviNestoIsPenPresent(&product), NESTO_NOT_CONNECTED);
    EXPECT_EQ(product, 0);
    EXPECT_EQ(KorviNestoIsPenPresent(nullptr), NESTO_NOT_CONNECTED);
    EXPECT_EQ(ConnectPen(), NESTO_NOT_CONNECTED);

    int value = 7;
    uint8_t byte = 7;
    // The start has run, yet without a pen these calls still answer NESTO_NOT_INITIALIZED, while
    // UseFrameCallback and FrameToBMPFile answer NESTO_NOT_CONNECTED. Hosts can tell the codes
    // apart, so the difference is pinned here.
    EXPECT_EQ(RdReg(0, 0x22, &value), NESTO_NOT_INITIALIZED);
    EXPECT_EQ(value, 7); // the camera was not touched
    EXPECT_EQ(WrReg(0, 0xE6, 1), NESTO_NOT_INITIALIZED);
    EXPECT_EQ(RdEEPROM(0x3012, &byte), NESTO_NOT_INITIALIZED);
    EXPECT_EQ(WrEEPROM(0x3012, 1), NESTO_NOT_INITIALIZED);
    EXPECT_EQ(ScanStart(), NESTO_NOT_INITIALIZED);
    EXPECT_EQ(ScanStop(), NESTO_NOT_INITIALIZED);
    EXPECT_EQ(UseFrameCallback(1), NESTO_NOT_CONNECTED);
    EXPECT_EQ(FrameToBMPFile(), NESTO_NOT_CONNECTED);
    // The return code only says that the call was made; the button state, or the negative code in
    // its place, comes through the pointer.
    EXPECT_EQ(GetButtonStatus(&value), NESTO_OK);
    EXPECT_EQ(value, -4); // no extension unit
    EXPECT_EQ(GetButtonStatus(nullptr), NESTO_OK);

    // Without an extension unit the EEPROM reads as zeros: no serial number.
    char *serial = nullptr;
    EXPECT_EQ(KorviNestoGetPenSerialNumber(&serial), NESTO_NOT_PROGRAMMED);
    EXPECT_EQ(serial, nullptr);
    EXPECT_EQ(KorviNestoGetPenSerialNumber(nullptr), NESTO_FAILURE);
    EXPECT_EQ(KorviNestoReleaseString(nullptr), NESTO_OK);
    // Releasing a string that was never handed out is accepted, so a host may release after a
    // failed read without checking first.
    EXPECT_EQ(KorviNestoReleaseString(&serial), NESTO_OK);

    EXPECT_EQ(KorviUVCScanSettings(3), NESTO_FAILURE);
    EXPECT_EQ(KorviUVCScanSettings(-1), NESTO_FAILURE);
    EXPECT_EQ(KorviUVCScanSettings(1), NESTO_OK);
    EXPECT_EQ(KorviNestoBackground(7), NESTO_OK); // no renderer yet

    // The results are joined bitwise, so the sum is 0 only if each of the four calls returned 0.
    for (auto flag : {0, 1})
        EXPECT_EQ(SetDatFrames(flag) | AlwaysCreateDatFile(flag) | SetAppScanStarter(flag) | SetJpegMode(1), 0);
    // 0x100, 0x200 and 0x300 are non-zero as integers, but their low byte is 0, so a flag given
    // such a value ends up off.
    EXPECT_EQ(DebugSettings(0x100, 0x200, 0x300, 1, 1, 1, 1), NESTO_OK);
    EXPECT_FALSE(nesto::settings().diagnostics); // each flag is its low byte
    EXPECT_EQ(TestMethod1(), NESTO_OK);

    // A disconnection without a pen is reported all the same.
    KorviNestoSetPenConnectCallbackFunc(OnPenConnect);
    EXPECT_EQ(DisconnectPen(), NESTO_OK);
    EXPECT_TRUE(Events::instance().waitFor("connect", 1));
}

TEST_F(NestoExports, BlackAndWhiteSizeTakesPositiveMultiplesOfEight)
{
    struct Case {
        int width, height, result;
    };
    // 0 and -8 divide evenly by eight, so only the test for positive values refuses them. 170 is
    // 21 * 8 + 2 and fails on the remainder, with a width that is valid by itself.
    for (const Case &c : {Case{100, 96, 1}, Case{152, 96, 0}, Case{0, 8, 1}, Case{-8, 8, 1}, Case{8, 0, 1},
                          Case{240, 170, 1}, Case{240, 176, 0}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // The sizes are read afresh for each case because an accepted one changes them: after
        // 152x96 is taken, the refused cases that follow have to leave 152x96 standing.
        const int width = nesto::settings().bwWidth, height = nesto::settings().bwHeight;
        EXPECT_EQ(BWSize(c.width, c.height), c.result);
        if (c.result == 0) {
            EXPECT_EQ(nesto::settings().bwWidth, c.width);
            EXPECT_EQ(nesto::settings().bwHeight, c.height);
        } else {
            EXPECT_EQ(nesto::settings().bwWidth, width);
            EXPECT_EQ(nesto::settings().bwHeight, height);
        }
    }
}

TEST_F(NestoExports, TestCallbackHearsItsValuesOnTheCallingThread)
{
    EXPECT_EQ(TestCallbackWithParameters(), NESTO_OK); // none registered
    InitializeKorviNesto("0.1.0.0");
    SetTestCallbackFunc(OnTest);
    EXPECT_EQ(TestCallbackWithParameters(), NESTO_OK);
    // No waiting is needed before these checks: the callback runs on the calling thread, inside
    // the call above.
    EXPECT_EQ(g_testValue, 77);
    EXPECT_EQ(std::vector<int>(g_testArgs, g_testArgs + 5), (std::vector<int>{320700, 0, 240, 320, 32}));
    EXPECT_DOUBLE_EQ(g_testDouble, 120.623652365);
    EXPECT_EQ(g_testThread, pal::CurrentThreadId());
}

TEST_F(NestoExports, SecondStartChangesNothing)
{
    InitializeKorviNesto("0.1.0.0");
    KorviNestoSetPenConnectCallbackFunc(OnPenConnect);
    // The callback is registered between the two starts, so the events below also show that the
    // second start did not drop it.
    EXPECT_EQ(InitializeKorviNesto("0.1.0.0"), NESTO_OK);
    auto pen = plugPen();
    ASSERT_TRUE(Events::instance().pumpFor("connect", 0));
    pal::DeviceBus::instance().unplug(pen);
    ASSERT_TRUE(Events::instance().pumpFor("connect", 1));
    // Gives a duplicate event time to arrive; counting at once could miss it.
    pal::PumpFor(100ms);
    // One connect thread, one window: each change is heard once.
    EXPECT_EQ(Events::instance().count("connect", 0), 1u);
    EXPECT_EQ(Events::instance().count("connect", 1), 1u);
    EXPECT_EQ(UnInitializeKorviNesto(), NESTO_OK);
    EXPECT_EQ(UnInitializeKorviNesto(), NESTO_OK);
}

} // namespace
} // namespace nestotest
