// Firmware download to the simulated boot loader: the image's trailer check,
// the chunks and zero-length transfers on the bulk pipe, the class requests
// for progress and start, the failures that stop an update before the start,
// and the firmware watcher inside the pen library.
#include "devicemanager_fixture.h"

#include "device/firmware.h"
#include "device/firmwareimage.h"

#include "pal/error.h"
#include "pal/resources.h"
#include "sim/bootloader.h"

namespace sim = pal::sim;
using korvi::IsValidFirmwareImage;
using korvi::RunFirmwareUpdate;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

void putU32(Bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// An image of size bytes whose u32 at offset 20 is pointer; the marker and
// the kind are written at the pointer with its low bits cleared when they fit.
Bytes makeImage(size_t size, uint32_t pointer, uint32_t marker = 0xFA1AFFE1, uint32_t kind = 0x43020500)
{
    Bytes image(size);
    for (size_t i = 0; i < size; ++i)
        image[i] = uint8_t(i * 13 + 1);
    if (size >= 24)
        putU32(image, 20, pointer);
    const size_t at = pointer & ~3u;
    if (at >= 24 && at + 8 <= size) {
        putU32(image, at, marker);
        putU32(image, at + 4, kind);
    }
    return image;
}

Bytes validImage(size_t size)
{
    return makeImage(size, uint32_t(size - 8));
}

class Firmware : public PenLibrary {
protected:
    void SetUp() override
    {
        PenLibrary::SetUp();
        korvi::test::SetFirmwareProgressLimits(pal::Millis(300), pal::Millis(1));
    }
    void TearDown() override
    {
        PenLibrary::TearDown();
        pal::test::ClearResourceOverrides();
        pal::test::ClearDeviceNotificationFailures();
        korvi::test::ResetFirmwareProgressLimits();
    }
    std::shared_ptr<sim::BootLoader> plugBoot(sim::BootLoaderConfig config = {})
    {
        auto boot = sim::BootLoader::create(std::move(config));
        pal::DeviceBus::instance().plug(boot);
        return boot;
    }
    static void useImage(const Bytes &image) { pal::test::OverrideResource("BINARY", 1013, image); }
    static std::vector<uint32_t> codes(const sim::BootLoader &boot)
    {
        std::vector<uint32_t> out;
        for (const auto &r : boot.requests())
            out.push_back(r.code);
        return out;
    }
    static Bytes builtInImage()
    {
        const auto image = pal::FindResource("BINARY", 1013);
        return image ? Bytes(image->begin(), image->end()) : Bytes{};
    }
};

TEST(FirmwareImage, TrailerCheck)
{
    struct Case {
        const char *what;
        Bytes image;
        bool valid;
    };
    const Case cases[] = {
        {"trailer at the end", validImage(600), true},
        {"pointer 0x1001 reads the trailer at 0x1000", makeImage(0x1008, 0x1001), true},
        {"pointer 0x1003 also reads it at 0x1000", makeImage(0x1008, 0x1003), true},
        {"the no-trailer mark", makeImage(600, 0xFEDEBEDA), false},
        {"fewer than 8 bytes after the trailer's start", makeImage(0x1007, 0x1000), false},
        {"a pointer far beyond the end", makeImage(600, 0xFFFFFFFC), false},
        {"wrong marker", makeImage(600, 592, 0xFA1AFFE0), false},
        {"wrong image kind", makeImage(600, 592, 0xFA1AFFE1, 0x43020501), false},
        {"the placeholder's kind", makeImage(600, 592, 0xFA1AFFE1, korvi::firmwareimage::kPlaceholderKind), false},
        {"too short for the pointer", Bytes(23, 0), false},
        {"empty", Bytes{}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsValidFirmwareImage(c.image.data(), c.image.size()), c.valid) << c.what;
}

TEST(FirmwareImage, TheCarriedImageIsChosenForTheFirstKnownProduct)
{
    EXPECT_EQ(korvi::FirmwareImageIdForProduct(0x0010), 4);
    EXPECT_EQ(korvi::FirmwareImageIdForProduct(0x0103), 1013);
    EXPECT_EQ(korvi::FirmwareImageIdForProduct(0x0106), 1016);
    EXPECT_EQ(korvi::FirmwareImageIdForProduct(0x0201), std::nullopt);
    EXPECT_EQ(korvi::ChosenFirmwareImageId(), 1013);

    const auto image = pal::FindResource("BINARY", 1013);
    ASSERT_TRUE(image) << "the library carries its image";
    const std::string start(reinterpret_cast<const char *>(image->data()), 19);
    EXPECT_EQ(start, "KORVI PLACEHOLDER F") << "a placeholder, not pen firmware";
    EXPECT_FALSE(IsValidFirmwareImage(image->data(), image->size())) << "nor does its trailer claim to be";
    EXPECT_EQ(korvi::FirmwareImageKind(image->data(), image->size()), korvi::firmwareimage::kPlaceholderKind);
}

TEST_F(Firmware, TheImageGoesOutInChunksThenTheBootLoaderIsStarted)
{
    auto boot = plugBoot({.transferSize = 1024, .packetSize = 64, .endpoint = 0x02});
    const Bytes image = builtInImage();
    ASSERT_EQ(image.size(), 3200u) << "three chunks and one of 128 bytes";

    CaptureStdout();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(RunFirmwareUpdate());
    const auto took = std::chrono::steady_clock::now() - before;
    GetCapturedStdout();

    EXPECT_EQ(boot->received(), image);
    // The last chunk of 128 bytes ends on a packet boundary: one zero-length transfer closes it.
    EXPECT_EQ(boot->transferSizes(), (std::vector<size_t>{1024, 1024, 1024, 128, 0}));
    EXPECT_TRUE(boot->booted());
    EXPECT_GE(took, 200ms) << "a pause before the start";

    const auto requests = boot->requests();
    ASSERT_GE(requests.size(), 7u);
    EXPECT_EQ(requests[0].code, sim::kBootReadDescriptor);
    EXPECT_EQ(requests[1].code, sim::kBootReadConfiguration);
    EXPECT_EQ(requests[1].pipe, "");
    EXPECT_EQ(requests[2].code, sim::kBootPrepare);
    EXPECT_EQ(requests[2].input, (Bytes{0, 1}));
    EXPECT_EQ(requests[3].code, sim::kBootBulkReset);
    EXPECT_EQ(requests[3].input, (Bytes{0x02}));
    // The pipe's own object reads the configuration through its own handle.
    EXPECT_EQ(requests[4].code, sim::kBootReadConfiguration);
    EXPECT_EQ(requests[4].pipe, "OUT2");
    for (size_t i = 5; i + 1 < requests.size(); ++i) {
        EXPECT_EQ(requests[i].code, sim::kBootControlTransfer);
        EXPECT_EQ(requests[i].input, (Bytes{0xA1, 7, 0, 0, 0, 0, 4, 0})) << "progress, to interface 0";
    }
    EXPECT_EQ(requests.back().input, (Bytes{0x21, 8, 0, 0, 0, 0, 0, 0})) << "the start comes last";
}

TEST_F(Firmware, ZeroLengthTransfersFollowTheRules)
{
    struct Case {
        size_t size;
        uint16_t transferSize, packetSize;
        uint8_t endpoint;
        std::vector<size_t> transfers;
    };
    const Case cases[] = {
        // Exactly four transfer sizes: the closing write of 0 bytes is itself
        // closed by one more, so two follow.
        {4096, 1024, 64, 0x02, {1024, 1024, 1024, 1024, 0, 0}},
        // A short last chunk off the packet boundary needs none.
        {1100, 1024, 64, 0x02, {1024, 76}},
        // A chunk as long as the transfer size is never closed.
        {512, 256, 64, 0x02, {256, 256, 0, 0}},
        {200, 64, 8, 0x03, {64, 64, 64, 8, 0}},
    };
    for (const auto &c : cases) {
        auto boot = plugBoot({.transferSize = c.transferSize, .packetSize = c.packetSize, .endpoint = c.endpoint});
        useImage(validImage(c.size));
        CaptureStdout();
        EXPECT_TRUE(RunFirmwareUpdate()) << c.size;
        GetCapturedStdout();
        EXPECT_EQ(boot->transferSizes(), c.transfers) << c.size;
        EXPECT_EQ(boot->received(), validImage(c.size)) << c.size;
        EXPECT_TRUE(boot->booted());
        pal::DeviceBus::instance().waitIdle();
        pal::DeviceBus::instance().unplugAll();
    }
}

TEST_F(Firmware, NothingIsSentAfterTheDescriptorForAForeignDeviceOrABadImage)
{
    struct Case {
        const char *what;
        uint16_t vendorId, productId;
        std::optional<Bytes> image;
    };
    const Case cases[] = {
        {"product 0x0105", 0x0A93, 0x0105, validImage(600)},
        {"another vendor", 0x1234, 0x0104, validImage(600)},
        {"an image without a trailer", 0x0A93, 0x0104, makeImage(600, 0xFEDEBEDA)},
        {"a trailer that does not fit", 0x0A93, 0x0104, makeImage(600, 596)},
        {"no image", 0x0A93, 0x0104, std::nullopt},
    };
    for (const auto &c : cases) {
        auto boot = plugBoot({.vendorId = c.vendorId, .productId = c.productId});
        pal::test::OverrideResource("BINARY", 1013, c.image);
        CaptureStdout();
        CaptureStderr();
        EXPECT_FALSE(RunFirmwareUpdate()) << c.what;
        GetCapturedStdout();
        EXPECT_EQ(GetCapturedStderr(), "") << c.what << ": ends silently";
        EXPECT_EQ(codes(*boot), (std::vector<uint32_t>{sim::kBootReadDescriptor})) << c.what;
        EXPECT_TRUE(boot->transfers().empty()) << c.what;
        pal::DeviceBus::instance().unplugAll();
    }
}

// The placeholder image goes to the simulated boot loader only: one that
// stands for a real driver's is left alone, with a line in the log, while pen
// firmware would go to it.
TEST_F(Firmware, ThePlaceholderImageIsRefusedForARealBootLoader)
{
    auto real = plugBoot({.simulated = false});
    CaptureStdout();
    EXPECT_FALSE(RunFirmwareUpdate());
    GetCapturedStdout();
    EXPECT_EQ(codes(*real), (std::vector<uint32_t>{sim::kBootReadDescriptor}));
    EXPECT_TRUE(real->transfers().empty());
    EXPECT_FALSE(real->booted());
    EXPECT_NE(log().find("][ERROR] Firmware update refused: the image carried is a placeholder, not pen firmware; "
                         "the boot loader " +
                         real->interfacePath() + " is left as it is\n"),
              std::string::npos)
        << log();

    useImage(validImage(2048));
    CaptureStdout();
    EXPECT_TRUE(RunFirmwareUpdate());
    GetCapturedStdout();
    EXPECT_EQ(real->received(), validImage(2048));
}

TEST_F(Firmware, WithoutABootLoaderNothingHappens)
{
    CaptureStdout();
    CaptureStderr();
    EXPECT_FALSE(RunFirmwareUpdate());
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(GetCapturedStderr(), "");
}

// Each failure ends the update before the start request, within a bounded time.
TEST_F(Firmware, FailuresEndTheUpdateBeforeTheStart)
{
    struct Case {
        const char *what;
        std::function<void(sim::BootLoaderConfig &)> configure;
        std::function<void(sim::BootLoader &)> fault;
        std::string error; // a piece of the standard error text
    };
    const Case cases[] = {
        {"a write that never completes", {}, [](sim::BootLoader &b) { b.stallWrites(true); }, ""},
        {"a write that takes only part of a chunk",
         {},
         [](sim::BootLoader &b) { b.limitWrites(100); },
         "bulk write took 100 of 1024 bytes"},
        {"progress that stops",
         {},
         [](sim::BootLoader &b) { b.freezeProgressAt(2048); },
         "took 2048 of 3200 bytes and no more"},
        {"a progress answer of 3 bytes",
         {},
         [](sim::BootLoader &b) { b.setProgressAnswerSize(3); },
         "ERROR: A successful GETPROGRESS did return 3 bytes (must be 4 bytes)\n"},
        {"a failing progress request",
         {},
         [](sim::BootLoader &b) { b.failRequests(sim::kBootControlTransfer, 1, pal::kErrorGenFailure); },
         pal::ErrorText(pal::kErrorGenFailure)},
        {"a failing preparing request",
         {},
         [](sim::BootLoader &b) { b.failRequests(sim::kBootPrepare, 1, pal::kErrorGenFailure); },
         pal::ErrorText(pal::kErrorGenFailure)},
        {"a failing bulk reset",
         {},
         [](sim::BootLoader &b) { b.failRequests(sim::kBootBulkReset, 1, pal::kErrorGenFailure); },
         pal::ErrorText(pal::kErrorGenFailure)},
        {"no functional descriptor", [](auto &c) { c.functionalDescriptor = false; }, {}, ""},
        {"a descriptor of length 0 before it", [](auto &c) { c.zeroLengthDescriptor = true; }, {}, ""},
        {"a packet size of 0", [](auto &c) { c.packetSize = 0; }, {}, ""},
    };
    for (const auto &c : cases) {
        sim::BootLoaderConfig config;
        if (c.configure)
            c.configure(config);
        auto boot = plugBoot(config);
        if (c.fault)
            c.fault(*boot);
        CaptureStdout();
        CaptureStderr();
        const auto before = std::chrono::steady_clock::now();
        EXPECT_FALSE(RunFirmwareUpdate()) << c.what;
        const auto took = std::chrono::steady_clock::now() - before;
        GetCapturedStdout();
        const std::string error = GetCapturedStderr();
        EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
        EXPECT_LT(took, 3s) << c.what;
        EXPECT_FALSE(boot->booted()) << c.what;
        for (const auto &r : boot->requests())
            EXPECT_FALSE(r.code == sim::kBootControlTransfer && r.input.size() >= 2 && r.input[1] == 8)
                << c.what << ": no start request";
        pal::DeviceBus::instance().unplugAll();
    }
}

TEST_F(Firmware, ABootLoaderPresentAtInitialisationIsFlashedInsideTheCall)
{
    auto boot = plugBoot({.comeBackAs = sim::UsbPenConfig{.bcdDevice = 0x0300}, .bootDelay = 500ms});
    CaptureStdout();
    init();
    GetCapturedStdout();
    EXPECT_TRUE(boot->booted()) << "before any message was pumped";
    EXPECT_EQ(boot->received(), builtInImage());

    // The new firmware comes back as a pen, which the device manager takes over.
    ASSERT_TRUE(pumpUntil([] { return Host::count("connect 0") == 1; }));
    EXPECT_EQ(Host::seen(), (std::vector<std::string>{"media 0", "connect 0"}));
    char *version = nullptr;
    ASSERT_EQ(GetPenVersion(&version), 0);
    EXPECT_STREQ(version, "3.00");
    KorviCoreReleaseString(&version);
}

TEST_F(Firmware, ABootLoaderArrivingLaterIsFlashedWhileTheInitialisingThreadPumps)
{
    init();
    auto boot = plugBoot({.comeBackAs = sim::UsbPenConfig{}});
    pal::Sleep(300ms);
    EXPECT_TRUE(boot->requests().empty()) << "nothing happens until the thread pumps";

    CaptureStdout();
    ASSERT_TRUE(pumpUntil([&] { return boot->booted(); }));
    GetCapturedStdout();
    ASSERT_TRUE(pumpUntil([] { return Host::count("connect 0") == 1; }));

    // A second boot loader later is flashed as well.
    auto again = plugBoot();
    CaptureStdout();
    ASSERT_TRUE(pumpUntil([&] { return again->booted(); }));
    GetCapturedStdout();
}

TEST_F(Firmware, TheWatchersRegistrationIsPartOfTheLibrarysStart)
{
    pal::test::FailDeviceNotifications(korvi::kBootLoaderInterfaceClass, true);
    EXPECT_EQ(InitializeKorviCore("1.2.6.0", "firmware test", nullptr), KORVI_FAILED);
    EXPECT_NE(log().find("Failed to initialize API, device manager initialization failed"), std::string::npos);
    pal::test::FailDeviceNotifications(korvi::kBootLoaderInterfaceClass, false);
    init();
}

TEST_F(Firmware, AfterTheEndOfTheLibraryNoBootLoaderIsTouched)
{
    init();
    uninit();
    auto boot = plugBoot();
    pal::PumpFor(200ms);
    EXPECT_TRUE(boot->requests().empty());
}

TEST_F(Firmware, PenPresenceBeforeInitialisationAlsoFlashesABootLoader)
{
    auto boot = plugBoot();
    short product = -1;
    CaptureStdout();
    EXPECT_EQ(IsPenPresent(&product), KORVI_FAILED) << "a boot loader is no pen";
    GetCapturedStdout();
    EXPECT_TRUE(boot->booted());
}

} // namespace
