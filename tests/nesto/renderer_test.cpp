// The scan stream from the driver's renderer: what the driver hands the host
// for a scan of the simulated camera pen, byte for byte, read back with an
// independent reader of the message framing and the run data; the dump file;
// the scans that end without frames, without a callback or with the pen; the
// renderer's other modes.
#include "nesto_support.h"

#include "jpegdecoder.h"

#include <algorithm>
#include <thread>

namespace nestotest {
namespace {

using pal::camera::Optics;

const Bytes kHeader(nesto::kStreamHeader.begin(), nesto::kStreamHeader.end());
const Bytes kTrailer(nesto::kStreamTrailer.begin(), nesto::kStreamTrailer.end());
const Bytes kGap(nesto::kFrameGap.begin(), nesto::kFrameGap.end());

Optics SceneLight()
{
    Optics o;
    o.falloff = 0.3;
    o.spot = 0.2;
    o.noise = 2;
    return o;
}

// The black pixels (1) the driver's conversion makes of a camera sample.
Bytes ConvertedPixels(const Bytes &sample, nesto::BWSettings &settings, nesto::BWWork &work)
{
    Bytes copy = sample;
    nesto::ReadAndPatchFrameCounter(copy.data(), copy.size());
    nesto::JpegDecoder decoder;
    nesto::ColourImage image;
    EXPECT_TRUE(decoder.decode(copy.data(), copy.size(), &image));
    std::optional<nesto::Bits> bits;
    EXPECT_EQ(nesto::ConvertJpegFrameToBW(&image, &settings, &work, &bits), 0);
    if (!bits)
        return {};
    return UnpackBits(bits->data(), settings.outputWidth, settings.outputHeight, settings.outputRowBytes);
}

class NestoStream : public NestoTest {
protected:
    // A frame of the code line with the pen k frames into the sweep.
    Bytes frame(int k, int counter, double step = 9.0)
    {
        return CameraFrame(CodeLine().page, CodeLinePose(-60 + k * step), counter, SceneLight(), k);
    }
    void connect()
    {
        pen_ = plugPen();
        initialiseConnected();
        waitPolling();
    }
    // A scan of the samples, stepped on this thread.
    void scan(const std::vector<Bytes> &samples, bool expectTrailer = true)
    {
        beginScan(*pen_);
        for (const Bytes &s : samples)
            ASSERT_EQ(pen_->deliverSample(s), 0);
        endScan(*pen_, expectTrailer);
    }
    std::vector<Message> streamMessages()
    {
        std::vector<Message> messages;
        EXPECT_TRUE(SplitMessages(Stream::instance().joined(), &messages));
        return messages;
    }
    std::shared_ptr<SimCameraPen> pen_;
};

TEST_F(NestoStream, ScanIsStreamedByteForByte)
{
    connect();
    // 120 camera frames: counters from 100, three frames lost, one sent twice.
    std::vector<Bytes> samples;
    std::vector<int> counters;
    int counter = 100;
    for (int k = 0; k < 120; ++k) {
        if (k == 30 || k == 70)
            counter += k == 30 ? 2 : 1; // lost frames
        if (k == 50)
            --counter; // the previous counter again
        samples.push_back(frame(k, counter));
        counters.push_back(counter);
        ++counter;
    }
    const uint32_t self = pal::CurrentThreadId();
    scan(samples);
    const auto pieces = Stream::instance().pieces();
    EXPECT_NE(Stream::instance().lastThread(), self);
    ASSERT_GE(pieces.size(), 2u);
    EXPECT_EQ(pieces.front(), kHeader);
    EXPECT_EQ(pieces.back(), kTrailer);
    // One piece a record from position 15 on, but none for the repeated counter.
    ASSERT_EQ(pieces.size(), 2u + 105u - 1u);

    auto settings = nesto::CreateBWSettingsForType(1);
    auto work = nesto::CreateBWWorkBuffers(*settings);
    size_t piece = 1;
    for (int k = 0; k < 120; ++k) {
        if (k == 50) // skipped before conversion
            continue;
        const Bytes expected = ConvertedPixels(samples[size_t(k)], *settings, *work);
        if (k < 15)
            continue;
        SCOPED_TRACE(k);
        std::vector<Message> m;
        ASSERT_TRUE(SplitMessages(pieces[piece++], &m));
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0].protocol, 0x0103);
        EXPECT_EQ(m[0].penVersion, 0x0261);
        ASSERT_EQ(m[0].id, 0x2000);
        EXPECT_EQ(m[0].timestamp, uint32_t(counters[size_t(k)] - 100 + 1) * 8333u);
        EXPECT_EQ(m[0].width, 240);
        EXPECT_EQ(m[0].height, 176);
        EXPECT_EQ(m[0].flags, 2);
        const Bytes pixels = DecodeRuns(m[0].runs, 240, 176, false);
        EXPECT_EQ(pixels, expected);
        const Agreement a = Agree(pixels, pal::camera::WindowCoverage(CodeLine().page, CodeLinePose(-60 + k * 9.0)));
        EXPECT_GE(a.all, 0.97);
    }
    EXPECT_EQ(app().renderer()->statistics().continuityFailures, 1);
}

TEST_F(NestoStream, CounterStepsMakeTheTimestamps)
{
    connect();
    std::vector<Bytes> samples;
    for (int k = 0; k < 15; ++k)
        samples.push_back(frame(k, 100 + k));
    for (int c : {115, 116, 118, 118, 119})
        samples.push_back(frame(int(samples.size()), c));
    scan(samples);
    const auto messages = streamMessages();
    std::vector<uint32_t> stamps;
    for (const Message &m : messages)
        if (m.id == 0x2000)
            stamps.push_back(m.timestamp);
    EXPECT_EQ(stamps, (std::vector<uint32_t>{16 * 8333, 17 * 8333, 19 * 8333, 20 * 8333}));
    const nesto::ScanStatistics stats = app().renderer()->statistics();
    EXPECT_EQ(stats.continuityFailures, 1);
    EXPECT_EQ(stats.missingFrames, 1);
}

TEST_F(NestoStream, FramesDecodedWithAWarningAreStreamedLikeCleanOnes)
{
    connect();
    std::vector<Bytes> clean, damaged;
    for (int k = 0; k < 30; ++k) {
        clean.push_back(frame(k, 200 + k));
        damaged.push_back(k % 2 ? StrayBytesBeforeScan(clean.back()) : clean.back());
    }
    scan(clean);
    const auto expected = Stream::instance().pieces();
    ASSERT_EQ(expected.size(), 2u + 15u);
    Stream::instance().clear();
    scan(damaged);
    EXPECT_EQ(Stream::instance().pieces(), expected);
}

TEST_F(NestoStream, CounterWrapsWithoutLosingFrames)
{
    connect();
    std::vector<Bytes> samples;
    for (int k = 0; k < 24; ++k)
        samples.push_back(frame(k, (65525 + k) & 0xFFFF));
    scan(samples);
    std::vector<uint32_t> stamps;
    for (const Message &m : streamMessages())
        if (m.id == 0x2000)
            stamps.push_back(m.timestamp);
    ASSERT_EQ(stamps.size(), 9u);
    for (size_t i = 0; i < stamps.size(); ++i)
        EXPECT_EQ(stamps[i], uint32_t(16 + i) * 8333u);
    EXPECT_EQ(app().renderer()->statistics().continuityFailures, 0);
}

TEST_F(NestoStream, ShortScansAndFramesWithoutContrast)
{
    connect();
    std::vector<Bytes> samples;
    for (int k = 0; k < 15; ++k)
        samples.push_back(frame(k, k));
    scan(samples);
    EXPECT_EQ(Stream::instance().pieces(), (std::vector<Bytes>{kHeader, kTrailer}));

    // Frames without contrast go as frame gaps; undecodable ones as nothing.
    Stream::instance().clear();
    samples.clear();
    for (int k = 0; k < 15; ++k)
        samples.push_back(frame(k, k));
    samples.push_back(pal::camera::EncodeCameraFrame(pal::camera::UniformFrame(200), 15));
    Bytes broken = frame(16, 16);
    broken.resize(broken.size() / 3);
    samples.push_back(broken);
    samples.push_back(frame(17, 17));
    scan(samples);
    const auto pieces = Stream::instance().pieces();
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_EQ(pieces[1], kGap);
    std::vector<Message> m;
    ASSERT_TRUE(SplitMessages(pieces[2], &m));
    EXPECT_EQ(m[0].timestamp, 18u * 8333u);
}

TEST_F(NestoStream, CollectedScanGoesToTheDumpFile)
{
    connect();
    std::vector<Bytes> samples;
    for (int k = 0; k < 20; ++k)
        samples.push_back(frame(k, 500 + k));
    scan(samples);
    const Bytes streamed = Stream::instance().joined();

    // Collected: nothing is streamed, the dump file holds the same messages.
    Stream::instance().clear();
    EXPECT_EQ(SetDatFrames(0), NESTO_OK);
    const size_t from = Events::instance().size();
    scan(samples, false);
    ASSERT_TRUE(Events::instance().waitFor("dump", 0, 20000ms, from));
    EXPECT_EQ(Stream::instance().size(), 0u);
    EXPECT_EQ(ReadFile(dataFolder() / "scan.dat"), streamed);
    EXPECT_EQ(Events::instance().count("dump", 0), 1u);

    // Streamed and also dumped: the pieces go out, then the file is written, without a callback.
    std::filesystem::remove(dataFolder() / "scan.dat");
    SetDatFrames(1);
    AlwaysCreateDatFile(1);
    scan(samples);
    EXPECT_EQ(Stream::instance().joined(), streamed);
    EXPECT_EQ(ReadFile(dataFolder() / "scan.dat"), streamed);
    EXPECT_EQ(Events::instance().count("dump", 0), 1u);
}

TEST_F(NestoStream, ScanWithoutStreamCallbackStillEnds)
{
    pen_ = plugPen();
    ASSERT_EQ(InitializeKorviNesto("0.1.0.0"), 0);
    SetScanInfoCallbackFunc(OnScanInfo);
    ASSERT_TRUE(waitConnected(true));
    waitPolling();
    std::vector<Bytes> samples;
    for (int k = 0; k < 20; ++k)
        samples.push_back(frame(k, k));
    scan(samples, false);
    // The next scan, with a callback, streams as usual.
    SetTestRLECreatedCallbackFunc(OnStreamPiece);
    scan(samples);
    EXPECT_EQ(Stream::instance().size(), 2u + 5u);
}

TEST_F(NestoStream, ScanWithoutFramesEnds)
{
    connect();
    scan({}, false);
    EXPECT_EQ(Stream::instance().size(), 0u);
    EXPECT_FALSE(app().renderer()->busy());
    std::vector<Bytes> samples;
    for (int k = 0; k < 16; ++k)
        samples.push_back(frame(k, k));
    scan(samples);
    EXPECT_EQ(Stream::instance().size(), 3u);
}

TEST_F(NestoStream, FramesOutsideAScanAreDropped)
{
    connect();
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(pen_->deliverSample(frame(k, k)), 0);
    std::vector<Bytes> samples;
    for (int k = 0; k < 16; ++k)
        samples.push_back(frame(k, 50 + k));
    scan(samples);
    const auto messages = streamMessages();
    ASSERT_EQ(messages.size(), 7u);
    EXPECT_EQ(messages[3].timestamp, 16u * 8333u);
}

std::atomic<int> g_slowPieces{0};
void OnSlowPiece(const uint8_t *data, int length)
{
    ++g_slowPieces;
    std::this_thread::sleep_for(3ms);
    Stream::instance().add(data, length);
}

TEST_F(NestoStream, UnplugWhileTheScanIsStillBeingSent)
{
    connect();
    SetTestRLECreatedCallbackFunc(OnSlowPiece);
    beginScan(*pen_);
    for (int k = 0; k < 80; ++k)
        ASSERT_EQ(pen_->deliverSample(frame(k, k)), 0);
    pen_->setButtons(0x42);
    ASSERT_TRUE(Events::instance().waitFor("info", 1));
    const auto start = std::chrono::steady_clock::now();
    pen_->unplug();
    ASSERT_TRUE(Events::instance().pumpFor("connect", 1));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
    EXPECT_FALSE(app().renderer());
    EXPECT_FALSE(app().connected());
}

// A pen pulled out while its scan button is held: a stream that has begun
// still ends with the trailer (and its scan stop) once, after whatever was
// sent; a scan that sent nothing yet sends nothing.
TEST_F(NestoStream, AScanCutOffByTheUnplugEndsItsStream)
{
    struct Cut {
        const char *name;
        int frames;        // delivered before the unplug
        size_t waitPieces; // pieces sent before the unplug
    };
    // clang-format off
    for (const Cut &c : {Cut{"before the first frame", 0, 0}, Cut{"before the 16th frame", 12, 1},
                         Cut{"between frames", 40, 20}}) {
        // clang-format on
        SCOPED_TRACE(c.name);
        Stream::instance().clear();
        Events::instance().clear();
        connect();
        beginScan(*pen_);
        for (int k = 0; k < c.frames; ++k)
            ASSERT_EQ(pen_->deliverSample(frame(k, k)), 0);
        for (int i = 0; i < 400 && Stream::instance().size() < c.waitPieces; ++i)
            std::this_thread::sleep_for(5ms);
        ASSERT_GE(Stream::instance().size(), c.waitPieces);
        pen_->unplug();
        ASSERT_TRUE(Events::instance().pumpFor("connect", 1));
        const auto pieces = Stream::instance().pieces();
        if (c.waitPieces == 0) {
            EXPECT_TRUE(pieces.empty()) << pieces.size() << " pieces";
        } else {
            EXPECT_EQ(pieces.front(), kHeader);
            EXPECT_EQ(pieces.back(), kTrailer);
            EXPECT_EQ(std::count(pieces.begin(), pieces.end(), kTrailer), 1);
            const auto messages = streamMessages();
            ASSERT_FALSE(messages.empty());
            EXPECT_EQ(messages.back().id, 0x2002);
        }
        ASSERT_EQ(nesto::App::instance().Uninitialize(), 0);
    }
}

TEST_F(NestoStream, LongScanGrowsTheFrameArray)
{
    connect();
    // Most frames are cut short (they give no piece and cost little); the ones
    // around the array's first size and the last are whole.
    const Bytes blank = pal::camera::EncodeCameraFrame(pal::camera::UniformFrame(180), 0);
    const Bytes cut(blank.begin(), blank.begin() + 600);
    auto whole = [](int k) { return (k >= 1495 && k <= 1505) || k == 1599; };
    beginScan(*pen_);
    for (int k = 0; k < 1600; ++k) {
        Bytes sample = whole(k) ? blank : cut;
        pal::camera::WriteFrameCounter(sample, k);
        ASSERT_EQ(pen_->deliverSample(sample), 0);
    }
    endScan(*pen_);
    const auto pieces = Stream::instance().pieces();
    ASSERT_EQ(pieces.size(), 2u + 12u);
    EXPECT_TRUE(std::all_of(pieces.begin() + 1, pieces.end() - 1, [](const Bytes &p) { return p == kGap; }));
}

TEST_F(NestoStream, FramesFromTheCameraClock)
{
    connect();
    std::atomic<int> counter{0};
    pen_->startFrameClock(std::chrono::microseconds(2000), [&](int n) -> std::optional<Bytes> {
        counter = n;
        return frame(n % 200, n);
    });
    beginScan(*pen_);
    const int first = counter;
    ASSERT_TRUE(pal::PumpUntil([&] { return counter > first + 40; }, 5000ms));
    endScan(*pen_);
    pen_->stopFrameClock();
    const auto messages = streamMessages();
    ASSERT_GE(messages.size(), 6u + 20u);
    uint32_t last = 0;
    for (const Message &m : messages)
        if (m.id == 0x2000) {
            EXPECT_GT(m.timestamp, last);
            last = m.timestamp;
        }
}

TEST_F(NestoStream, ShrunkWindowMakesSmallFrames)
{
    connect();
    EXPECT_EQ(KorviUVCScanSettings(0), NESTO_OK);
    std::vector<Bytes> samples;
    for (int k = 0; k < 16; ++k)
        samples.push_back(frame(k, k));
    // The frames have the window's size, whatever size was set for them.
    scan(samples);
    auto messages = streamMessages();
    ASSERT_EQ(messages.size(), 7u);
    EXPECT_EQ(messages[3].width, 152);
    EXPECT_EQ(messages[3].height, 96);
    EXPECT_EQ(DecodeRuns(messages[3].runs, 152, 96, false).size(), 152u * 96u);

    // While a scan runs the window stays.
    Stream::instance().clear();
    BWSize(152, 96);
    beginScan(*pen_);
    EXPECT_EQ(KorviUVCScanSettings(1), NESTO_OK);
    EXPECT_EQ(KorviNestoBackground(7), NESTO_OK); // refused quietly while busy
    for (const Bytes &s : samples)
        pen_->deliverSample(s);
    endScan(*pen_);
    messages = streamMessages();
    EXPECT_EQ(messages[3].width, 152);
    EXPECT_EQ(KorviNestoBackground(7), NESTO_FAILURE);
    EXPECT_EQ(KorviNestoBackground(1), NESTO_OK);
}

TEST_F(NestoStream, UncompressedFramesWithoutJpegMode)
{
    EXPECT_EQ(SetJpegMode(0), NESTO_OK);
    connect();
    ASSERT_EQ(pen_->streamingType()->subtype, pal::camera::Subtype::Rgb24);
    std::vector<Bytes> samples;
    for (int k = 0; k < 18; ++k)
        samples.push_back(
            pal::camera::RenderCameraFrame(CodeLine().page, CodeLinePose(k * 9.0), SceneLight(), k).pixels);
    samples.push_back(pal::camera::UniformFrame(150).pixels);
    scan(samples);
    const auto pieces = Stream::instance().pieces();
    ASSERT_EQ(pieces.size(), 2u + 4u);
    EXPECT_EQ(pieces[4], kGap);
    std::vector<Message> m;
    ASSERT_TRUE(SplitMessages(pieces[1], &m));
    EXPECT_EQ(m[0].timestamp, 16u * 8333u); // by position
    EXPECT_EQ(m[0].width, 240);
    const Agreement a = Agree(DecodeRuns(m[0].runs, 240, 176, false),
                              pal::camera::WindowCoverage(CodeLine().page, CodeLinePose(15 * 9.0)));
    EXPECT_GE(a.clear, 0.98);
}

TEST_F(NestoStream, RendererTakesTheFormatOfItsMode)
{
    using pal::camera::FormatType;
    using pal::camera::MediaType;
    using pal::camera::Subtype;
    nesto::VideoRenderer renderer(nullptr, nullptr, nullptr);
    const MediaType mjpg{FormatType::VideoInfo, Subtype::Mjpg, 320, 240};
    const MediaType rgb24{FormatType::VideoInfo, Subtype::Rgb24, 320, 240};
    const MediaType rgb32{FormatType::VideoInfo, Subtype::Rgb32, 320, 240};
    const MediaType argb{FormatType::VideoInfo, Subtype::Argb32, 320, 240};
    const MediaType yuy2{FormatType::VideoInfo, Subtype::Yuy2, 320, 240};
    const MediaType other{FormatType::Other, Subtype::Mjpg, 320, 240};
    EXPECT_EQ(renderer.CheckMediaType(&mjpg), 0);
    EXPECT_NE(renderer.CheckMediaType(&rgb24), 0);
    EXPECT_NE(renderer.CheckMediaType(&other), 0);
    EXPECT_NE(renderer.CheckMediaType(nullptr), 0);
    renderer.setJpegMode(false);
    EXPECT_NE(renderer.CheckMediaType(&mjpg), 0);
    for (const MediaType *t : {&rgb24, &rgb32, &argb})
        EXPECT_EQ(renderer.CheckMediaType(t), 0);
    EXPECT_NE(renderer.CheckMediaType(&yuy2), 0);
    EXPECT_EQ(renderer.SetMediaType(nullptr), 1);
    EXPECT_EQ(renderer.DoRenderSample(nullptr), 1);
    renderer.Teardown();
    renderer.Teardown(); // finds nothing left
}

std::atomic<int> g_fileFrames{0};
void OnFileFrameWritten()
{
    ++g_fileFrames;
}

TEST_F(NestoStream, OneShotFrameFile)
{
    connect();
    EXPECT_EQ(FrameToBMPFile(), NESTO_FAILURE); // no file-frame callback
    SetFileFrameCallback(OnFileFrameWritten);
    beginScan(*pen_);
    EXPECT_EQ(FrameToBMPFile(), NESTO_FAILURE); // a scan runs
    endScan(*pen_, false);
    g_fileFrames = 0;
    EXPECT_EQ(FrameToBMPFile(), NESTO_OK);
    EXPECT_EQ(FrameToBMPFile(), NESTO_FAILURE); // armed already
    EXPECT_EQ(pen_->deliverSample(frame(3, 77)), 0);
    EXPECT_EQ(g_fileFrames, 1);
    const Bytes file = ReadFile(dataFolder() / "IMAGE");
    ASSERT_EQ(file.size(), 54u + 320u * 240u * 3u);
    EXPECT_EQ(file[0], 'B');
    EXPECT_EQ(file[10], 54);
    EXPECT_EQ(file[18] | file[19] << 8, 320);
    EXPECT_EQ(file[22] | file[23] << 8, 240);
    EXPECT_EQ(file[28], 24);
    EXPECT_EQ(pen_->deliverSample(frame(4, 78)), 0);
    EXPECT_EQ(g_fileFrames, 1); // one frame only
    EXPECT_FALSE(app().renderer()->busy());
}

struct ImageCall {
    Bytes sample, bitmap;
};
std::mutex g_imageMutex;
std::vector<ImageCall> g_images;
void OnImageFrame(const uint8_t *sample, int sampleSize, const uint8_t *bitmap, int bitmapSize)
{
    std::lock_guard lock(g_imageMutex);
    g_images.push_back({Bytes(sample, sample + sampleSize), bitmap ? Bytes(bitmap, bitmap + bitmapSize) : Bytes()});
}

TEST_F(NestoStream, FrameCallbackModeConvertsEveryFrame)
{
    connect();
    SetTestImageCallbackFunc(OnImageFrame);
    g_images.clear();
    pen_->clearRequests();
    EXPECT_EQ(UseFrameCallback(1), NESTO_OK);
    EXPECT_EQ(pen_->registerWrites().size(), 5u); // the sensor set up again
    EXPECT_EQ(ScanStart(), NESTO_FAILURE);
    const auto pose = CodeLinePose(200);
    EXPECT_EQ(pen_->deliverSample(CameraFrame(CodeLine().page, pose, 9, SceneLight())), 0);
    EXPECT_EQ(pen_->deliverSample(pal::camera::EncodeCameraFrame(pal::camera::UniformFrame(100), 10)), 0);
    {
        std::lock_guard lock(g_imageMutex);
        ASSERT_EQ(g_images.size(), 2u);
        const Bytes &bmp = g_images[0].bitmap;
        ASSERT_EQ(bmp.size(), 62u + 32u * 176u); // rows padded to 32 bytes
        EXPECT_EQ(bmp[0], 'B');
        EXPECT_EQ(size_t(bmp[2] | bmp[3] << 8), bmp.size());
        EXPECT_EQ(bmp[10], 62);
        EXPECT_EQ(bmp[28], 1);
        EXPECT_GE(
            Agree(UnpackBits(bmp.data() + 62, 240, 176, 32), pal::camera::WindowCoverage(CodeLine().page, pose)).clear,
            0.98);
        // The sample handed back has its true size in the header.
        EXPECT_EQ(g_images[0].sample[595], 0x00);
        EXPECT_EQ(g_images[0].sample[596], 0xF0);
        EXPECT_TRUE(g_images[1].bitmap.empty());
    }
    EXPECT_EQ(UseFrameCallback(0), NESTO_OK);
    EXPECT_FALSE(pen_->streaming());
    EXPECT_EQ(ScanStart(), NESTO_OK); // begins, but no frame comes
    EXPECT_EQ(pen_->deliverSample(frame(1, 1)), -1);
    EXPECT_EQ(ScanStop(), NESTO_OK);
}

} // namespace
} // namespace nestotest
