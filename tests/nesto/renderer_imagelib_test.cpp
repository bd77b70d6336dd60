// The driver's stream as its readers take it: the scan image library walks
// every piece message by message on the driver's sender thread, and the
// framing is the one the pen simulator writes for the camera pen.
#include "nesto_support.h"

#include "imagelib.h"
#include "imglib_alloc.h"
#include "intake.h"

#include <pensim/pensim.h>

namespace nestotest {
namespace {

// Filled by the library's callbacks and the sink while a piece is being fed, without a lock of its
// own. Tests read it after endScan has returned.
struct LibraryTrace {
    std::vector<std::string> events;
    int refused = 0;
    ScanSettings *settings = nullptr;
    std::vector<Bytes> frames; // as intake hands them on (1 = black)
    std::vector<uint32_t> timestamps;
    int gaps = 0;
    uint32_t thread = 0;
};
LibraryTrace g_library;

// The pen library's walk over a piece: one message after the other, each taken whole.
void FeedLibrary(const uint8_t *data, int length)
{
    g_library.thread = pal::CurrentThreadId();
    size_t at = 0;
    while (at < size_t(length)) {
        int consumed = 0;
        const int status = imglib_process(data + at, size_t(length) - at, &consumed);
        // After a refusal the next message's start is unknown, so the rest of the piece is given
        // up. A success that consumed nothing also counts as refused, as the loop would otherwise
        // never end.
        if (status != SCAN_OK || consumed <= 0) {
            ++g_library.refused;
            break;
        }
        at += size_t(consumed);
    }
    // Recorded last on purpose: once waitTrailer sees the trailer, the library has already worked
    // through that piece and the trace is complete up to it.
    Stream::instance().add(data, length);
}

int OnImageDone(ScanImage *image, int context, int code)
{
    g_library.events.push_back("done " + std::to_string(context) + " " + std::to_string(code));
    // The image is handed over to this callback, which has to release it.
    scan_image_destroy(&image);
    return 0;
}
void OnCoord(int, int, int, int) {}
void OnButton(int button, int state)
{
    g_library.events.push_back("button " + std::to_string(button) + " " + std::to_string(state));
}
int OnStart()
{
    g_library.events.push_back("start");
    // An arbitrary context number; the library passes it back to OnStop, which is how the test can
    // expect "stop 7".
    return 7;
}
void OnStop(int context)
{
    g_library.events.push_back("stop " + std::to_string(context));
}
void OnText(const char *, int, int) {}

int SinkStart(ScanSettings *settings)
{
    // Keeps the pointer and not a copy; SinkTrack reads the frame size through it, so a start has
    // to come before the first frame.
    g_library.settings = settings;
    return SCAN_OK;
}
int SinkTrack(uint32_t *frame, uint32_t timestamp)
{
    const int w = g_library.settings->frame_width, h = g_library.settings->frame_height;
    Bytes pixels(size_t(w) * size_t(h));
    // Frames hold 4 bits per pixel, 8 pixels to a 32-bit word, lowest nibble first. At width 240 a
    // row is 30 words, and pixel x = 10 is in word 1, shifted by 8. Any non-zero nibble counts as
    // black.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pixels[size_t(y) * size_t(w) + size_t(x)] =
                (frame[size_t(y) * size_t(w / 8) + size_t(x / 8)] >> (4 * (x % 8))) & 0xF ? 1 : 0;
    // The sink owns the frame it is given and frees it with the library's own allocator, after the
    // pixels are copied out.
    imglib_free(frame);
    g_library.frames.push_back(std::move(pixels));
    g_library.timestamps.push_back(timestamp);
    return SCAN_OK;
}
void SinkGap()
{
    ++g_library.gaps;
}
int SinkFinish(ScanResult *)
{
    return SCAN_OK;
}
constexpr MotionSink kSink{SinkStart, SinkTrack, SinkGap, SinkFinish};

class NestoStreamReaders : public NestoTest {
protected:
    void SetUp() override
    {
        // The base fixture resets the driver first; the trace is then emptied and the sink set
        // before the library starts, so nothing from an earlier test remains.
        NestoTest::SetUp();
        g_library = LibraryTrace{};
        frame_intake_set_motion_sink(&kSink);
        ASSERT_EQ(imglib_init(IMGLIB_VERSION, OnImageDone, OnCoord, OnButton, OnStart, OnStop, OnText, OnText),
                  SCAN_OK);
    }
    void TearDown() override
    {
        // The driver goes down first, because its stream callback may feed the library, which must
        // still be initialised at that point.
        NestoTest::TearDown();
        imglib_exit();
        frame_intake_set_motion_sink(nullptr);
    }
    // Sets only the callbacks these tests need. The info callback is one of them, since beginScan
    // and endScan wait for its events.
    void connect(TestRLECreatedCallbackFunc stream)
    {
        pen_ = plugPen();
        ASSERT_EQ(InitializeKorviNesto("0.1.0.0"), 0);
        SetScanInfoCallbackFunc(OnScanInfo);
        SetTestRLECreatedCallbackFunc(stream);
        ASSERT_TRUE(waitConnected(true));
        waitPolling();
    }
    void scan(const std::vector<Bytes> &samples)
    {
        beginScan(*pen_);
        for (const Bytes &s : samples)
            ASSERT_EQ(pen_->deliverSample(s), 0);
        endScan(*pen_);
    }
    std::shared_ptr<SimCameraPen> pen_;
};

TEST_F(NestoStreamReaders, ScanImageLibraryTakesEveryMessage)
{
    connect(FeedLibrary);
    std::vector<Bytes> samples;
    // The camera counter skips one number: k = 40 gives 340 and k = 41 gives 342. The pen moves 14
    // page pixels per frame, starting 40 before the line.
    for (int k = 0; k < 60; ++k)
        samples.push_back(CameraFrame(CodeLine().page, CodeLinePose(-40 + 14.0 * k), 300 + k + (k > 40), {}, k));
    scan(samples);
    EXPECT_EQ(g_library.refused, 0);
    // The library must have run on a thread of the driver, not on the test's own.
    EXPECT_NE(g_library.thread, pal::CurrentThreadId());
    ASSERT_GE(g_library.events.size(), 4u);
    EXPECT_EQ(g_library.events[0], "button 1 1");
    EXPECT_EQ(g_library.events[1], "start");
    EXPECT_EQ(g_library.events[2], "button 1 0");
    EXPECT_EQ(g_library.events[3], "stop 7");
    ASSERT_TRUE(g_library.settings);
    EXPECT_EQ(g_library.settings->frame_width, 240);
    EXPECT_EQ(g_library.settings->frame_height, 176);
    // Intake hands on every frame of the stream as the stream's own reader sees it.
    std::vector<Message> messages;
    ASSERT_TRUE(SplitMessages(Stream::instance().joined(), &messages));
    std::vector<Bytes> streamed;
    std::vector<uint32_t> stamps;
    for (const Message &m : messages)
        if (m.id == 0x2000) {
            // Bit 0 of the flags tells whether the first run is white.
            streamed.push_back(DecodeRuns(m.runs, m.width, m.height, m.flags & 1));
            stamps.push_back(m.timestamp);
        }
    // Fewer than the 60 samples delivered. The fixed number also keeps the comparisons below from
    // passing on two empty lists.
    ASSERT_EQ(streamed.size(), 45u);
    EXPECT_EQ(g_library.frames, streamed);
    EXPECT_EQ(g_library.timestamps, stamps);
}

TEST_F(NestoStreamReaders, FramingIsThePenSimulatorsCameraStyle)
{
    connect(OnStreamPiece);
    pal::camera::Optics light;
    // Uneven light and noise mean that pixels cannot match the simulator exactly, hence the share
    // used below instead of equality.
    light.falloff = 0.3;
    light.noise = 2;
    for (const char *name : {"dropped", "blank-ends"}) {
        SCOPED_TRACE(name);
        const pensim::Scan sim = pensim::simulate(pensim::scenario(name, pensim::Style::Camera, 4));
        pal::camera::InkPage page{sim.page.width, sim.page.height, sim.page.ink};
        std::vector<Bytes> samples;
        std::vector<const pensim::Frame *> simFrames;
        for (size_t i = 0; i < sim.truth.frames.size(); ++i) {
            const pensim::FrameTruth &f = sim.truth.frames[i];
            if (f.fate == pensim::Fate::Dropped)
                continue; // lost on the way: the camera's counter jumps
            samples.push_back(CameraFrame(page, {f.originU, f.originV, f.angleDeg}, f.index, light, f.index));
            // Other frames that were not dropped are still delivered to the driver, but only those
            // marked Sent are expected in its stream.
            if (f.fate == pensim::Fate::Sent)
                simFrames.push_back(&sim.frames[i]);
        }
        // Without this the second round would join both scans, and the first scan's trailer could
        // end its wait early.
        Stream::instance().clear();
        scan(samples);
        std::vector<Message> ours, theirs;
        ASSERT_TRUE(SplitMessages(Stream::instance().joined(), &ours));
        ASSERT_TRUE(SplitMessages(sim.dat, &theirs));
        ASSERT_EQ(ours.size(), theirs.size());
        size_t frame = 0;
        for (size_t i = 0; i < ours.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(ours[i].protocol, theirs[i].protocol);
            EXPECT_EQ(ours[i].penVersion, theirs[i].penVersion);
            // Fatal, unlike the checks around it: with different ids the frame fields and the
            // frame index below would no longer belong together.
            ASSERT_EQ(ours[i].id, theirs[i].id);
            EXPECT_EQ(ours[i].buttonFlags, theirs[i].buttonFlags);
            if (ours[i].id != 0x2000)
                continue;
            EXPECT_EQ(ours[i].timestamp, theirs[i].timestamp);
            EXPECT_EQ(ours[i].width, theirs[i].width);
            EXPECT_EQ(ours[i].height, theirs[i].height);
            EXPECT_EQ(ours[i].flags, theirs[i].flags);
            const Bytes pixels = DecodeRuns(ours[i].runs, ours[i].width, ours[i].height, false);
            const Bytes &expected = simFrames[frame++]->pixels;
            size_t same = 0;
            for (size_t p = 0; p < pixels.size(); ++p)
                same += pixels[p] == expected[p];
            // For a frame of 240 x 176, that is 42240 pixels, up to 2112 may differ.
            EXPECT_GE(double(same) / double(pixels.size()), 0.95);
        }
        // Every frame the simulator sent must have been matched by one in the driver's stream.
        EXPECT_EQ(frame, simFrames.size());
    }
}

} // namespace
} // namespace nestotest
