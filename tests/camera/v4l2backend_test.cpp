// The Video4Linux backend of the capture stand-in under a umockdev test bed:
// discovery through udev, the extension unit found in the USB descriptors and
// reached by control queries, motion-JPEG streaming into user-pointer
// buffers, failing requests, unplugging, and arrival and removal notices.
#include "casename.h"
#include "uvctestbed.h"

#include "camera/capture.h"
#include "pal/messages.h"
#include "pal/sync.h"
#include "sim/simcamerapen.h"

#include <gtest/gtest.h>

#include <linux/uvcvideo.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>

namespace {

using namespace uvctest;
using namespace pal::camera;

// Expected strings in the tests are written in capitals, so names go through here first and hex
// digits compare equal in either case. The cast to unsigned char matters because toupper is
// undefined for a negative char.
std::string upper(std::string s)
{
    for (char &c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A renderer that takes motion-JPEG frames and keeps what it is handed.
class Recorder : public VideoRendererBase {
public:
    struct Sample {
        // A copy of the frame's bytes, so a test can still compare them after the render call has
        // returned.
        Bytes bytes;
        int64_t timestamp;
    };
    // Zero accepts the type and 1 refuses it; a null type is refused too.
    int CheckMediaType(const MediaType *type) override { return type && type->subtype == Subtype::Mjpg ? 0 : 1; }
    int SetMediaType(const MediaType *) override { return 0; }
    // The sample is stored before onSample runs, so a callback that stops the stream still leaves
    // its own frame counted. The inner scope gives up the mutex first; with it held, a callback
    // that called samples() or waitCount() would lock the same mutex twice.
    int DoRenderSample(const MediaSample *sample) override
    {
        {
            std::lock_guard lock(mutex_);
            samples_.push_back({Bytes(sample->data, sample->data + sample->size), sample->timestampUs});
        }
        cv_.notify_all();
        if (onSample)
            onSample();
        return 0;
    }
    // Returns a copy taken under the lock, so the caller can walk it while further frames arrive.
    std::vector<Sample> samples() const
    {
        std::lock_guard lock(mutex_);
        return samples_;
    }
    // Waits for at least n samples and gives false on timeout. It can't show that no more will
    // come: tests that need an exact number sleep briefly afterwards and then compare
    // samples().size().
    bool waitCount(size_t n, std::chrono::milliseconds timeout = 10000ms) const
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return samples_.size() >= n; });
    }
    // Runs on the thread that delivers the sample, outside the mutex. The pointer itself has no
    // lock, so set or clear it only while no stream delivers to this recorder.
    std::function<void()> onSample;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    std::vector<Sample> samples_;
};

// Frames of distinct contents, one a size.
std::vector<Bytes> Frames(int count, size_t first = 600)
{
    std::vector<Bytes> out;
    for (int k = 0; k < count; ++k) {
        // Each frame is 7 bytes longer than the one before: 600, 607, 614 and so on. A frame cut
        // short or delivered in another's place therefore differs in length as well as in content.
        Bytes b(first + size_t(k) * 7);
        // The frame number shifts the whole pattern: frame 0 begins 0, 31, 62 and frame 1 begins
        // 1, 32, 63, wrapping at 256. The contents depend only on k and the length, so Frames(3)
        // equals the first three of Frames(40).
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = uint8_t(i * 31 + size_t(k));
        out.push_back(std::move(b));
    }
    return out;
}

// The format that the streaming tests ask for, and the one a default camera must offer first.
const MediaType kMjpg{FormatType::VideoInfo, Subtype::Mjpg, 320, 240};

class V4l2Backend : public ::testing::Test {
protected:
    // Selected before a test body plugs or lists anything. TearDown runs before the fixture's
    // members are destroyed, so the test bed still stands when the backend is taken away again.
    void SetUp() override { UseBackend(Video4LinuxBackend()); }
    void TearDown() override { UseBackend(nullptr); }

    // The listed device of the camera.
    std::optional<VideoInputDevice> listed(const Camera &camera)
    {
        // Failed enumeration and a camera that isn't in the list both end as nullopt, so callers
        // can't tell the two apart.
        const auto devices = EnumerateVideoInputs();
        if (!devices)
            return std::nullopt;
        // Matched by device path, not by display name, since two cameras with the same USB
        // identity would have names that are hard to tell apart.
        for (const VideoInputDevice &d : *devices)
            if (d.location == camera.captureSysPath())
                return d;
        return std::nullopt;
    }
    std::shared_ptr<CaptureFilter> bind(const Camera &camera)
    {
        // Null when the camera isn't listed, so a test's ASSERT_TRUE(filter) covers discovery as
        // well as binding.
        const auto device = listed(camera);
        return device ? BindToFilter(*device) : nullptr;
    }
    // A camera plugged, bound and streaming into a recorder.
    struct Streaming {
        // Tests unpack this as [camera, filter, recorder], which goes by declaration order; moving
        // a member changes what those names mean. Members are destroyed in reverse, so the
        // filter's reference goes before the camera's.
        std::shared_ptr<Camera> camera;
        std::shared_ptr<CaptureFilter> filter;
        std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
        explicit operator bool() const { return filter != nullptr; }
    };
    Streaming stream()
    {
        Streaming s{bed_.plug(), nullptr};
        // The filter is stored only once streaming has started. If binding or starting fails,
        // s.filter stays null and the struct converts to false, while camera and recorder are set
        // all the same.
        auto filter = bind(*s.camera);
        if (filter && filter->StartStreaming(kMjpg, s.recorder))
            s.filter = std::move(filter);
        return s;
    }

    TestBed bed_;
};

TEST_F(V4l2Backend, CaptureNodesAreListedByTheirUsbIdentity)
{
    // The order of plugging is the order expected in the list below: pen, foreign camera, second
    // identity.
    auto pen = bed_.plug();
    CameraSpec foreignSpec;
    foreignSpec.vendor = 0x046D;
    foreignSpec.product = 0x0825;
    foreignSpec.name = "Webcam";
    auto foreign = bed_.plug(foreignSpec);
    CameraSpec secondSpec;
    secondSpec.vendor = 0x05A9;
    secondSpec.product = 0x7740;
    auto second = bed_.plug(secondSpec);

    const auto devices = EnumerateVideoInputs();
    ASSERT_TRUE(devices);
    // The capture nodes only, in udev's order; every name carries its USB identity.
    ASSERT_EQ(devices->size(), 3u);
    std::vector<std::string> names;
    for (const VideoInputDevice &d : *devices)
        names.push_back(upper(d.displayName));
    EXPECT_NE(names[0].find("VID_0A93&PID_010C&MI_00"), std::string::npos) << names[0];
    EXPECT_NE(names[1].find("VID_046D&PID_0825&MI_00"), std::string::npos) << names[1];
    EXPECT_NE(names[2].find("VID_05A9&PID_7740&MI_00"), std::string::npos) << names[2];
    for (const std::string &n : names) {
        // rfind with position 0 tests for a prefix. Without the C++ escapes the name must begin
        // @DEVICE:PNP:\\?\USB# after conversion to capitals.
        EXPECT_EQ(n.rfind("@DEVICE:PNP:\\\\?\\USB#", 0), 0u) << n;
        EXPECT_NE(n.find(upper(kVideoInputCategory.toString())), std::string::npos) << n;
    }
    // udev told which nodes capture: no node was opened to find out.
    for (const auto &camera : {pen, foreign, second}) {
        EXPECT_EQ(camera->opens(), 0);
        EXPECT_EQ(camera->metadataOpens(), 0);
    }
}

TEST_F(V4l2Backend, WithoutUdevsWordTheNodesThemselvesAreAsked)
{
    CameraSpec spec;
    spec.capabilitiesProperty = false;
    auto pen = bed_.plug(spec);
    const auto devices = EnumerateVideoInputs();
    ASSERT_TRUE(devices);
    ASSERT_EQ(devices->size(), 1u) << "the metadata node is left out";
    EXPECT_NE(upper(devices->front().displayName).find("VID_0A93&PID_010C"), std::string::npos);
    // One open for each node is the price of asking them directly; with the udev property present
    // the same counts are 0.
    EXPECT_EQ(pen->opens(), 1);
    EXPECT_EQ(pen->metadataOpens(), 1);
}

TEST_F(V4l2Backend, TopologyIsTheVideoControlUnitsOfTheDescriptors)
{
    struct Case {
        const char *name;
        CameraSpec spec;
        // nullopt stands for a topology that can't be told, which is different from an empty list
        // of nodes.
        std::optional<std::vector<pal::Guid>> topology;
    };
    CameraSpec plain, twoUnits, noUnit, noDescriptors;
    twoUnits.otherExtensionUnit = true;
    noUnit.extensionUnit = false;
    noDescriptors.descriptors = false;
    const std::vector<Case> cases = {
        {"the pen", plain,
         std::vector{kNodeTypeCameraTerminal, kNodeTypeVideoProcessing, kNodeTypeDevSpecific, kNodeTypeOther}},
        {"another unit first", twoUnits,
         std::vector{kNodeTypeCameraTerminal, kNodeTypeVideoProcessing, kNodeTypeDevSpecific, kNodeTypeDevSpecific,
                     kNodeTypeOther}},
        {"no extension unit", noUnit, std::vector{kNodeTypeCameraTerminal, kNodeTypeVideoProcessing, kNodeTypeOther}},
        {"no descriptors", noDescriptors, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto camera = bed_.plug(c.spec);
        auto filter = bind(*camera);
        ASSERT_TRUE(filter);
        EXPECT_EQ(filter->TopologyNodeTypes(), c.topology);
        // The filter is let go before its camera is unplugged, so each case starts with no camera
        // left from the one before.
        filter.reset();
        bed_.unplug(*camera);
    }
}

TEST_F(V4l2Backend, NodePropertiesAreControlQueriesOfThePensUnit)
{
    CameraSpec spec;
    spec.otherExtensionUnit = true; // node 2 is another maker's unit, node 3 the pen's
    auto camera = bed_.plug(spec);
    auto filter = bind(*camera);
    ASSERT_TRUE(filter);
    auto request = [&](uint32_t node, bool set, uint8_t *data, const pal::Guid &guid = kPenPropertySet) {
        KsNodeProperty p{guid, kPenPropertyId, kKsPropertyTopology | (set ? kKsPropertySet : kKsPropertyGet), node, 0};
        // Preset to 99 so that a filter which leaves the count untouched is noticed. A successful
        // get must report all 64 bytes; a set or a refused request must report 0.
        uint32_t returned = 99;
        const bool ok = filter->KsProperty(p, data, 64, &returned);
        EXPECT_EQ(returned, ok && !set ? 64u : 0u);
        return ok;
    };
    // A register write reaches the pen; a read is a select and a get, answered in byte 3.
    uint8_t write[64] = {1, 0x10, 0, 0xF7};
    // Bytes 0 and 1 name the register (1, 0x10) and byte 3 carries the value, so reg(1, 0x10) must
    // then read 0xF7.
    ASSERT_TRUE(request(3, true, write));
    EXPECT_EQ(camera->pen().reg(1, 0x10), 0xF7);
    camera->pen().setButtons(0x43);
    uint8_t select[64] = {0x80, 0x22};
    ASSERT_TRUE(request(3, true, select));
    uint8_t reply[64] = {};
    ASSERT_TRUE(request(3, false, reply));
    EXPECT_EQ(reply[3], 0x43);
    // One write, one select and one get make three queries; the refusals below are measured
    // against this number.
    EXPECT_EQ(camera->callCount(UVCIOC_CTRL_QUERY), 3u);

    // Another node, another property set, or no node: refused before the camera is asked.
    uint8_t data[64] = {};
    // Nodes count from 0 in topology order. Here that is camera terminal 0, processing 1, the
    // other extension unit 2, the pen's 3 and the output terminal 4, so 9 lies past the end.
    EXPECT_FALSE(request(2, true, data));
    EXPECT_FALSE(request(0, true, data));
    EXPECT_FALSE(request(9, true, data));
    EXPECT_FALSE(request(3, true, data, kVideoInputCategory));
    EXPECT_EQ(camera->callCount(UVCIOC_CTRL_QUERY), 3u);

    // A query the camera refuses fails.
    for (int err : {EIO, EPIPE, ENODEV, EBUSY, EINVAL}) {
        // Set anew for each error, and used up by the single get that follows. The final get
        // succeeds, which shows that not even ENODEV makes the filter give up on the unit for
        // good.
        SCOPED_TRACE(err);
        camera->failNext(UVCIOC_CTRL_QUERY, err);
        EXPECT_FALSE(request(3, false, data));
    }
    EXPECT_TRUE(request(3, false, data));
}

TEST_F(V4l2Backend, StreamsMotionJpegAtTheSizeAndRateOfThePen)
{
    auto camera = bed_.plug();
    auto filter = bind(*camera);
    ASSERT_TRUE(filter);
    // The camera lists 640 x 480 first; the pen's size comes first all the same.
    const std::vector<MediaType> types = filter->MediaTypes();
    ASSERT_GE(types.size(), 3u);
    EXPECT_EQ(types[0], kMjpg);
    EXPECT_EQ(types[1], (MediaType{FormatType::VideoInfo, Subtype::Mjpg, 640, 480}));
    EXPECT_EQ(types[2], (MediaType{FormatType::VideoInfo, Subtype::Yuy2, 320, 240}));

    auto recorder = std::make_shared<Recorder>();
    ASSERT_TRUE(filter->StartStreaming(kMjpg, recorder));
    const Camera::StreamState state = camera->streamState();
    EXPECT_EQ(state.pixelFormat, uint32_t(V4L2_PIX_FMT_MJPEG));
    EXPECT_EQ(state.width, 320);
    EXPECT_EQ(state.height, 240);
    // The interval is a fraction of a second: 1/120 is 120 frames a second.
    EXPECT_EQ(state.frameNumerator, 1u);
    EXPECT_EQ(state.frameDenominator, 120u);
    EXPECT_EQ(state.memory, uint32_t(V4L2_MEMORY_USERPTR));
    // All four buffers are already queued when the start returns, before a frame is played.
    EXPECT_EQ(state.buffersQueued, 4);
    EXPECT_TRUE(state.streaming);

    // Every frame, whole, in order, with the camera's timestamp; the buffers go round.
    const auto frames = Frames(40);
    // Forty frames through four buffers: a backend that failed to queue its buffers again would
    // stall after the fourth.
    camera->play(frames);
    ASSERT_TRUE(recorder->waitCount(frames.size()));
    const auto samples = recorder->samples();
    ASSERT_EQ(samples.size(), frames.size());
    for (size_t k = 0; k < frames.size(); ++k) {
        EXPECT_EQ(samples[k].bytes, frames[k]) << k;
        EXPECT_EQ(samples[k].timestamp, Camera::timestampOf(int(k))) << k;
    }
    // Polled, because the recorder can have the last frame a moment before its buffer is queued
    // again.
    EXPECT_TRUE(pal::PumpUntil([&] { return camera->streamState().buffersQueued == 4; }, pal::Millis(2000)));

    filter->StopStreaming();
    EXPECT_FALSE(camera->streamState().streaming);
    EXPECT_EQ(camera->callCount(VIDIOC_STREAMOFF), 1u);
    // Streams again after a stop, as a graph that is stopped and run.
    ASSERT_TRUE(filter->StartStreaming(kMjpg, recorder));
    // The recorder keeps its earlier samples, so the wait is for 40 + 3 = 43.
    camera->play(Frames(3));
    EXPECT_TRUE(recorder->waitCount(frames.size() + 3));
    filter->StopStreaming();
}

TEST_F(V4l2Backend, BrokenTransfersAreLeftOut)
{
    auto [camera, filter, recorder] = stream();
    ASSERT_TRUE(filter);
    // Five entries are played from four contents: a whole one, one flagged as an error, one whose
    // third value is 0, one whose third value is 2^30, and a whole one. good[3] comes both broken
    // and whole, so the count of exactly two matters as much as the contents.
    const auto good = Frames(4);
    std::vector<Frame> frames = {
        {good[0]}, {good[1], V4L2_BUF_FLAG_ERROR}, {good[2], 0, 0}, {good[3], 0, int64_t(1) << 30}, {good[3]}};
    camera->play(std::move(frames));
    // Waiting until the camera's frames are taken makes sure the broken ones were really handled;
    // the sleep then gives a wrongly passed sample time to show up.
    ASSERT_TRUE(camera->waitFramesTaken());
    ASSERT_TRUE(recorder->waitCount(2));
    pal::Sleep(pal::Millis(50));
    const auto samples = recorder->samples();
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].bytes, good[0]);
    EXPECT_EQ(samples[1].bytes, good[3]);
    filter->StopStreaming();
}

struct StartFailure {
    const char *name;
    // The ioctl whose next call fails, with err as its errno.
    unsigned long request;
    int err;
    bool streams; // a start that goes on all the same
};

// Found by GoogleTest through the type's namespace, so a failing case is reported by name and not
// as raw bytes.
void PrintTo(const StartFailure &f, std::ostream *os)
{
    *os << f.name;
}

// V4l2Backend is a plain fixture, so the parameter comes in through WithParamInterface.
class V4l2StartFailures : public V4l2Backend, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(V4l2StartFailures, RefuseTheStartOrGoOn)
{
    const StartFailure &c = GetParam();
    auto camera = bed_.plug();
    auto filter = bind(*camera);
    ASSERT_TRUE(filter);
    // Armed after binding, so that only a request made by the start can use the failure up.
    camera->failNext(c.request, c.err);
    auto recorder = std::make_shared<Recorder>();
    EXPECT_EQ(filter->StartStreaming(kMjpg, recorder), c.streams);
    EXPECT_EQ(camera->streamState().streaming, c.streams);
    // A start that goes on must also deliver frames, not just report success.
    if (c.streams) {
        camera->play(Frames(2));
        EXPECT_TRUE(recorder->waitCount(2));
    } else if (camera->callCount(VIDIOC_REQBUFS) > 0 && c.request != VIDIOC_REQBUFS) {
        // Buffers that were given are taken back.
        EXPECT_EQ(camera->streamState().buffersQueued, 0);
    }
    // Also called after a refused start, where there is no stream to end; it must return and leave
    // the filter able to start again.
    filter->StopStreaming();
    // The failure was one request's: the next start streams.
    ASSERT_TRUE(filter->StartStreaming(kMjpg, recorder));
    filter->StopStreaming();
}

// The errno can decide as much as the request: a refused frame rate (EINVAL) is tolerated, while
// the same request answered with ENODEV means the camera is gone and ends the start.
INSTANTIATE_TEST_SUITE_P(Requests, V4l2StartFailures,
                         ::testing::Values(StartFailure{"FormatBusy", VIDIOC_S_FMT, EBUSY, false},
                                           StartFailure{"FormatInvalid", VIDIOC_S_FMT, EINVAL, false},
                                           StartFailure{"FormatGone", VIDIOC_S_FMT, ENODEV, false},
                                           StartFailure{"RateRefused", VIDIOC_S_PARM, EINVAL, true},
                                           StartFailure{"RateGone", VIDIOC_S_PARM, ENODEV, false},
                                           StartFailure{"BuffersInvalid", VIDIOC_REQBUFS, EINVAL, false},
                                           StartFailure{"BuffersBusy", VIDIOC_REQBUFS, EBUSY, false},
                                           StartFailure{"QueueInvalid", VIDIOC_QBUF, EINVAL, false},
                                           StartFailure{"StreamBusy", VIDIOC_STREAMON, EBUSY, false},
                                           StartFailure{"StreamGone", VIDIOC_STREAMON, ENODEV, false}),
                         casename::byName);

TEST_F(V4l2Backend, OtherSizeFromTheNodeIsRefused)
{
    CameraSpec spec;
    spec.mjpegSizes = {{640, 480}}; // the camera makes what it has of a 320 x 240 request
    auto camera = bed_.plug(spec);
    auto filter = bind(*camera);
    ASSERT_TRUE(filter);
    // Without 320 x 240 in the camera's list, 640 x 480 moves up to first place.
    EXPECT_EQ(filter->MediaTypes().front(), (MediaType{FormatType::VideoInfo, Subtype::Mjpg, 640, 480}));
    EXPECT_FALSE(filter->StartStreaming(kMjpg, std::make_shared<Recorder>()));
    EXPECT_FALSE(camera->streamState().streaming);
}

TEST_F(V4l2Backend, FailedDequeueOrRequeueEndsTheStream)
{
    for (unsigned long request : {VIDIOC_DQBUF, VIDIOC_QBUF}) {
        for (int err : {ENODEV, EIO, EINVAL}) {
            SCOPED_TRACE(std::to_string(request) + " " + std::to_string(err));
            // stream() returns with its four buffers queued. A failure armed afterwards therefore
            // counts only later VIDIOC_QBUF calls, which are the requeues and not the initial
            // queueing.
            auto [camera, filter, recorder] = stream();
            ASSERT_TRUE(filter);
            // Three frames go through, then the request fails (the dequeue of the
            // fourth frame, or the requeue after it): nothing more is taken.
            camera->failNext(request, err, 1, 3);
            camera->play(Frames(6));
            // A frame is rendered before its buffer is queued again. When the fourth requeue
            // fails, four frames have been seen; when the fourth dequeue fails, only three.
            ASSERT_TRUE(recorder->waitCount(request == VIDIOC_QBUF ? 4 : 3));
            pal::Sleep(pal::Millis(60));
            EXPECT_EQ(recorder->samples().size(), request == VIDIOC_QBUF ? 4u : 3u);
            // Six frames are played and at most four taken, so some must remain if the stream has
            // really ended.
            EXPECT_GT(camera->framesPending(), 0u);
            filter->StopStreaming();
            filter.reset();
            bed_.unplug(*camera);
        }
    }
}

TEST_F(V4l2Backend, UnplugWhileStreamingEndsEverythingWithoutAHang)
{
    auto [camera, filter, recorder] = stream();
    ASSERT_TRUE(filter);
    // Far more frames than the ten waited for, so the unplug falls in the middle of the stream.
    camera->play(Frames(500));
    ASSERT_TRUE(recorder->waitCount(10));
    bed_.unplug(*camera);
    const size_t seen = recorder->samples().size();
    pal::Sleep(pal::Millis(60));
    // One more sample is allowed, since a frame already dequeued may still be on its way to the
    // recorder.
    EXPECT_LE(recorder->samples().size(), seen + 1);
    // This camera has no second extension unit, so the pen's is node 2 here, not node 3.
    uint8_t data[64] = {0x80, 0x22};
    EXPECT_FALSE(
        filter->KsProperty({kPenPropertySet, 2, kKsPropertyTopology | kKsPropertySet, 2, 0}, data, 64, nullptr));
    filter->StopStreaming();
    EXPECT_FALSE(filter->StartStreaming(kMjpg, recorder));
    filter.reset();
    // Only the device path is filled in. The Camera object is still held and can give its path,
    // but no device answers there any more.
    EXPECT_EQ(BindToFilter({"", "", camera->captureSysPath()}), nullptr);
}

TEST_F(V4l2Backend, RendererMayStopTheStreamFromItsOwnThread)
{
    auto camera = bed_.plug();
    auto filter = bind(*camera);
    ASSERT_TRUE(filter);
    auto recorder = std::make_shared<Recorder>();
    // Atomic because the callback runs on the streaming thread; exchange lets only the first
    // sample stop the stream.
    std::atomic<bool> stopped{false};
    recorder->onSample = [&] {
        if (!stopped.exchange(true))
            filter->StopStreaming();
    };
    ASSERT_TRUE(filter->StartStreaming(kMjpg, recorder));
    camera->play(Frames(5));
    ASSERT_TRUE(recorder->waitCount(1));
    pal::Sleep(pal::Millis(60));
    // StopStreaming was called inside the first render call, so none of the other four frames may
    // follow. A stop that waited for its own thread to finish would never come back.
    EXPECT_EQ(recorder->samples().size(), 1u);
    EXPECT_FALSE(camera->streamState().streaming);
    // Cleared while nothing streams, so the second start runs undisturbed.
    recorder->onSample = nullptr;
    ASSERT_TRUE(filter->StartStreaming(kMjpg, recorder));
    // No new frames are played: the total of 5 is the one already seen plus the four the camera
    // still holds.
    EXPECT_TRUE(recorder->waitCount(5));
    filter->StopStreaming();
}

TEST_F(V4l2Backend, RendererMayRestartTheStreamAndDropTheFilterOnItsOwnThread)
{
    auto camera = bed_.plug();
    std::shared_ptr<CaptureFilter> filter = bind(*camera);
    ASSERT_TRUE(filter);
    auto recorder = std::make_shared<Recorder>();
    // Counts across the restart, as the same recorder and callback serve both streams.
    std::atomic<int> seen{0};
    recorder->onSample = [&] {
        const int n = ++seen;
        if (n == 3) { // stopped and started again from the streaming thread
            filter->StopStreaming();
            EXPECT_TRUE(filter->StartStreaming(kMjpg, recorder));
        } else if (n == 8) { // the last reference goes on the streaming thread
            filter->StopStreaming();
            filter.reset();
        }
    };
    ASSERT_TRUE(filter->StartStreaming(kMjpg, recorder));
    // Four more than the eight expected, so a stream that outlived its filter would have something
    // to deliver.
    const auto frames = Frames(12);
    camera->play(frames);
    // From the start on, only the callback touches filter, so the test thread waits on the
    // recorder alone and leaves the pointer be.
    ASSERT_TRUE(recorder->waitCount(8));
    pal::Sleep(pal::Millis(100));
    const auto samples = recorder->samples();
    ASSERT_EQ(samples.size(), 8u) << "nothing after the filter went";
    // The restart during frame 3 may neither lose nor repeat one: samples[3], the first after it,
    // must equal frames[3].
    for (size_t k = 0; k < samples.size(); ++k)
        EXPECT_EQ(samples[k].bytes, frames[k]) << "each frame once, in order: " << k;
    EXPECT_FALSE(camera->streamState().streaming);
}

// A window that notes the device-change messages it is given.
class NoticeWindow : public pal::HiddenWindow {
public:
    // Filled while the test pumps messages on its own thread, so it needs no lock.
    std::vector<std::pair<uint32_t, std::string>> notices;

protected:
    bool OnDeviceChange(uint32_t event, const pal::DeviceInterfaceBroadcast *data) override
    {
        // Notices without data or for another interface class are passed over, so one plug or
        // unplug of a camera counts once.
        if (data && data->classGuid == pal::kUsbDeviceInterfaceClass)
            notices.emplace_back(event, upper(data->name));
        return true;
    }
};

TEST_F(V4l2Backend, ArrivalAndRemovalReachTheWindowsThread)
{
    NoticeWindow window;
    ASSERT_TRUE(window.Create("notices"));
    // Registered before anything is plugged; an arrival that came earlier would not be reported to
    // this window.
    const pal::NotificationHandle handle = RegisterDeviceNotification(window);
    ASSERT_NE(handle, 0u);
    CameraSpec foreignSpec;
    foreignSpec.vendor = 0x046D;
    foreignSpec.product = 0x0825;
    auto pen = bed_.plug();
    auto foreign = bed_.plug(foreignSpec);
    // The waits accept more than the expected number so that they can't miss it; the exact count
    // is checked after the removal, where a doubled notice would show.
    ASSERT_TRUE(pal::PumpUntil([&] { return window.notices.size() >= 2; }, pal::Millis(5000)));
    bed_.unplug(*pen);
    ASSERT_TRUE(pal::PumpUntil([&] { return window.notices.size() >= 3; }, pal::Millis(5000)));
    ASSERT_EQ(window.notices.size(), 3u);
    EXPECT_EQ(window.notices[0].first, pal::kDeviceArrival);
    EXPECT_NE(window.notices[0].second.find("VID_0A93&PID_010C"), std::string::npos) << window.notices[0].second;
    EXPECT_EQ(window.notices[1].first, pal::kDeviceArrival);
    EXPECT_NE(window.notices[1].second.find("VID_046D&PID_0825"), std::string::npos) << window.notices[1].second;
    EXPECT_EQ(window.notices[2].first, pal::kDeviceRemoveComplete);
    EXPECT_NE(window.notices[2].second.find("VID_0A93&PID_010C"), std::string::npos) << window.notices[2].second;

    // Unregistered, the window hears nothing more.
    ASSERT_TRUE(UnregisterDeviceNotification(handle));
    bed_.unplug(*foreign);
    // Messages have to be pumped for a stray removal notice to arrive at all; merely sleeping
    // would prove nothing.
    pal::PumpFor(pal::Millis(200));
    EXPECT_EQ(window.notices.size(), 3u);
    window.Destroy();
}

} // namespace
