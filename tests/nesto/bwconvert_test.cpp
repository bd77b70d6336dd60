// Black-and-white conversion of camera frames: the frame counter, decoding,
// the contrast test, the dark-background decision, the surface fit, the
// three windows, and the twin for uncompressed frames. Scenes are a printed
// code line under uneven light; the ground truth is the page's ink.
#include "nesto_support.h"

#include "jpegdecoder.h"

#include <random>

namespace nestotest {
namespace {

using nesto::Bits;
using nesto::ColourImage;
using pal::camera::Optics;

// Turns a camera JPEG into pixels the way the tests need it: the frame counter sits in the height
// field, so it has to be patched before the decoder will take the frame. The patch writes into the
// buffer, hence the copy, which leaves the caller's bytes as they were. A failed decode is
// recorded but does not stop the test, so the caller may get an empty image back.
ColourImage Decode(const Bytes &jpeg)
{
    Bytes copy = jpeg;
    nesto::ReadAndPatchFrameCounter(copy.data(), copy.size());
    nesto::JpegDecoder decoder;
    ColourImage image;
    EXPECT_TRUE(decoder.decode(copy.data(), copy.size(), &image));
    return image;
}

// Hands rendered pixels to the conversion without a JPEG round trip, for tests where decoding does
// not matter.
ColourImage FromRgb(const pal::camera::RgbImage &rgb)
{
    return ColourImage{rgb.width, rgb.height, rgb.pixels};
}

// The agreement limits in the tests below, such as 0.97 and 0.995, are met under this light and
// noise; changing a value here can call for new limits there.
Optics UnevenLight()
{
    Optics o;
    o.falloff = 0.35;
    o.spot = 0.25;
    o.noise = 3;
    return o;
}

// Built on UnevenLight so that a test switching between the two changes nothing but the inversion.
Optics Inverted()
{
    Optics o = UnevenLight();
    o.inverted = true;
    return o;
}

// Keeps the status and the image apart because a status of 0 does not promise an image: a frame
// without contrast gives 0 and no bits.
struct Converted {
    int result = 0;
    std::optional<Bits> bits;
};

// Settings and work buffers come in by reference since they carry state from frame to frame: the
// settings hold the frame count and the kept background decision, the work buffers the decision
// used last. Tests that share them between calls depend on the order of those calls.
Converted Convert(const ColourImage &image, nesto::BWSettings &settings, nesto::BWWork &work)
{
    Converted c;
    c.result = nesto::ConvertJpegFrameToBW(&image, &settings, &work, &c.bits);
    return c;
}

// Builds a start of frame header by hand at offset 590. Marker, length and precision take five
// bytes, so the height lies at 595 and 596, high byte first, and reads 0x0007 = 7. Patching turns
// it into 0x00F0 = 240 and leaves the width, 0x0140 = 320, alone.
TEST(NestoFrameCounter, IsReadFromTheHeightFieldAndPatched)
{
    Bytes sample(700, 0x11);
    const uint8_t head[] = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x07, 0x01, 0x40};
    std::copy(std::begin(head), std::end(head), sample.begin() + 590);
    EXPECT_EQ(nesto::ReadAndPatchFrameCounter(sample.data(), sample.size()), 7);
    EXPECT_EQ(Bytes(sample.begin() + 595, sample.begin() + 599), (Bytes{0x00, 0xF0, 0x01, 0x40}));

    // With no header in the sample the answer is -1 and no byte changes, so a frame from elsewhere
    // cannot be damaged by the patch.
    Bytes plain(700, 0x11);
    EXPECT_EQ(nesto::ReadAndPatchFrameCounter(plain.data(), plain.size()), -1);
    EXPECT_EQ(plain, Bytes(700, 0x11));
    // A sample too short to hold the header is left alone.
    Bytes shortSample(sample.begin(), sample.begin() + 598);
    // The header's last byte, the low half of the width, is at offset 598, so 598 bytes are
    // exactly one too few.
    const Bytes before = shortSample;
    EXPECT_EQ(nesto::ReadAndPatchFrameCounter(shortSample.data(), shortSample.size()), -1);
    EXPECT_EQ(shortSample, before);
    EXPECT_EQ(nesto::ReadAndPatchFrameCounter(nullptr, 1000), -1);
}

// Shows why reading the counter must come before decoding, and that the patch works in place: the
// very buffer the decoder refused is accepted afterwards.
TEST(NestoFrameCounter, CameraFramesDecodeOnlyOncePatched)
{
    const auto image = pal::camera::RenderCameraFrame(CodeLine().page, CodeLinePose(100), UnevenLight(), 0);
    Bytes frame = pal::camera::EncodeCameraFrame(image, 0);
    ASSERT_EQ(pal::camera::FindStartOfFrame(frame), 590);
    nesto::JpegDecoder decoder;
    ColourImage decoded;
    // Counter 0 in the height field: not a frame a decoder takes.
    EXPECT_FALSE(decoder.decode(frame.data(), frame.size(), &decoded));
    // 0 is a real counter value here; only -1 means that no counter was found.
    EXPECT_EQ(nesto::ReadAndPatchFrameCounter(frame.data(), frame.size()), 0);
    // The same decoder takes the next good frame.
    ASSERT_TRUE(decoder.decode(frame.data(), frame.size(), &decoded));
    EXPECT_EQ(decoded.width, 320);
    EXPECT_EQ(decoded.height, 240);

    // Both bytes are nonzero and different, so a mix-up of the byte order would show as 0x3412.
    Bytes counted = pal::camera::EncodeCameraFrame(image, 0x1234);
    EXPECT_EQ(nesto::ReadAndPatchFrameCounter(counted.data(), counted.size()), 0x1234);
}

TEST(NestoDecoder, TakesCameraFormsAndRefusesBrokenFrames)
{
    const auto image = pal::camera::RenderCameraFrame(CodeLine().page, CodeLinePose(300), UnevenLight(), 0);
    for (auto form : {pal::camera::JpegForm::Camera, pal::camera::JpegForm::CameraNoHuffman,
                      pal::camera::JpegForm::CameraGrey, pal::camera::JpegForm::Plain}) {
        SCOPED_TRACE(int(form));
        const Bytes frame = pal::camera::EncodeCameraFrame(image, 5, form);
        // FF C4 is the JPEG marker that introduces Huffman tables. In the compressed data an FF
        // byte is followed by 00 or a restart marker, so the search does not hit there by chance.
        // Frames of the form without tables must decode all the same.
        const uint8_t huffman[] = {0xFF, 0xC4};
        const bool hasTables =
            std::search(frame.begin(), frame.end(), std::begin(huffman), std::end(huffman)) != frame.end();
        EXPECT_EQ(hasTables, form != pal::camera::JpegForm::CameraNoHuffman);
        const ColourImage decoded = Decode(frame);
        ASSERT_EQ(decoded.pixels.size(), 320u * 240u * 3u);
        if (form == pal::camera::JpegForm::CameraGrey) {
            // A grey frame still comes out with three bytes per pixel, so the loop steps by 3 and
            // wants the three equal.
            for (size_t i = 0; i < decoded.pixels.size(); i += 3)
                ASSERT_TRUE(decoded.pixels[i] == decoded.pixels[i + 1] && decoded.pixels[i] == decoded.pixels[i + 2]);
        }
    }
    // Patched first, so that the cut below is the only reason left for a refusal.
    Bytes frame = pal::camera::EncodeCameraFrame(image, 5);
    nesto::ReadAndPatchFrameCounter(frame.data(), frame.size());
    nesto::JpegDecoder decoder;
    ColourImage decoded;
    const Bytes truncated(frame.begin(), frame.begin() + long(frame.size() / 2));
    EXPECT_FALSE(decoder.decode(truncated.data(), truncated.size(), &decoded));
    EXPECT_TRUE(decoded.pixels.empty());
    Bytes garbage(4000);
    // The fixed seed gives the same garbage on every run.
    std::mt19937 random(3);
    for (auto &b : garbage)
        b = uint8_t(random());
    EXPECT_FALSE(decoder.decode(garbage.data(), garbage.size(), &decoded));
    // The same decoder has just refused two inputs; neither failure may linger.
    EXPECT_TRUE(decoder.decode(frame.data(), frame.size(), &decoded));
}

// A camera frame that libjpeg-turbo decodes whole but with a warning is
// taken, pixel for pixel as the clean frame; one it refuses with an error, or
// whose data ends early, is not.
TEST(NestoDecoder, TakesFramesDecodedWholeWithAWarning)
{
    const auto image = pal::camera::RenderCameraFrame(CodeLine().page, CodeLinePose(200), UnevenLight(), 0);
    Bytes clean = pal::camera::EncodeCameraFrame(image, 5);
    // Every case below is derived from the patched frame, so none is refused merely for its height
    // field.
    nesto::ReadAndPatchFrameCounter(clean.data(), clean.size());
    const ColourImage reference = Decode(clean);
    ASSERT_FALSE(reference.pixels.empty());
    struct Case {
        const char *name;
        Bytes frame;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"two stray bytes before the scan", StrayBytesBeforeScan(clean), true},
        {"a bad sample precision",
         [&] {
             Bytes f = clean;
             // Offset 594 is the header's 590 plus two marker and two length bytes. Baseline JPEG
             // allows 8-bit samples only.
             f[594] = 12; // the start of frame's precision
             return f;
         }(),
         false},
        {"the data ends in the middle of the scan", Bytes(clean.begin(), clean.begin() + long(clean.size() * 3 / 4)),
         false},
    };
    nesto::JpegDecoder decoder;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ColourImage decoded;
        EXPECT_EQ(decoder.decode(c.frame.data(), c.frame.size(), &decoded), c.taken);
        if (c.taken) {
            EXPECT_EQ(decoded.width, 320);
            EXPECT_EQ(decoded.height, 240);
            EXPECT_EQ(decoded.pixels, reference.pixels);
        } else {
            EXPECT_TRUE(decoded.pixels.empty());
        }
        // Whatever came before, the next clean frame decodes.
        ASSERT_TRUE(decoder.decode(clean.data(), clean.size(), &decoded));
    }
}

// The window is divided into 16 by 12 cells, and the maps give the cell of each column and row.
// 240 / 16 = 15 columns fit evenly; 176 / 12 is about 14.67, so the rows per cell must vary
// between 14 and 15.
TEST(NestoConversion, GridMapsOfTheWindows)
{
    auto s = nesto::CreateBWSettingsForType(1);
    ASSERT_TRUE(s);
    std::vector<int> columns(16), rows(12);
    for (int j = 0; j < 240; ++j)
        ++columns[size_t(s->columnMap[size_t(j)])];
    for (int i = 0; i < 176; ++i)
        ++rows[size_t(s->rowMap[size_t(i)])];
    EXPECT_EQ(columns, std::vector<int>(16, 15));
    for (int r : rows)
        EXPECT_TRUE(r == 14 || r == 15) << r;
    // Row 44 falls exactly on a cell border, 44 * 12 / 176 = 3, where a rounding slip would give
    // 2.
    EXPECT_EQ(s->rowMap[44], 3);
    // Integer division: 42240 / 2298 gives 18.
    EXPECT_EQ(s->histogramFloor, 240 * 176 / 2298);
    EXPECT_FALSE(nesto::CreateBWSettingsForType(3));
    // The window would end at column 100 + 240 = 340 of a frame 320 wide.
    EXPECT_FALSE(nesto::CreateBWSettings(240, 176, 100, 32, 240, 176)); // beyond the source
    // This window fits the frame; only the output width is wrong, as 100 pixels do not fill whole
    // bytes.
    EXPECT_FALSE(nesto::CreateBWSettings(240, 176, 40, 32, 100, 96));   // output width not a multiple of 8
}

// Lack of contrast is an ordinary outcome and no error: the status stays 0 and only the missing
// bits tell the caller.
TEST(NestoConversion, UniformFrameHasNoContrast)
{
    const ColourImage grey = Decode(pal::camera::EncodeCameraFrame(pal::camera::UniformFrame(128), 1));
    for (int type : {0, 1, 2}) {
        SCOPED_TRACE(type);
        auto s = nesto::CreateBWSettingsForType(type);
        auto w = nesto::CreateBWWorkBuffers(*s);
        const Converted c = Convert(grey, *s, *w);
        EXPECT_EQ(c.result, 0);
        EXPECT_FALSE(c.bits);
    }
}

TEST(NestoConversion, RefusesWhatIsNotACameraFrame)
{
    auto s = nesto::CreateBWSettingsForType(1);
    std::optional<Bits> bits;
    // The buffer matches the stated size, so it is the size itself that is refused.
    ColourImage small{160, 120, Bytes(160 * 120 * 3, 200)};
    EXPECT_EQ(nesto::ConvertJpegFrameToBW(&small, s.get(), nullptr, &bits), -99);
    // A good frame, so that each refusal after it comes from the one null argument that matters.
    ColourImage camera = FromRgb(pal::camera::RenderCameraFrame(CodeLine().page, CodeLinePose(50), {}, 0));
    EXPECT_EQ(nesto::ConvertJpegFrameToBW(nullptr, s.get(), nullptr, &bits), -99);
    EXPECT_EQ(nesto::ConvertJpegFrameToBW(&camera, nullptr, nullptr, &bits), -99);
    EXPECT_EQ(nesto::ConvertJpegFrameToBW(&camera, s.get(), nullptr, nullptr), -99);
    // Without work buffers temporary ones serve.
    EXPECT_EQ(nesto::ConvertJpegFrameToBW(&camera, s.get(), nullptr, &bits), 0);
    EXPECT_TRUE(bits);
}

// Compares the converted bits with the ink the page has under the same window. Type 0 is left out
// because its shrunk output does not match the frame pixel for pixel; the next test checks it
// against type 1.
TEST(NestoConversion, InkUnderUnevenLightBecomesBlackInEveryWindow)
{
    const CodeLineScene &scene = CodeLine();
    struct Window {
        int type, x, y, w, h;
    };
    // Both windows are centred in the 320 by 240 frame: 40 + 240 + 40 and 84 + 152 + 84 across, 32
    // + 176 + 32 and 72 + 96 + 72 down.
    for (const Window &win : {Window{1, 40, 32, 240, 176}, Window{2, 84, 72, 152, 96}}) {
        SCOPED_TRACE(win.type);
        auto s = nesto::CreateBWSettingsForType(win.type);
        auto w = nesto::CreateBWWorkBuffers(*s);
        // Settings and buffers serve all five positions in turn, so the background decision must
        // stay light across them. The last position depends on the length of the printed line and
        // so reaches its end; those past 500 also get a tilted pose.
        for (double along : {0.0, 250.0, 600.0, 900.0, scene.right - scene.left - 180}) {
            SCOPED_TRACE(along);
            const auto pose = CodeLinePose(along, along > 500 ? 2.5 : 0);
            const ColourImage image = Decode(CameraFrame(scene.page, pose, 1, UnevenLight(), int(along)));
            const Converted c = Convert(image, *s, *w);
            ASSERT_EQ(c.result, 0);
            ASSERT_TRUE(c.bits);
            EXPECT_FALSE(w->dark);
            const Agreement a = Agree(UnpackBits(c.bits->data(), win.w, win.h, win.w / 8),
                                      pal::camera::WindowCoverage(scene.page, pose, win.x, win.y, win.w, win.h));
            EXPECT_GE(a.all, 0.97);
            EXPECT_GE(a.clear, 0.995);
        }
    }
}

// Both conversions see the same frames in the same order, each with its own settings, so their
// decisions cannot drift apart.
TEST(NestoConversion, ShrunkWindowIsTheOrOfTheFullOne)
{
    auto full = nesto::CreateBWSettingsForType(1);
    auto shrunk = nesto::CreateBWSettingsForType(0);
    auto fw = nesto::CreateBWWorkBuffers(*full);
    auto sw = nesto::CreateBWWorkBuffers(*shrunk);
    for (double along : {120.0, 480.0}) {
        const ColourImage image = Decode(CameraFrame(CodeLine().page, CodeLinePose(along), 1, UnevenLight()));
        const Converted a = Convert(image, *full, *fw);
        const Converted b = Convert(image, *shrunk, *sw);
        ASSERT_TRUE(a.bits && b.bits);
        ASSERT_EQ(b.bits->size(), 19u * 96u);
        const Bytes black = UnpackBits(a.bits->data(), 240, 176, 30);
        Bytes expected(152 * 96, 0);
        for (int i = 0; i < 176; ++i)
            for (int j = 0; j < 240; ++j)
                if (black[size_t(i) * 240 + size_t(j)]) {
                    // Several source pixels share a target, and one black one is enough: columns 0
                    // and 1 go to 0, columns 2 and 3 to 1. Keep the float arithmetic: row 11 lands
                    // on 11 * 96 / 176 = 6, where rounding decides the target row, and the
                    // comparison is exact.
                    const int x = int(float(j) * (152.0f / 240.0f)), y = int(float(i) * (96.0f / 176.0f));
                    expected[size_t(y) * 152 + size_t(x)] = 1;
                }
        EXPECT_EQ(UnpackBits(b.bits->data(), 152, 96, 19), expected);
    }
}

// A decision changes only at the fifth frame that speaks against it. One light frame sets the
// start, four dark ones are held back, the fifth switches; after the reset the same happens the
// other way round.
TEST(NestoConversion, DarkPaperIsRecognisedAtTheFifthFrame)
{
    const CodeLineScene &scene = CodeLine();
    auto s = nesto::CreateBWSettingsForType(1);
    auto w = nesto::CreateBWWorkBuffers(*s);
    int frame = 0;
    // Each call also advances the state in the settings, so the calls cannot be reordered. The
    // lambda returns a value, which rules out the ASSERT macros inside it.
    auto convertAt = [&](double along, const Optics &optics) {
        const auto pose = CodeLinePose(along);
        const ColourImage image = Decode(CameraFrame(scene.page, pose, 1, optics, frame++));
        Converted c = Convert(image, *s, *w);
        EXPECT_TRUE(c.bits);
        return std::make_pair(c, pal::camera::WindowCoverage(scene.page, pose));
    };
    convertAt(100, UnevenLight());
    EXPECT_FALSE(w->dark);
    for (int k = 0; k < 4; ++k) {
        convertAt(150 + 20 * k, Inverted());
        EXPECT_FALSE(w->dark) << k; // kept back
    }
    auto [fifth, coverage] = convertAt(250, Inverted());
    EXPECT_TRUE(w->dark);
    ASSERT_TRUE(fifth.bits);
    const Agreement a = Agree(UnpackBits(fifth.bits->data(), 240, 176, 30), coverage);
    EXPECT_GE(a.clear, 0.99);
    // Once 21 frames were analysed the decision stays for the rest of the scan.
    while (s->frameCount <= 20)
        convertAt(300, Inverted());
    // Six light frames, one more than would switch an open decision, so staying dark shows that it
    // is settled.
    for (int k = 0; k < 6; ++k)
        convertAt(320, UnevenLight());
    EXPECT_TRUE(w->dark);
    // The next scan decides anew, starting from the kept decision.
    nesto::ResetScanAnalysis(*s);
    // The reset reopens the analysis but keeps the decision, which is why the next four light
    // frames are still treated as dark.
    EXPECT_TRUE(s->darkBackground);
    for (int k = 0; k < 4; ++k) {
        convertAt(340, UnevenLight());
        EXPECT_TRUE(w->dark);
    }
    convertAt(360, UnevenLight());
    EXPECT_FALSE(w->dark);
}

// A fixed mode takes effect at the next frame, with no wait for five: mode 1 forces dark, mode 2
// light, each tried on paper of the opposite kind.
TEST(NestoConversion, BackgroundModesFixTheDecision)
{
    const CodeLineScene &scene = CodeLine();
    auto s = nesto::CreateBWSettingsForType(1);
    auto w = nesto::CreateBWWorkBuffers(*s);
    nesto::SetBackgroundMode(*s, 1);
    for (int k = 0; k < 3; ++k) {
        Convert(Decode(CameraFrame(scene.page, CodeLinePose(200 + 30 * k), 1, UnevenLight())), *s, *w);
        EXPECT_TRUE(w->dark); // light paper all the same
    }
    nesto::SetBackgroundMode(*s, 2);
    const auto pose = CodeLinePose(400);
    const Converted c = Convert(Decode(CameraFrame(scene.page, pose, 1, Inverted())), *s, *w);
    EXPECT_FALSE(w->dark);
    ASSERT_TRUE(c.bits);
    // Light print read as if it were dark print on light paper: the print is not found.
    const Bytes black = UnpackBits(c.bits->data(), 240, 176, 30);
    const auto coverage = pal::camera::WindowCoverage(scene.page, pose);
    // Coverage of 192 and up picks pixels well inside the print and leaves out its soft edges. The
    // minimum of 1000 such pixels keeps the comparison with half of them meaningful.
    size_t ink = 0, found = 0;
    for (size_t i = 0; i < black.size(); ++i)
        if (coverage[i] >= 192) {
            ++ink;
            found += black[i];
        }
    ASSERT_GT(ink, 1000u);
    EXPECT_LT(found, ink / 2);
    nesto::SetBackgroundMode(*s, 0);
    EXPECT_FALSE(s->backgroundCompensation);
}

// Starts from a known solution, computes the right side from it and expects the solver to find it
// again.
TEST(NestoConversion, SurfaceSolverSolvesAndRefusesSingularSystems)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(-1, 1);
    float m[6][6], a[6][6], truth[6], b[6];
    for (auto &row : m)
        for (float &v : row)
            v = value(random);
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            // The product of m transposed and m plus 6 on the diagonal is symmetric and positive
            // definite, so the system is solvable whatever the random values are.
            a[i][j] = i == j ? 6.0f : 0.0f;
            for (int k = 0; k < 6; ++k)
                a[i][j] += m[k][i] * m[k][j];
        }
    for (float &t : truth)
        t = value(random) * 100;
    for (int i = 0; i < 6; ++i) {
        b[i] = 0;
        for (int j = 0; j < 6; ++j)
            b[i] += a[i][j] * truth[j];
    }
    float x[6];
    ASSERT_TRUE(nesto::SolveSurface(a, b, 3, x));
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(x[i], truth[i], 1e-3 * 100);
    // A pivot that needs the row exchange.
    float swapped[6][6] = {};
    float rhs[6] = {2, 1, 3, 4, 5, 6};
    // The first equation reads x[1] = 2 and the second x[0] = 1. The first diagonal element is 0,
    // so elimination without an exchange would divide by zero.
    swapped[0][1] = 1;
    swapped[1][0] = 1;
    for (int i = 2; i < 6; ++i)
        swapped[i][i] = 1;
    ASSERT_TRUE(nesto::SolveSurface(swapped, rhs, 3, x));
    EXPECT_FLOAT_EQ(x[0], 1);
    EXPECT_FLOAT_EQ(x[1], 2);
    float singular[6][6];
    // Row 5 becomes a copy of row 4, so the matrix has no inverse.
    std::copy(&a[0][0], &a[0][0] + 36, &singular[0][0]);
    for (int j = 0; j < 6; ++j)
        singular[5][j] = singular[4][j];
    // The nines reveal any write: a refused system must leave the output as it was.
    float untouched[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_FALSE(nesto::SolveSurface(singular, b, 3, untouched));
    EXPECT_EQ(std::vector<float>(untouched, untouched + 6), std::vector<float>(6, 9));
}

// The conversion object keeps the background decision between calls, while the frame index passed
// in tells it where in the scan it is. The order of the blocks therefore matters: each starts from
// what the one before left behind.
TEST(NestoRawConversion, FollowsItsOwnFixedRules)
{
    const CodeLineScene &scene = CodeLine();
    nesto::RawConversion raw;
    nesto::RawConversionResult result;
    const auto grey = pal::camera::UniformFrame(90);
    ASSERT_EQ(raw.convert(grey.pixels.data(), grey.pixels.size(), 0, &result), 0);
    EXPECT_TRUE(result.empty);
    EXPECT_FALSE(result.bits);
    EXPECT_EQ(raw.convert(grey.pixels.data(), 1000, 0, &result), -1);
    EXPECT_EQ(raw.convert(nullptr, 0, 0, &result), -1);

    // Bits of a light frame: set where white.
    const auto pose = CodeLinePose(300);
    const auto light = pal::camera::RenderCameraFrame(scene.page, pose, UnevenLight(), 0);
    ASSERT_EQ(raw.convert(light.pixels.data(), light.pixels.size(), 0, &result), 0);
    ASSERT_TRUE(result.bits);
    EXPECT_FALSE(result.dark);
    EXPECT_GT(result.meanContrast, 150);
    EXPECT_GE(Agree(UnpackBits(result.bits->data(), 240, 176, 30), pal::camera::WindowCoverage(scene.page, pose)).clear,
              0.98);
    // Analysed while at most 15 frames of the scan were: from the 17th on the kept decision holds.
    const auto inverted = pal::camera::RenderCameraFrame(scene.page, pose, Inverted(), 0);
    // With index 0 above, this makes 16 light frames, indices 0 to 15, which use up the analysis;
    // their results are not needed.
    for (int index = 1; index < 16; ++index)
        raw.convert(light.pixels.data(), light.pixels.size(), index, &result);
    // Six dark frames would be enough to switch if the analysis were still open.
    for (int index = 16; index < 22; ++index) {
        raw.convert(inverted.pixels.data(), inverted.pixels.size(), index, &result);
        EXPECT_FALSE(result.dark) << index;
    }
    // Frame index 0 begins a new analysis: the fifth dark frame switches.
    for (int index = 0; index < 5; ++index) {
        // The kept decision is light at first, so indices 0 to 3 still report light and index 4,
        // the fifth frame, reports dark.
        raw.convert(inverted.pixels.data(), inverted.pixels.size(), index, &result);
        EXPECT_EQ(result.dark, index == 4) << index;
    }
}

} // namespace
} // namespace nestotest
