// libKorviCore.so with the camera pen driver it links, as a host program
// uses them: the simulated camera pen is plugged in and pulled out, its
// buttons pressed and its frames sent, and the host's callbacks hear it.
#include "camera_host.h"
#include "privateguard.h"

#include "pal/devices.h"
#include "pal/system.h"
#include "pensim/camera.h"
#include "sim/busbackend.h"
#include "sim/simcamerapen.h"
#include "sim/usbpen.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>

namespace {

// The pen library of these tests never meets another program's.
const PrivateGuard privateGuard("korvicore-camera-tests");

using namespace camerahost;
using pal::camera::SimCameraPen;

constexpr uint8_t kIdle = 0x42; // both buttons up
constexpr uint8_t kScanDown = 0x43;
constexpr uint8_t kFunctionDown = 0x40;

struct PenText {
    int result = -1;
    std::string text;
};

PenText serial()
{
    char *s = nullptr;
    PenText t{GetPenSerialNumber(&s), s ? s : ""};
    KorviCoreReleaseString(&s);
    return t;
}

PenText version()
{
    char *s = nullptr;
    PenText t{GetPenVersion(&s), s ? s : ""};
    KorviCoreReleaseString(&s);
    return t;
}

class CameraPen : public HostLibrary {
protected:
    void SetUp() override
    {
        HostLibrary::SetUp();
        // The simulated camera pens of the device bus.
        pal::camera::UseBackend(pal::camera::DeviceBusBackend());
    }
    std::shared_ptr<SimCameraPen> plugCamera()
    {
        auto camera = SimCameraPen::create();
        devices_.push_back(camera);
        camera->plug();
        return camera;
    }
    static bool cameraPresent()
    {
        short product = 0;
        return IsPenPresent(&product) == 0 && uint16_t(product) == 0x010C;
    }
    // Sweeps the camera over a code line with the scan button down, and waits
    // for the image.
    static void sweep(SimCameraPen &camera)
    {
        const auto frames = pensim::cameraFrames(pensim::simulate(pensim::scenario("easy", pensim::Style::Camera, 3)));
        ASSERT_GT(frames.size(), 40u);
        setButtons(camera, kScanDown);
        ASSERT_TRUE(Host::instance().waitFor("button 1 2"));
        // The driver starts the scan right after it told of the button.
        pal::Sleep(30ms);
        for (const auto &frame : frames)
            ASSERT_EQ(camera.deliverSample(frame), 0);
        camera.setButtons(kIdle);
        ASSERT_TRUE(Host::instance().waitFor("image", 0, 20000ms))
            << ::testing::PrintToString(Host::instance().lines());
    }
    // Sets the buttons and waits until the driver's poll has read them.
    static void setButtons(SimCameraPen &camera, uint8_t status)
    {
        const auto since = std::chrono::steady_clock::now();
        camera.setButtons(status);
        ASSERT_TRUE(camera.waitButtonRead(since, 6000ms));
    }
};

TEST_F(CameraPen, ArrivalRemovalAndPresenceAskTheCameraPenFirst)
{
    initialise();
    short product = -1;
    EXPECT_EQ(IsPenPresent(&product), 1);
    EXPECT_EQ(product, 0);
    EXPECT_EQ(serial().result, 0);
    EXPECT_EQ(serial().text, "-----");

    // The camera pen's connect comes before its media change, on a thread of the driver.
    auto camera = plugCamera();
    ASSERT_TRUE(Host::instance().waitFor("media"));
    EXPECT_EQ(Host::instance().lines(), (std::vector<std::string>{"connect 0", "media 0"}));
    const auto events = Host::instance().events();
    EXPECT_NE(events[0].thread, pal::CurrentThreadId());
    EXPECT_EQ(events[0].thread, events[1].thread);

    EXPECT_EQ(IsPenPresent(&product), 0);
    EXPECT_EQ(uint16_t(product), 0x010C);
    EXPECT_EQ(serial().result, 0);
    EXPECT_EQ(serial().text, "0123456789AB");
    EXPECT_EQ(version().text, "0102@A3B4C5F");

    // With the USB pen as well, the camera pen still answers.
    Host::instance().clear();
    plugUsbPen();
    ASSERT_TRUE(Host::instance().waitFor("connect"));
    EXPECT_EQ(Host::instance().lines(), (std::vector<std::string>{"media 0", "connect 0"}));
    EXPECT_EQ(IsPenPresent(&product), 0);
    EXPECT_EQ(uint16_t(product), 0x010C);
    EXPECT_EQ(serial().text, "0123456789AB");

    // Without the camera pen, the USB pen answers.
    Host::instance().clear();
    pal::DeviceBus::instance().unplug(camera);
    ASSERT_TRUE(Host::instance().waitFor("media"));
    EXPECT_EQ(Host::instance().lines(), (std::vector<std::string>{"connect 1", "media 1"}));
    EXPECT_EQ(IsPenPresent(&product), 0);
    EXPECT_EQ(uint16_t(product), 0x0103);
    EXPECT_EQ(serial().text, "123456789a");
    EXPECT_EQ(version().text, "2.61");

    // The camera pen's tuning reaches its driver; it refuses an unknown window.
    EXPECT_EQ(KorviNestoScanSettings(5), 1);
    EXPECT_EQ(KorviNestoScanSettings(0), 0);
    EXPECT_EQ(SetKorviUVCDebugParams(0, 0, 0, 0, 0, 0, 0, false), 0);
}

TEST_F(CameraPen, ButtonsAndAScanReachTheHost)
{
    // Plugged in before the start: the driver connects it soon after.
    auto camera = plugCamera();
    initialise();
    ASSERT_TRUE(Host::instance().waitFor("media 0"));
    EXPECT_TRUE(cameraPresent());
    setButtons(*camera, kIdle);
    Host::instance().clear();

    // Function button, then scan button without a scan: pressed 2, released 0.
    setButtons(*camera, kFunctionDown);
    ASSERT_TRUE(Host::instance().waitFor("button 2 2"));
    setButtons(*camera, kIdle);
    ASSERT_TRUE(Host::instance().waitFor("button 2 0"));
    setButtons(*camera, kScanDown);
    ASSERT_TRUE(Host::instance().waitFor("button 1 2"));
    setButtons(*camera, kIdle);
    ASSERT_TRUE(Host::instance().waitFor("button 1 0"));
    EXPECT_EQ(Host::instance().lines(),
              (std::vector<std::string>{"button 2 2", "button 2 0", "button 1 2", "button 1 0"}));
    for (const Event &e : Host::instance().events())
        EXPECT_NE(e.thread, pal::CurrentThreadId()) << e.what;

    // A sweep over a code line: the driver streams it, the image library makes the line.
    Host::instance().clear();
    sweep(*camera);
    ASSERT_FALSE(HasFatalFailure());

    const long start = Host::instance().find("start");
    const long stop = Host::instance().find("stop");
    const long image = Host::instance().find("image");
    ASSERT_GE(start, 0);
    ASSERT_GT(stop, start);
    ASSERT_GT(image, stop);
    const auto events = Host::instance().events();
    EXPECT_EQ(events[size_t(stop)].what, "stop 5") << "the scan context is the scan-start result";
    // The scan comes on the driver's stream thread, in one piece.
    EXPECT_NE(events[size_t(start)].thread, pal::CurrentThreadId());
    EXPECT_EQ(events[size_t(image)].thread, events[size_t(start)].thread);
    int status = -1, width = 0, height = 0, dpi = 0;
    ASSERT_EQ(std::sscanf(events[size_t(image)].what.c_str(), "image %d %dx%d %d", &status, &width, &height, &dpi), 4);
    EXPECT_EQ(status, KORVI_SCAN_OK) << events[size_t(image)].what;
    EXPECT_EQ(dpi, 650);
    EXPECT_GT(width, 400) << "a line of glyphs";
    EXPECT_GT(height, 10);
    EXPECT_EQ(events[size_t(image)].what.find("empty"), std::string::npos);
    ASSERT_TRUE(Host::instance().waitFor("button 1 0", size_t(start)));
}

// The recording of the camera pen's last scan, from the pen-data callback.
std::vector<uint8_t> g_recorded;

void onPenData(PenDataHandle handle)
{
    int size = 0;
    PenDataBufferSize(handle, &size);
    std::vector<uint8_t> data(size_t(std::max(size, 0)));
    if (size > 0)
        WritePenDataToBuffer(handle, data.data(), size);
    DestroyPenData(&handle);
    g_recorded = std::move(data);
    Host::instance().add("pendata " + std::to_string(size));
}

TEST_F(CameraPen, AScanIsRecordedForThePenDataCallbackBeforeItsImageAndBuildsAgainFromIt)
{
    auto camera = plugCamera();
    initialise();
    ASSERT_EQ(SetPenDataCallbackFunc(onPenData), 0);
    ASSERT_TRUE(Host::instance().waitFor("media 0"));
    setButtons(*camera, kIdle);
    Host::instance().clear();
    sweep(*camera);
    ASSERT_FALSE(HasFatalFailure());
    const long recorded = Host::instance().find("pendata");
    const long image = Host::instance().find("image");
    ASSERT_GE(recorded, 0) << ::testing::PrintToString(Host::instance().lines());
    EXPECT_LT(recorded, image) << "the recording comes first";
    const auto events = Host::instance().events();
    EXPECT_EQ(events[size_t(recorded)].thread, events[size_t(image)].thread) << "both on the stream thread";
    const std::string first = events[size_t(image)].what;

    // Fed again on this thread, the recording gives the very scan.
    PenDataHandle handle = nullptr;
    ASSERT_EQ(CreatePenData(&handle, g_recorded.data(), int(g_recorded.size())), 0);
    const size_t before = Host::instance().size();
    EXPECT_EQ(ResendPenDataToImageLib(handle), 0);
    DestroyPenData(&handle);
    const long again = Host::instance().find("image", before);
    ASSERT_GE(again, 0);
    EXPECT_EQ(Host::instance().events()[size_t(again)].what, first);
    EXPECT_EQ(Host::instance().events()[size_t(again)].thread, pal::CurrentThreadId());
    EXPECT_EQ(Host::instance().find("pendata", before), -1) << "a re-sent scan is not recorded again";
    SetPenDataCallbackFunc(nullptr);
}

TEST_F(CameraPen, NothingReachesTheHostAfterUninitialisation)
{
    auto camera = plugCamera();
    initialise();
    ASSERT_TRUE(Host::instance().waitFor("media 0"));
    setButtons(*camera, kIdle);
    Host::instance().clear();
    ASSERT_EQ(UnInitializeKorviCore(), 0);
    EXPECT_TRUE(Host::instance().lines().empty()) << ::testing::PrintToString(Host::instance().lines());

    // The driver is stopped with the library: presence falls back to a USB
    // pen looked for on the spot, and nothing of the camera pen is heard.
    short product = -1;
    EXPECT_EQ(IsPenPresent(&product), 1);
    camera->setButtons(kFunctionDown);
    pal::PumpFor(300ms);
    camera->setButtons(kIdle);
    pal::DeviceBus::instance().unplug(camera);
    plugCamera();
    pal::PumpFor(1500ms);
    EXPECT_TRUE(Host::instance().lines().empty()) << ::testing::PrintToString(Host::instance().lines());
}

} // namespace
