// libKorviCore.so over a stand-in of the camera pen driver that answers what
// each test scripts: the order of the binding, a driver that refuses, the
// mapping of the driver's buttons and connection changes, the stream and
// dump-file roads into the scan image library, the camera pen's identity and
// the two tuning exports.
#include "camera_host.h"
#include "fake_nesto.h"
#include "filetext.h"
#include "privateguard.h"

#include "KorviNesto.h"

#include "pal/devices.h"
#include "pal/system.h"
#include "pensim/pensim.h"
#include "sim/usbpen.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// The pen library of these tests never meets another program's.
const PrivateGuard privateGuard("korvicore-fakenesto-tests");

using namespace camerahost;
using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

// clang-format off
const Strings kBinding = {
    "InitializeKorviNesto 0.1.0.0",         "SetTestDatFileCreatedCallbackFunc",
    "SetFunctionButtonCallbackFunc",        "SetScanButtonCallbackFunc",
    "KorviNestoSetPenConnectCallbackFunc",  "SetTestRLECreatedCallbackFunc",
};
// clang-format on

bool has(const Strings &calls, const std::string &prefix)
{
    return std::any_of(calls.begin(), calls.end(), [&](const std::string &c) { return c.rfind(prefix, 0) == 0; });
}

// The pieces the driver streams a camera scan in: the head (button, scan
// start, frame gap), one piece per frame message, the tail.
std::vector<Bytes> streamPieces(const pensim::Scan &scan)
{
    const auto &m = scan.truth.messages;
    std::vector<Bytes> pieces;
    auto bytes = [&](size_t first, size_t last) {
        const auto *d = scan.dat.data();
        return Bytes(d + m[first].offset, d + m[last].offset + m[last].length);
    };
    pieces.push_back(bytes(0, 2));
    for (size_t i = 3; i + 3 < m.size(); ++i)
        pieces.push_back(bytes(i, i));
    pieces.push_back(bytes(m.size() - 3, m.size() - 1));
    return pieces;
}

class FakeDriver : public HostLibrary {
protected:
    void SetUp() override
    {
        HostLibrary::SetUp();
        fakenesto::Reset();
    }
    void initialise()
    {
        HostLibrary::initialise();
        if (HasFatalFailure())
            return;
        const Strings calls = fakenesto::Calls();
        if (calls.size() >= kBinding.size() && std::equal(kBinding.begin(), kBinding.end(), calls.begin()))
            boundBefore = true;
    }
    // Whether a test of this process bound the driver: the library keeps its
    // camera pen bound flag from then until it is unloaded. The tests that
    // need it clear come first.
    static inline bool boundBefore = false;
    std::string log() const
    {
        return filetext::readFile(std::filesystem::path(dir_.path().toStdString()) / "KorviCore.log");
    }
};

TEST_F(FakeDriver, ARefusingDriverLeavesTheLibraryWithTheUsbPen)
{
    if (boundBefore)
        GTEST_SKIP() << "an earlier test of this process bound the driver; the flag stays set until unload";
    plugUsbPen();
    for (size_t step = 0; step < kBinding.size(); ++step) {
        const std::string function = kBinding[step].substr(0, kBinding[step].find(' '));
        SCOPED_TRACE(function);
        fakenesto::Reset();
        fakenesto::SetResult(function, step == 0 ? NESTO_NOT_INITIALIZED : NESTO_FAILURE);
        fakenesto::SetConnected(true); // a camera pen that would answer if asked
        initialise();
        Strings expected(kBinding.begin(), kBinding.begin() + long(step) + 1);
        EXPECT_EQ(fakenesto::Calls(), expected) << "the binding stops at the refusal";
        short product = 0;
        EXPECT_EQ(IsPenPresent(&product), 0);
        EXPECT_EQ(uint16_t(product), 0x0103) << "the USB pen, the camera pen is not asked";
        EXPECT_FALSE(has(fakenesto::Calls(), "KorviNestoIsPenPresent"));
        ASSERT_EQ(UnInitializeKorviCore(), 0);
        EXPECT_FALSE(has(fakenesto::Calls(), "UnInitializeKorviNesto")) << "the driver was not bound";
    }
}

TEST_F(FakeDriver, PresenceSerialAndVersionAskTheCameraPenFirst)
{
    // Before the library is started the driver is not bound: a USB pen is looked for.
    fakenesto::SetConnected(true);
    short product = -1;
    if (!boundBefore) {
        EXPECT_EQ(IsPenPresent(&product), 1);
        EXPECT_FALSE(has(fakenesto::Calls(), "KorviNestoIsPenPresent"));
    }

    initialise();
    EXPECT_EQ(IsPenPresent(&product), 0);
    EXPECT_EQ(uint16_t(product), 0x010C);
    char *text = nullptr;
    fakenesto::ClearCalls();
    ASSERT_EQ(GetPenSerialNumber(&text), 0);
    EXPECT_STREQ(text, "FA0123456789");
    KorviCoreReleaseString(&text);
    EXPECT_EQ(fakenesto::Calls(),
              (Strings{"KorviNestoIsPenPresent", "KorviNestoGetPenSerialNumber", "KorviNestoReleaseString"}));
    ASSERT_EQ(GetPenVersion(&text), 0);
    EXPECT_STREQ(text, "0777@ABCDEF0");
    KorviCoreReleaseString(&text);

    // A camera pen whose identity cannot be read: failure, nothing handed out.
    fakenesto::SetResult("KorviNestoGetPenSerialNumber", NESTO_NOT_PROGRAMMED);
    fakenesto::SetResult("KorviNestoGetPenVersion", NESTO_FAILURE);
    EXPECT_EQ(GetPenSerialNumber(&text), 1);
    EXPECT_EQ(GetPenVersion(&text), 1);
    EXPECT_EQ(text, nullptr);

    // No camera pen and no USB pen.
    fakenesto::SetConnected(false);
    EXPECT_EQ(IsPenPresent(&product), 1);
    ASSERT_EQ(GetPenSerialNumber(&text), 0);
    EXPECT_STREQ(text, "-----");
    KorviCoreReleaseString(&text);
}

TEST_F(FakeDriver, TheDriverStartsWithTheFiveCallbacksAndEndsLast)
{
    initialise();
    EXPECT_EQ(fakenesto::Calls(), kBinding);
    fakenesto::ClearCalls();
    ASSERT_EQ(UnInitializeKorviCore(), 0);
    EXPECT_EQ(fakenesto::Calls(), Strings{"UnInitializeKorviNesto"});
    // A second end finds the library ended and leaves the driver alone.
    fakenesto::ClearCalls();
    EXPECT_EQ(UnInitializeKorviCore(), 0);
    EXPECT_TRUE(fakenesto::Calls().empty());
}

TEST_F(FakeDriver, ButtonsAndConnectionChangesReachTheHostMapped)
{
    initialise();
    struct Case {
        int driver, host;
    };
    for (const Case c : {Case{0, 2}, Case{1, 0}, Case{7, 32}, Case{-1, 32}, Case{2, 32}}) {
        Host::instance().clear();
        fakenesto::FunctionButton(c.driver);
        fakenesto::ScanButton(c.driver);
        const std::string state = std::to_string(c.host);
        EXPECT_EQ(Host::instance().lines(), (Strings{"button 2 " + state, "button 1 " + state})) << c.driver;
        for (const Event &e : Host::instance().events())
            EXPECT_NE(e.thread, pal::CurrentThreadId());
    }
    struct Connect {
        int driver;
        Strings host;
    };
    for (const Connect &c : {Connect{0, {"connect 0", "media 0"}}, Connect{1, {"connect 1", "media 1"}},
                             Connect{9, {"connect 1", "media 1"}}}) {
        Host::instance().clear();
        fakenesto::PenConnect(c.driver);
        EXPECT_EQ(Host::instance().lines(), c.host) << c.driver;
    }

    // After the end of the library a late call of the driver reaches nobody.
    ASSERT_EQ(UnInitializeKorviCore(), 0);
    Host::instance().clear();
    fakenesto::FunctionButton(0);
    fakenesto::ScanButton(1);
    fakenesto::PenConnect(0);
    const pensim::Scan scan = pensim::simulate(pensim::scenario("easy", pensim::Style::Camera, 3));
    for (const Bytes &piece : streamPieces(scan))
        fakenesto::StreamPiece(piece);
    EXPECT_TRUE(Host::instance().lines().empty()) << ::testing::PrintToString(Host::instance().lines());
}

TEST_F(FakeDriver, StreamAndDumpFileFeedTheImageLibraryOnTheDriversThread)
{
    initialise();
    const pensim::Scan scan = pensim::simulate(pensim::scenario("easy", pensim::Style::Camera, 3));
    ASSERT_EQ(SendDATBlock(scan.dat.data(), int(scan.dat.size())), 0);
    const Strings reference = Host::instance().lines();
    ASSERT_EQ(reference.back().rfind("image 0 ", 0), 0u) << reference.back();

    // Piece by piece from the driver's thread, the pen connected: the same scan.
    fakenesto::SetConnected(true);
    Host::instance().clear();
    for (const Bytes &piece : streamPieces(scan))
        fakenesto::StreamPiece(piece);
    EXPECT_EQ(Host::instance().lines(), reference);
    const auto events = Host::instance().events();
    ASSERT_FALSE(events.empty());
    EXPECT_NE(events.back().thread, pal::CurrentThreadId());

    // A stream whose scan stop comes once the driver no longer counts the pen
    // as connected was cut off by its removal: it ends without an image.
    fakenesto::SetConnected(false);
    Host::instance().clear();
    for (const Bytes &piece : streamPieces(scan))
        fakenesto::StreamPiece(piece);
    Strings cutOff = reference;
    cutOff.back() = "image 7 0x0 650 empty";
    EXPECT_EQ(Host::instance().lines(), cutOff);
    fakenesto::SetConnected(true);

    // A piece the image library refuses at its first record ends the walk.
    Host::instance().clear();
    Bytes foreign = streamPieces(scan).front();
    foreign[0] = 0x04;
    fakenesto::StreamPiece(foreign);
    EXPECT_TRUE(Host::instance().lines().empty());
    EXPECT_NE(log().find("Scan code: SCAN_VERSION_ERROR"), std::string::npos);

    // The dump file of a collected scan, read from the driver's folder.
    Host::instance().clear();
    fakenesto::DumpFileCreated();
    EXPECT_TRUE(Host::instance().lines().empty());
    EXPECT_NE(log().find("Failed to read scan.dat"), std::string::npos);
    const auto folder = std::filesystem::path(dir_.path().toStdString()) / "Brantel" / "Nesto";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "scan.dat", std::ios::binary)
        .write(reinterpret_cast<const char *>(scan.dat.data()), std::streamsize(scan.dat.size()));
    fakenesto::DumpFileCreated();
    EXPECT_EQ(Host::instance().lines(), reference);
    ASSERT_FALSE(Host::instance().events().empty());
    EXPECT_NE(Host::instance().events().back().thread, pal::CurrentThreadId());
}

TEST_F(FakeDriver, TheTuningExportsConvertTheDriversAnswers)
{
    // No initialisation needed.
    struct Case {
        int driver, result;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 0}, Case{3, 2}, Case{4, 0}}) {
        fakenesto::Reset();
        fakenesto::SetResult("KorviUVCScanSettings", c.driver);
        EXPECT_EQ(KorviNestoScanSettings(5), c.result) << c.driver;
        EXPECT_EQ(fakenesto::Calls(), Strings{"KorviUVCScanSettings 5"});

        fakenesto::Reset();
        fakenesto::SetResult("BWSize", c.driver);
        fakenesto::SetResult("DebugSettings", 1); // not looked at
        EXPECT_EQ(SetKorviUVCDebugParams(1, 2, 3, 4, 5, 6, 7, true), c.result) << c.driver;
        EXPECT_EQ(fakenesto::Calls(), (Strings{"DebugSettings 1 2 3 4 5 6 7", "BWSize 152 96"}));
    }
    fakenesto::Reset();
    EXPECT_EQ(SetKorviUVCDebugParams(1, 2, 3, 4, 5, 6, 7, false), 0);
    EXPECT_EQ(fakenesto::Calls(), (Strings{"DebugSettings 1 2 3 4 5 6 1", "BWSize 240 176"}));
}

} // namespace
