// A test bed of USB video-class cameras under umockdev, for the Video4Linux
// backend: the sysfs tree of each camera (USB device with its vendor,
// product and descriptors, its VideoControl interface, a capture node and a
// metadata node), the /dev nodes, uevents for arrival and removal, and an
// ioctl handler per node that answers the Video4Linux requests and the
// extension-unit control queries the way the video-class driver passes them
// on: the camera pen behind it is a simulated camera pen (its registers,
// EEPROM and buttons), and its frames are the ones a test plays.
//
// The handlers run on umockdev's own thread; every call of a camera is safe
// from any thread. Cameras live as long as the test bed: an unplugged camera
// answers every request on its nodes with ENODEV, and a camera plugged again
// gets new nodes (as the kernel may give it).
//
// A program that uses the test bed runs under umockdev's preload library:
// the test bed's main (uvctestbed_main.cpp) starts the test program under
// it, and environment() gives a child program what it needs for the same.
#pragma once

#include "sim/simcamerapen.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct _UMockdevTestbed;

namespace uvctest {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

struct CameraSpec {
    uint16_t vendor = 0x0A93;
    uint16_t product = 0x010C;
    std::string name = "Camera pen";
    // The extension unit in the descriptors: its id and GUID (the pen's
    // property set); none at all without it.
    bool extensionUnit = true;
    uint8_t unitId = 4;
    pal::Guid unitGuid = pal::camera::kPenPropertySet;
    // Another extension unit before the pen's (a camera of another make).
    bool otherExtensionUnit = false;
    bool descriptors = true;          // the sysfs descriptors file is there
    bool metadataNode = true;         // a metadata node beside the capture node
    bool capabilitiesProperty = true; // udev has noted the nodes' capabilities
    // The sizes of motion-JPEG frames the camera offers, in its order.
    std::vector<std::pair<int, int>> mjpegSizes = {{640, 480}, {320, 240}};
};

// One request as the camera's capture node saw it.
struct Call {
    unsigned long request;
    int error; // 0 answered, else the errno of the answer
};

struct Frame {
    Bytes bytes;
    uint32_t flags = 0;     // V4L2_BUF_FLAG_ERROR to mark a broken transfer
    int64_t bytesused = -1; // what the camera claims (-1: the frame's size)
};

class Camera {
public:
    const CameraSpec &spec() const { return spec_; }
    pal::camera::SimCameraPen &pen() { return *pen_; }
    std::string captureNode() const { return captureNode_; }
    std::string usbSysPath() const { return usbPath_; }
    std::string captureSysPath() const { return capturePath_; }

    // Answers the next count requests of this code (after `after` of them)
    // with err; a dequeue counts only when there is a frame to take.
    void failNext(unsigned long request, int err, int count = 1, int after = 0);
    std::vector<Call> calls() const;
    size_t callCount(unsigned long request) const;
    // Opens of the capture node, and of the metadata node, so far.
    int opens() const;
    int metadataOpens() const;

    // The format and rate the driver asked for last, and whether it streams.
    struct StreamState {
        uint32_t pixelFormat = 0;
        int width = 0, height = 0;
        uint32_t frameNumerator = 0, frameDenominator = 0;
        uint32_t memory = 0; // of the buffers asked for
        int buffersQueued = 0;
        bool streaming = false;
    };
    StreamState streamState() const;

    // Frames the camera sends, one a frame period (or as fast as the driver
    // takes them); each buffer dequeued takes the next frame that is due.
    void play(std::vector<Frame> frames, bool realPace = true);
    void play(const std::vector<Bytes> &frames, bool realPace = true);
    // Frames played but not dequeued yet.
    size_t framesPending() const;
    bool waitFramesTaken(std::chrono::milliseconds timeout = 60000ms) const;
    // The timestamp the camera gave frame k of the plays (microseconds).
    static int64_t timestampOf(int k) { return 1000000 + int64_t(k) * 8333; }

    // Holds the scan button down until the driver has read it and begun the
    // scan (scanBegun, when given; else a short while), then plays the
    // frames and lets it go once they have been taken and the driver has
    // seen that too; false when the driver does not read the buttons.
    bool sweep(const std::vector<Bytes> &frames, const std::function<bool()> &scanBegun = {},
               std::chrono::milliseconds timeout = 60000ms);

    bool plugged() const;

private:
    friend class TestBed;
    struct Node;
    Camera(CameraSpec spec, std::shared_ptr<pal::camera::SimCameraPen> pen);
    bool handle(void *client, bool metadata);
    void connected(bool metadata);

    const CameraSpec spec_;
    std::shared_ptr<pal::camera::SimCameraPen> pen_;
    std::string usbPath_, interfacePath_, capturePath_, metadataPath_;
    std::string captureNode_, metadataNode_;

    mutable std::mutex mutex_;
    bool plugged_ = true;
    std::vector<Call> calls_;
    struct Fault {
        int err, count, after;
    };
    std::map<unsigned long, Fault> faults_;
    int opens_ = 0, metadataOpens_ = 0;
    StreamState stream_;
    std::map<uint32_t, std::pair<unsigned long, uint32_t>> buffers_; // index: user pointer, length
    std::vector<uint32_t> queued_;
    std::vector<Frame> frames_;
    std::vector<std::chrono::steady_clock::time_point> due_;
    size_t nextFrame_ = 0;
    int sequence_ = 0;
    uint32_t sizeImage_ = 0;
};

class TestBed {
public:
    TestBed();
    ~TestBed();
    TestBed(const TestBed &) = delete;
    TestBed &operator=(const TestBed &) = delete;

    // Plugs a camera in (its arrival is announced); the simulated pen plays
    // the pen's side (a new one with its defaults when none is given).
    std::shared_ptr<Camera> plug(CameraSpec spec = {}, std::shared_ptr<pal::camera::SimCameraPen> pen = nullptr);
    // Pulls it out: its nodes fail with ENODEV, then its removal is announced.
    void unplug(Camera &camera);

    std::string root() const;
    // What a child program needs to see the test bed.
    std::map<std::string, std::string> environment() const;

private:
    _UMockdevTestbed *bed_;
    std::vector<std::shared_ptr<Camera>> cameras_;
    std::vector<void *> handlers_;
    int nextNode_ = 0;
    int nextPort_ = 1;
};

// The camera's USB descriptors: device, configuration, the VideoControl
// interface with camera terminal, processing unit, extension unit(s) and
// output terminal, and the VideoStreaming interface.
Bytes Descriptors(const CameraSpec &spec);

// Whether this program runs under umockdev's preload library.
bool UnderTestBed();
// The variables that put a program under the preload library.
std::map<std::string, std::string> PreloadEnvironment();

} // namespace uvctest
