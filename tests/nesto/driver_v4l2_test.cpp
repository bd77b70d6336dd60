// The camera pen driver over the Video4Linux backend, under a umockdev test
// bed whose capture node plays the simulated camera pen: discovery and
// connection, serial number and version through the extension unit, buttons,
// a sweep streamed as the scan, unplugging during a scan and plugging in
// again, the second identity, a foreign camera, and every failing request
// taking the driver's own failure path.
#include "casename.h"
#include "nesto_support.h"

#include "uvctestbed.h"

#include <pensim/camera.h>
#include <pensim/pensim.h>

#include <linux/uvcvideo.h>
#include <linux/videodev2.h>

namespace nestotest {
namespace {

using uvctest::Camera;
using uvctest::CameraSpec;
using uvctest::TestBed;

struct Text {
    int result = -1;
    std::string text;
};

Text Serial()
{
    char *s = nullptr;
    Text t{KorviNestoGetPenSerialNumber(&s), s ? s : ""};
    KorviNestoReleaseString(&s);
    return t;
}

Text Version()
{
    char *s = nullptr;
    Text t{KorviNestoGetPenVersion(&s), s ? s : ""};
    KorviNestoReleaseString(&s);
    return t;
}

CameraSpec Identity(uint16_t vendor, uint16_t product)
{
    CameraSpec spec;
    spec.vendor = vendor;
    spec.product = product;
    return spec;
}

// The camera frames of a simulated sweep over a code line.
const std::vector<Bytes> &SweepFrames()
{
    static const auto frames =
        pensim::cameraFrames(pensim::simulate(pensim::scenario("easy", pensim::Style::Camera, 3)));
    return frames;
}

class NestoV4l2 : public NestoTest {
protected:
    void SetUp() override
    {
        NestoTest::SetUp();
        bed_ = std::make_unique<TestBed>();
        pal::camera::UseBackend(pal::camera::Video4LinuxBackend());
    }
    void TearDown() override
    {
        NestoTest::TearDown();
        bed_.reset();
        pal::camera::UseBackend(nullptr);
    }
    std::shared_ptr<Camera> plug(CameraSpec spec = {}) { return bed_->plug(std::move(spec)); }
    // Waits until no connection attempt runs any more.
    bool attemptEnded(std::chrono::milliseconds timeout = 10000ms)
    {
        return pal::PumpUntil([&] { return !app().connectAttemptRunning(); }, timeout);
    }
    bool press(Camera &camera, uint8_t status)
    {
        const auto since = std::chrono::steady_clock::now();
        camera.pen().setButtons(status);
        return camera.pen().waitButtonRead(since, 5000ms);
    }
    bool sweep(Camera &camera, const std::vector<Bytes> &frames)
    {
        Stream::instance().clear();
        // Bounds for a hang only: a loaded machine takes its time over a sweep.
        return camera.sweep(frames, [&] { return app().scanning(); }) && Stream::instance().waitTrailer(60000ms);
    }
    // The stream of the last sweep: the header, a piece per frame from the
    // 16th on (the driver's own), the trailer.
    void expectStreamOf(size_t frames)
    {
        const auto pieces = Stream::instance().pieces();
        ASSERT_EQ(pieces.size(), frames - 15 + 2);
        EXPECT_EQ(pieces.front(), Bytes(nesto::kStreamHeader.begin(), nesto::kStreamHeader.end()));
        for (size_t i = 1; i + 1 < pieces.size(); ++i) {
            std::vector<Message> m;
            ASSERT_TRUE(SplitMessages(pieces[i], &m)) << i;
            ASSERT_EQ(m.size(), 1u);
            if (m[0].id == 0x2000)
                EXPECT_EQ(m[0].timestamp, uint32_t(15 + i) * 8333u) << "the camera's counter of frame " << 14 + i;
            else
                EXPECT_EQ(m[0].id, 0x2006);
        }
    }

    std::unique_ptr<TestBed> bed_;
};

TEST_F(NestoV4l2, FindsThePenReadsItsIdentityAndReportsButtons)
{
    auto camera = plug();
    initialise();
    ASSERT_TRUE(Events::instance().pumpFor("connect", 0));
    ASSERT_TRUE(attemptEnded()) << "the sensor is set up";
    int16_t product = 0;
    EXPECT_EQ(KorviNestoIsPenPresent(&product), 0);
    EXPECT_EQ(product, 0x010C);
    EXPECT_EQ(Serial().result, 0);
    EXPECT_EQ(Serial().text, "0123456789AB");
    EXPECT_EQ(Version().text, "0102@A3B4C5F");
    EXPECT_GT(camera->callCount(UVCIOC_CTRL_QUERY), 100u) << "the EEPROM is read through the extension unit";
    // The sensor is set up through the unit, and the graph streams what the renderer takes.
    const auto writes = camera->pen().registerWrites();
    ASSERT_GE(writes.size(), 5u);
    // clang-format off
    EXPECT_EQ(std::vector(writes.begin(), writes.begin() + 5),
              (std::vector<SimCameraPen::RegisterWrite>{{0, 0xE6, 0x16}, {1, 0x00, 0x00}, {1, 0x0C, 0x92},
                                                         {1, 0x13, 0xC2}, {1, 0x10, 0xF7}}));
    // clang-format on
    const Camera::StreamState stream = camera->streamState();
    EXPECT_TRUE(stream.streaming);
    EXPECT_EQ(stream.pixelFormat, uint32_t(V4L2_PIX_FMT_MJPEG));
    EXPECT_EQ(stream.width, 320);
    EXPECT_EQ(stream.height, 240);
    EXPECT_EQ(stream.frameDenominator, 120u);
    EXPECT_EQ(stream.memory, uint32_t(V4L2_MEMORY_USERPTR));

    waitPolling();
    Events::instance().clear();
    for (uint8_t status : {0x40, 0x42, 0x43, 0x42})
        ASSERT_TRUE(press(*camera, status));
    // Each event reaches the host on a thread of its own, so they may come
    // in any order: wait for every one before counting.
    // clang-format off
    for (const auto &[what, state] : {std::pair{"info", 1}, {"function", 0}, {"function", 1}, {"scan", 0},
                                      {"scan", 1}, {"info", 0}})
        ASSERT_TRUE(Events::instance().waitFor(what, state)) << what << " " << state;
    // clang-format on
    EXPECT_EQ(Events::instance().count("function", 0), 1u);
    EXPECT_EQ(Events::instance().count("function", 1), 1u);
    EXPECT_EQ(Events::instance().count("scan", 0), 1u);
    EXPECT_EQ(Events::instance().count("scan", 1), 1u);
    EXPECT_EQ(Events::instance().count("info", 0), 1u);
}

TEST_F(NestoV4l2, SweepIsStreamedAsTheScan)
{
    auto camera = plug();
    initialise();
    ASSERT_TRUE(Events::instance().pumpFor("connect", 0));
    waitPolling();
    const auto &frames = SweepFrames();
    ASSERT_GT(frames.size(), 40u);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(sweep(*camera, frames));
        expectStreamOf(frames.size());
        EXPECT_NE(Stream::instance().lastThread(), pal::CurrentThreadId());
    }
}

TEST_F(NestoV4l2, UnplugDuringAScanAndPlugInAgain)
{
    auto camera = plug();
    initialise();
    ASSERT_TRUE(Events::instance().pumpFor("connect", 0));
    waitPolling();
    ASSERT_TRUE(press(*camera, 0x43));
    ASSERT_TRUE(pal::PumpUntil([&] { return app().scanning(); }, 3000ms));
    camera->play(SweepFrames());
    ASSERT_TRUE(pal::PumpUntil([&] { return camera->framesPending() < SweepFrames().size() - 30; }, 5000ms));

    const size_t from = Events::instance().size();
    bed_->unplug(*camera);
    ASSERT_TRUE(Events::instance().pumpFor("connect", 1, 5000ms, from));
    EXPECT_TRUE(Events::instance().waitFor("info", 1, 20000ms, from)) << "the scan ends with the connection";
    pal::PumpFor(300ms);
    EXPECT_EQ(Events::instance().count("connect", 1), 1u) << "one disconnection for the removal and the failed reads";
    int16_t product = -1;
    EXPECT_EQ(KorviNestoIsPenPresent(&product), 2);
    EXPECT_EQ(product, 0);
    EXPECT_FALSE(app().renderer());

    // The pen again, on another node: connected, read, swept.
    auto again = plug();
    ASSERT_TRUE(Events::instance().pumpFor("connect", 0, 5000ms, from));
    EXPECT_EQ(Serial().text, "0123456789AB");
    waitPolling();
    ASSERT_TRUE(sweep(*again, SweepFrames()));
    expectStreamOf(SweepFrames().size());
}

TEST_F(NestoV4l2, BothIdentitiesArriveAndLeave)
{
    initialise();
    ASSERT_TRUE(attemptEnded());
    // The second identity starts an attempt whose discovery does not look for it.
    auto second = plug(Identity(0x05A9, 0x7740));
    ASSERT_TRUE(pal::PumpUntil([&] { return app().connectAttemptRunning(); }, 3000ms));
    ASSERT_TRUE(attemptEnded());
    EXPECT_FALSE(app().connected());
    EXPECT_EQ(second->opens(), 0);
    EXPECT_EQ(Events::instance().size(), 0u);

    // The first identity connects; the removal of either identity ends the connection.
    auto pen = plug();
    ASSERT_TRUE(Events::instance().pumpFor("connect", 0));
    bed_->unplug(*second);
    ASSERT_TRUE(Events::instance().pumpFor("connect", 1));
    EXPECT_FALSE(app().connected());
}

TEST_F(NestoV4l2, ForeignCameraIsLeftAlone)
{
    auto foreign = plug(Identity(0x046D, 0x0825));
    auto pen = plug();
    initialise();
    ASSERT_TRUE(Events::instance().pumpFor("connect", 0));
    waitPolling();
    ASSERT_TRUE(sweep(*pen, SweepFrames()));
    // Its arrival and removal change nothing either.
    auto another = plug(Identity(0x046D, 0x0826));
    bed_->unplug(*foreign);
    pal::PumpFor(300ms);
    EXPECT_TRUE(app().connected());
    EXPECT_EQ(Events::instance().count("connect", 1), 0u);
    for (const auto &camera : {foreign, another}) {
        EXPECT_EQ(camera->opens(), 0);
        EXPECT_EQ(camera->metadataOpens(), 0);
        EXPECT_TRUE(camera->calls().empty());
    }
    EXPECT_EQ(pen->metadataOpens(), 0);
}

TEST_F(NestoV4l2, ShortAndBrokenFramesCostOnlyThemselves)
{
    auto camera = plug();
    initialise();
    ASSERT_TRUE(Events::instance().pumpFor("connect", 0));
    waitPolling();
    std::vector<Bytes> frames = SweepFrames();
    for (size_t k = 20; k < frames.size(); k += 9)
        frames[k].resize(k % 2 ? 300 : frames[k].size() / 2); // cut before or after the frame header
    ASSERT_TRUE(sweep(*camera, frames));
    const auto pieces = Stream::instance().pieces();
    EXPECT_LT(pieces.size(), frames.size() - 15 + 2);
    EXPECT_GT(pieces.size(), (frames.size() - 15) / 2);
    EXPECT_TRUE(app().connected());
    ASSERT_TRUE(sweep(*camera, SweepFrames()));
    expectStreamOf(SweepFrames().size());
}

enum class Outcome {
    NotConnected,      // the attempt ends without a connection; the next arrival connects
    ConnectedThenGone, // the connection is made and dropped at once
    WithoutUnit,       // connected, but without the extension unit from then on
    Connected,         // the failure is passed over
    ScanCutShort,      // the stream of a sweep ends early; the scan still ends
};

struct Failure {
    const char *name;
    unsigned long request;
    int err;
    int count;
    int after;
    Outcome outcome;
};

void PrintTo(const Failure &f, std::ostream *os)
{
    *os << f.name;
}

class NestoV4l2Failures : public NestoV4l2, public ::testing::WithParamInterface<Failure> {};

TEST_P(NestoV4l2Failures, TakeTheDriversFailurePath)
{
    const Failure &f = GetParam();
    const bool duringScan = f.outcome == Outcome::ScanCutShort;
    auto camera = plug();
    if (!duringScan)
        camera->failNext(f.request, f.err, f.count, f.after);
    initialise();
    switch (f.outcome) {
    case Outcome::NotConnected: {
        ASSERT_TRUE(attemptEnded());
        EXPECT_FALSE(app().connected());
        EXPECT_EQ(Events::instance().size(), 0u) << "a failed attempt tells nothing";
        if (f.request == VIDIOC_QUERYCAP) {
            EXPECT_EQ(camera->opens(), 1 + TestTiming().bindRetries) << "every bind is tried";
        }
        bed_->unplug(*camera);
        auto again = plug();
        ASSERT_TRUE(Events::instance().pumpFor("connect", 0, 5000ms));
        EXPECT_EQ(Serial().result, 0);
        break;
    }
    case Outcome::ConnectedThenGone:
        ASSERT_TRUE(Events::instance().pumpFor("connect", 1, 5000ms));
        // Each on a thread of its own: the two may come in either order.
        ASSERT_TRUE(Events::instance().waitFor("connect", 0));
        pal::PumpFor(100ms);
        EXPECT_EQ(Events::instance().count("connect", 0), 1u);
        EXPECT_EQ(Events::instance().count("connect", 1), 1u);
        EXPECT_FALSE(app().connected());
        break;
    case Outcome::WithoutUnit:
        ASSERT_TRUE(Events::instance().pumpFor("connect", 0));
        ASSERT_TRUE(attemptEnded());
        EXPECT_TRUE(app().connected());
        EXPECT_EQ(app().extensionUnitNode(), -1);
        EXPECT_EQ(Serial().result, 4);
        break;
    case Outcome::Connected:
        ASSERT_TRUE(Events::instance().pumpFor("connect", 0));
        ASSERT_TRUE(attemptEnded());
        EXPECT_TRUE(app().connected());
        EXPECT_EQ(Serial().text, "0123456789AB");
        break;
    case Outcome::ScanCutShort: {
        ASSERT_TRUE(Events::instance().pumpFor("connect", 0));
        waitPolling();
        camera->failNext(f.request, f.err, f.count, f.after);
        Stream::instance().clear();
        ASSERT_TRUE(press(*camera, 0x43));
        ASSERT_TRUE(pal::PumpUntil([&] { return app().scanning(); }, 3000ms));
        camera->play(SweepFrames());
        pal::PumpFor(SweepFrames().size() * 9ms);
        ASSERT_TRUE(press(*camera, 0x42));
        ASSERT_TRUE(Stream::instance().waitTrailer(60000ms));
        EXPECT_EQ(Stream::instance().pieces().size(), size_t(f.after) - 15 + 2);
        EXPECT_TRUE(app().connected()) << "the unit still answers";
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, NestoV4l2Failures,
    ::testing::Values(
        Failure{"CapabilitiesGone", VIDIOC_QUERYCAP, ENODEV, 1000, 0, Outcome::NotConnected},
        Failure{"FormatBusy", VIDIOC_S_FMT, EBUSY, 1, 0, Outcome::NotConnected},
        Failure{"FormatInvalid", VIDIOC_S_FMT, EINVAL, 1, 0, Outcome::NotConnected},
        Failure{"BuffersRefused", VIDIOC_REQBUFS, EINVAL, 1, 0, Outcome::NotConnected},
        Failure{"QueueRefused", VIDIOC_QBUF, EINVAL, 1, 0, Outcome::NotConnected},
        Failure{"StreamBusy", VIDIOC_STREAMON, EBUSY, 1, 0, Outcome::NotConnected},
        Failure{"StreamGone", VIDIOC_STREAMON, ENODEV, 1, 0, Outcome::NotConnected},
        // After the first button read (select, reply) the sensor is set up; its writes' results are not looked at.
        Failure{"SetUpWriteBusy", UVCIOC_CTRL_QUERY, EBUSY, 1, 2, Outcome::Connected},
        // The first button read's select fails: the connection is dropped at once.
        Failure{"ButtonSelectStalls", UVCIOC_CTRL_QUERY, EPIPE, 1, 0, Outcome::ConnectedThenGone},
        Failure{"ButtonSelectGone", UVCIOC_CTRL_QUERY, ENODEV, 1, 0, Outcome::ConnectedThenGone},
        // Its reply fails: the unit is given up, the connection stays.
        Failure{"ButtonReplyFails", UVCIOC_CTRL_QUERY, EIO, 1, 1, Outcome::WithoutUnit},
        Failure{"ButtonReplyInvalid", UVCIOC_CTRL_QUERY, EINVAL, 1, 1, Outcome::WithoutUnit},
        Failure{"DequeueGoneInAScan", VIDIOC_DQBUF, ENODEV, 1, 40, Outcome::ScanCutShort},
        Failure{"DequeueFailsInAScan", VIDIOC_DQBUF, EIO, 1, 40, Outcome::ScanCutShort}),
    casename::byName);

} // namespace
} // namespace nestotest
