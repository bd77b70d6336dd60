// A pen pulled out in the middle of a scan, through libKorviCore.so as a host
// uses it, for the USB pen and for the camera pen with its real driver: the
// host hears the scan end without an image (status KORVI_SCAN_ABORT, no
// pixels) before the pen's removal, nothing of the cut-off scan comes later,
// and the next scan of a pen plugged in again is the same as on a fresh pen.
#include "camera/capture.h"
#include "camera_host.h"

#include "pal/devices.h"
#include "pensim/camera.h"
#include "penstream.h"
#include "sim/busbackend.h"
#include "sim/simcamerapen.h"
#include "sim/usbpen.h"

#include <gtest/gtest.h>

namespace {

using namespace camerahost;
using pal::camera::SimCameraPen;
using pal::sim::UsbPen;

constexpr uint8_t kIdle = 0x42; // both camera buttons up
constexpr uint8_t kScanDown = 0x43;

// The scan's course as the host hears it: starts, stops, images, the pen's
// connection; buttons left out.
std::vector<std::string> course()
{
    std::vector<std::string> out;
    for (const std::string &line : Host::instance().lines())
        if (line.rfind("button", 0) != 0)
            out.push_back(line);
    return out;
}

bool isAbortImage(const std::string &line)
{
    return line.rfind("image 7 0x0 ", 0) == 0 && line.size() > 6 && line.substr(line.size() - 6) == " empty";
}

// Where the pen is pulled out, as the number of the scan's messages it sent.
struct Cut {
    const char *name;
    size_t messages;
};

class InterruptedScan : public HostLibrary {
protected:
    void SetUp() override
    {
        HostLibrary::SetUp();
        // The simulated camera pens of the device bus.
        pal::camera::UseBackend(pal::camera::DeviceBusBackend());
    }
    // Plays messages [0, count) of the scan and waits until the pen library has read them.
    static void play(UsbPen &pen, const std::vector<uint8_t> &dat, size_t count)
    {
        const penstream::Walk walk = penstream::walk(dat);
        ASSERT_TRUE(walk.ok);
        const size_t end = count < walk.messages.size() ? walk.messages[count].offset : dat.size();
        ASSERT_TRUE(pen.play(std::span(dat.data(), end), UsbPen::Pace::Fast));
        ASSERT_TRUE(pen.waitDelivered(pal::Millis(10000)));
    }
    // The cuts of a recorded scan: after its start, halfway through its
    // frames, after its last frame (everything but the scan stop).
    static std::vector<Cut> cuts(const std::vector<uint8_t> &dat)
    {
        const penstream::Walk walk = penstream::walk(dat);
        size_t first = 0, last = 0, stop = 0;
        for (size_t i = 0; i < walk.messages.size(); ++i) {
            if (walk.messages[i].id == 0x2000) {
                first = first ? first : i;
                last = i;
            }
            if (walk.messages[i].id == 0x2002)
                stop = i;
        }
        return {{"before the first frame", first},
                {"between frames", (first + last) / 2},
                {"after the last frame, before the stop", stop}};
    }
    // The camera pen's scan button, once the driver has read it.
    static void setButtons(SimCameraPen &camera, uint8_t status)
    {
        const auto since = std::chrono::steady_clock::now();
        camera.setButtons(status);
        ASSERT_TRUE(camera.waitButtonRead(since, 6000ms));
    }
    std::shared_ptr<SimCameraPen> plugCamera()
    {
        auto camera = SimCameraPen::create();
        devices_.push_back(camera);
        camera->plug();
        EXPECT_TRUE(Host::instance().waitFor("media 0"));
        setButtons(*camera, kIdle);
        return camera;
    }
    // Holds the scan button, sends frames [0, count) and lets it go again
    // when asked; the driver starts the scan right after it saw the button.
    static void sweep(SimCameraPen &camera, const std::vector<std::vector<uint8_t>> &frames, size_t count, bool release)
    {
        setButtons(camera, kScanDown);
        pal::Sleep(30ms);
        for (size_t k = 0; k < count; ++k)
            ASSERT_EQ(camera.deliverSample(frames[k]), 0);
        if (release)
            camera.setButtons(kIdle);
    }
};

TEST_F(InterruptedScan, AUsbPenPulledOutMidScanDeliversNothingOfIt)
{
    const pensim::Scan scan = pensim::simulate(pensim::scenario("easy", pensim::Style::Usb650, 3));
    initialise();
    auto pen = plugUsbPen();
    ASSERT_TRUE(Host::instance().waitFor("connect 0"));

    // The whole scan on a fresh pen: the image every later scan must equal.
    Host::instance().clear();
    play(*pen, scan.dat, SIZE_MAX);
    ASSERT_TRUE(Host::instance().waitFor("image", 0, 20000ms));
    const std::vector<std::string> whole = course();
    ASSERT_EQ(whole.size(), 3u) << ::testing::PrintToString(whole);
    ASSERT_EQ(whole[2].rfind("image 0 ", 0), 0u) << whole[2];

    for (const Cut &cut : cuts(scan.dat)) {
        SCOPED_TRACE(cut.name);
        Host::instance().clear();
        play(*pen, scan.dat, cut.messages);
        ASSERT_TRUE(Host::instance().waitFor("start"));
        pal::DeviceBus::instance().unplug(pen);
        ASSERT_TRUE(Host::instance().waitFor("connect 1"));
        std::vector<std::string> heard = course();
        ASSERT_EQ(heard.size(), 5u) << ::testing::PrintToString(heard);
        EXPECT_EQ(heard[1], "stop 5");
        EXPECT_TRUE(isAbortImage(heard[2])) << heard[2];
        EXPECT_EQ(heard[3], "media 1");
        EXPECT_EQ(heard[4], "connect 1");

        Host::instance().clear();
        pen = plugUsbPen();
        ASSERT_TRUE(Host::instance().waitFor("connect 0"));
        Host::instance().clear();
        play(*pen, scan.dat, SIZE_MAX);
        ASSERT_TRUE(Host::instance().waitFor("image", 0, 20000ms));
        pal::PumpFor(100ms);
        EXPECT_EQ(course(), whole);
    }
}

TEST_F(InterruptedScan, ACameraPenPulledOutMidScanDeliversNothingOfIt)
{
    const auto frames = pensim::cameraFrames(pensim::simulate(pensim::scenario("easy", pensim::Style::Camera, 3)));
    ASSERT_GT(frames.size(), 60u);
    initialise();
    auto camera = plugCamera();

    Host::instance().clear();
    sweep(*camera, frames, frames.size(), true);
    ASSERT_TRUE(Host::instance().waitFor("image", 0, 20000ms));
    const std::vector<std::string> whole = course();
    ASSERT_EQ(whole.size(), 3u) << ::testing::PrintToString(whole);
    ASSERT_EQ(whole[2].rfind("image 0 ", 0), 0u) << whole[2];

    // The driver sends nothing of the first 15 frames: a cut before the 16th
    // leaves the scan library without a scan.
    const std::vector<Cut> cutsOfTheSweep = {
        {"before the first frame", 0}, {"between frames", frames.size() / 2}, {"after the last frame", frames.size()}};
    for (const Cut &cut : cutsOfTheSweep) {
        SCOPED_TRACE(cut.name);
        Host::instance().clear();
        sweep(*camera, frames, cut.messages, false);
        if (cut.messages > 15) {
            ASSERT_TRUE(Host::instance().waitFor("start", 0, 10000ms));
        }
        pal::DeviceBus::instance().unplug(camera);
        ASSERT_TRUE(Host::instance().waitFor("media 1"));
        std::vector<std::string> heard = course();
        if (cut.messages > 15) {
            ASSERT_EQ(heard.size(), 5u) << ::testing::PrintToString(heard);
            EXPECT_EQ(heard[0], "start");
            EXPECT_EQ(heard[1], "stop 5");
            EXPECT_TRUE(isAbortImage(heard[2])) << heard[2];
            EXPECT_EQ(heard[3], "connect 1");
            EXPECT_EQ(heard[4], "media 1");
        } else {
            EXPECT_EQ(heard, (std::vector<std::string>{"connect 1", "media 1"}));
        }

        Host::instance().clear();
        camera = plugCamera();
        Host::instance().clear();
        sweep(*camera, frames, frames.size(), true);
        ASSERT_TRUE(Host::instance().waitFor("image", 0, 20000ms));
        pal::PumpFor(100ms);
        EXPECT_EQ(course(), whole);
    }
}

} // namespace
