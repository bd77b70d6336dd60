// Whole scans from the pen-stream simulator through the library with the
// default settings, line extraction on: the finished image holds the code
// line's glyphs and nothing of the print above and below, its height follows
// the crop rule, and Tesseract with the stock English data reads the code
// line from it.
#include "bitimage.h"

#include <cctype>
#include <memory>
#include <string>

#include <tesseract/baseapi.h>

#include <pensim/pensim.h>

#include "imagelib.h"
#include "skew_chunks.h"

namespace {

std::string without_spaces(std::string s)
{
    s.erase(std::remove_if(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); }), s.end());
    return s;
}

// Reads one line of code-line characters, as a raw single line with 20 white
// pixels added around it: so set, the stock English data reads the line's '>'
// and its long runs of 0 most reliably.
std::string read_code_line(const Pixels &p)
{
    constexpr int pad = 20;
    const int w = p.width + 2 * pad, h = p.height + 2 * pad;
    std::vector<unsigned char> grey(size_t(w) * size_t(h), 255);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (p.at(x, y))
                grey[size_t(y + pad) * w + size_t(x + pad)] = 0;
    tesseract::TessBaseAPI engine;
    if (engine.Init("/usr/share/tesseract-ocr/5/tessdata", "eng") != 0)
        return "(no eng data)";
    engine.SetPageSegMode(tesseract::PSM_RAW_LINE);
    engine.SetVariable("tessedit_char_whitelist", "0123456789+>");
    engine.SetImage(grey.data(), w, h, 1, w);
    const std::unique_ptr<char[]> text(engine.GetUTF8Text());
    return without_spaces(text ? std::string(text.get()) : std::string());
}

// Rows of the first and last ink.
struct InkRows {
    int first = -1, last = -1;
};

InkRows ink_rows(const Pixels &p)
{
    InkRows r;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (p.at(x, y)) {
                if (r.first < 0)
                    r.first = y;
                r.last = y;
                break;
            }
    return r;
}

// The crop: 11 white rows above the ink (fewer when the ink began higher in
// the whole image) and 12 below it.
void expect_crop_rule(const Pixels &p)
{
    const InkRows rows = ink_rows(p);
    ASSERT_GE(rows.first, 0) << "no ink";
    EXPECT_LE(rows.first, 11);
    EXPECT_EQ(p.height, rows.last - rows.first + 24);
}

class ScanExtractTest : public WholeScanTest {
protected:
    // Feeds the recorded scan message by message; the image it delivered.
    static Pixels scan_image(const pensim::Scan &scan)
    {
        CallbackTrace::reset();
        EXPECT_TRUE(feed_messages(scan.dat).empty());
        EXPECT_EQ(CallbackTrace::images.size(), 1u);
        if (CallbackTrace::images.size() != 1 || !CallbackTrace::images[0]->p_image)
            return Pixels();
        const ScanImage *image = CallbackTrace::images[0];
        ScanResult r{};
        r.width = image->width;
        r.height = image->height;
        r.byte_width = image->byte_width;
        r.pixels = image->p_image;
        return unpack(r);
    }
};

// Glyph components of the printed line on the page.
size_t printed_components(const pensim::Page &page)
{
    const int left = int(page.lineLeft) - 2, top = int(page.lineTop) - 2;
    Pixels line(int(page.lineRight) + 3 - left, int(page.lineBottom) + 3 - top);
    for (int y = 0; y < line.height; ++y)
        for (int x = 0; x < line.width; ++x)
            line.at(x, y) = page.at(left + x, top + y) >= 128;
    return blobs(line).size();
}

// Whether every ink pixel of part lies in whole, part's row r on whole's row r + shift.
bool lies_in(const Pixels &part, const Pixels &whole, int shift)
{
    if (part.width != whole.width)
        return false;
    for (int y = 0; y < part.height; ++y)
        for (int x = 0; x < part.width; ++x)
            if (part.at(x, y) && (y + shift >= whole.height || !whole.at(x, y + shift)))
                return false;
    return true;
}

// A slip with print above and below the code line, in a frame wide enough to
// catch it: the image keeps the code line's glyphs, whole, and drops the rest.
TEST_F(ScanExtractTest, SlipKeepsTheCodeLineAlone)
{
    for (pensim::Style style : {pensim::Style::Camera, pensim::Style::CameraSmall}) {
        SCOPED_TRACE(pensim::styleInfo(style).name);
        const pensim::Scan scan = pensim::simulate(pensim::scenario("slip", style, 4));
        const Pixels cut = scan_image(scan);
        ASSERT_GT(cut.width, 0);
        apply([](ScanSettings *s) { s->line_extraction = 0; });
        const Pixels whole = scan_image(scan);
        apply([](ScanSettings *s) { s->line_extraction = 1; });
        ASSERT_EQ(whole.width, cut.width);

        expect_crop_rule(cut);
        const std::vector<Blob> parts = blobs(cut);
        EXPECT_EQ(parts.size(), printed_components(scan.page));
        // The ink spans about the printed line's height: nothing from the lines
        // around it, which lie more than 20 rows away.
        const InkRows rows = ink_rows(cut);
        EXPECT_LE(rows.last - rows.first + 1, scan.page.lineBottom - scan.page.lineTop + 8);
        // Every pixel kept is the finished image's own, and the neighbours' ink is gone.
        bool found = false;
        for (int shift = 0; shift < whole.height && !found; ++shift)
            found = lies_in(cut, whole, shift);
        EXPECT_TRUE(found) << "the kept ink is not the finished image's";
        EXPECT_GT(black_count(whole), black_count(cut) + 2000);
        EXPECT_EQ(read_code_line(cut), without_spaces(scan.truth.text));
    }
}

// A pen turned against the line moves along it: the line lies along the
// motion in every chunk, and so must the path. The frames are rectangles
// along the sensor's axes; print that goes on beyond a frame's edge is held
// cut along it, and profiles taken along an axis gain the cuts' sharp edges.
// A few chunks taken along the axis carry the line into the print around it,
// or, at 800 dpi, where a 96-pixel frame leaves 8 pixels to spare, out of the
// image. The sweeps are the simulator's turned-pen conditions that came out
// so.
TEST_F(ScanExtractTest, TurnedPenReadsWithThePathAlongItsMotion)
{
    struct Case {
        const char *condition;
        pensim::Style style;
        uint32_t seed;
    };
    ChunkTrace trace;
    chunks_set_trace(&trace);
    // clang-format off
    for (const Case &c : {Case{"print-rotated", pensim::Style::Camera, 5}, Case{"rotated", pensim::Style::Usb800, 8},
                          Case{"rotated", pensim::Style::Usb800, 20}, Case{"print-rotated", pensim::Style::Usb800, 2}}) {
        // clang-format on
        const pensim::Scan scan = pensim::simulate(pensim::condition(c.condition, c.style, c.seed));
        SCOPED_TRACE(std::string(c.condition) + " " + pensim::styleInfo(c.style).name + " seed " +
                     std::to_string(c.seed) + ", turned " + std::to_string(scan.params.rotationDeg));
        const Pixels cut = scan_image(scan);
        ASSERT_GT(cut.width, 0);
        for (int k = 0; k < trace.chunks; ++k)
            EXPECT_LE(std::abs(trace.records[k].best_offset), 1) << "chunk " << k;
        EXPECT_EQ(read_code_line(cut), without_spaces(scan.truth.text));
    }
    chunks_set_trace(nullptr);
}

struct OcrCase {
    const char *scenario;
    pensim::Style style;
    bool right_to_left = false; // the scenario swept the other way
    double rotation = 0;        // degrees the pen is turned, in place of the scenario's
    double drift = 0;           // degrees the motion runs off the line, in place of the scenario's
};

class ScanOcrTest : public ScanExtractTest, public ::testing::WithParamInterface<OcrCase> {};

TEST_P(ScanOcrTest, TesseractReadsTheCodeLine)
{
    const OcrCase c = GetParam();
    pensim::Params params = pensim::scenario(c.scenario, c.style, 7);
    if (c.right_to_left)
        params.sweep = pensim::Sweep::RightToLeft;
    if (c.rotation != 0)
        params.rotationDeg = c.rotation;
    if (c.drift != 0)
        params.driftDeg = c.drift;
    const pensim::Scan scan = pensim::simulate(params);
    const Pixels cut = scan_image(scan);
    ASSERT_GT(cut.width, 0);
    expect_crop_rule(cut);
    EXPECT_EQ(read_code_line(cut), without_spaces(scan.truth.text));
}

// Both sweep directions at 500, 650 and 800 dpi; then hands less steady:
// speed changes, drift, the pen turned, print around the line, lost frames.
// A right-to-left sweep at 800 dpi starts over the line's end ('>' and a
// digit): its first chunk's own pick may be up to 10 degrees off, and it must
// take the angle of the chunks after it, or the line moves out of the
// 96-pixel frame. At 800 dpi a 96-pixel frame leaves 8 pixels to spare
// either side of the glyphs: a pen turned a degree must still give a path
// along its motion to a fraction of a degree, and a pen turned 12 degrees a
// path through the middle of the frames. Drifting 2 degrees off the line
// with print around it, the tall camera frames must keep the code line in
// the middle of the image, or line extraction keeps the print above. Sweeps
// to and fro must give the line once.

// clang-format off
const OcrCase kOcrCases[] = {
    {"easy", pensim::Style::CameraSmall},    {"easy", pensim::Style::Usb500},
    {"easy", pensim::Style::Camera},         {"easy", pensim::Style::Usb650},
    {"easy", pensim::Style::Usb800},         {"backward", pensim::Style::CameraSmall},
    {"backward", pensim::Style::Usb500},     {"backward", pensim::Style::Camera},
    {"backward", pensim::Style::Usb650},     {"speed-changes", pensim::Style::Camera},
    {"speed-changes", pensim::Style::Usb500}, {"drift", pensim::Style::Camera},
    {"drift", pensim::Style::Usb800},        {"rotated", pensim::Style::Camera},
    {"rotated-back", pensim::Style::Camera}, {"rotated-back", pensim::Style::Usb500},
    {"slip", pensim::Style::Usb650},         {"slip", pensim::Style::Usb800},
    {"dropped", pensim::Style::Camera},      {"backward", pensim::Style::Usb800},
    {"slow", pensim::Style::Usb800, true},   {"fast", pensim::Style::Usb800, true},
    {"speed-changes", pensim::Style::Usb800, true}, {"slip", pensim::Style::Usb800, true},
    {"rotated", pensim::Style::Usb800},      {"rotated-back", pensim::Style::Usb800},
    {"easy", pensim::Style::Usb800, false, 1}, {"easy", pensim::Style::Usb800, false, -1},
    {"slip", pensim::Style::Camera, false, 0, 2}, {"slip", pensim::Style::Camera, false, 0, -2},
    {"back-and-forth", pensim::Style::Camera}, {"back-and-forth", pensim::Style::Usb500},
    {"back-and-forth", pensim::Style::Usb650}, {"back-and-forth", pensim::Style::Usb800},
};
// clang-format on

std::string case_name(const ::testing::TestParamInfo<OcrCase> &info)
{
    std::string name = std::string(info.param.scenario) + "_" + pensim::styleInfo(info.param.style).name;
    if (info.param.right_to_left)
        name += "_rtl";
    auto degrees = [](double d) { return std::to_string(int(std::abs(d))); };
    if (info.param.rotation != 0)
        name += (info.param.rotation > 0 ? "_turned" : "_turned_back") + degrees(info.param.rotation);
    if (info.param.drift != 0)
        name += (info.param.drift > 0 ? "_drift" : "_drift_back") + degrees(info.param.drift);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ScanOcrTest, ::testing::ValuesIn(kOcrCases), case_name);

} // namespace
