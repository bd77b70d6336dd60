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

struct OcrCase {
    const char *scenario;
    pensim::Style style;
    bool right_to_left = false;  // the scenario swept the other way
};

class ScanOcrTest : public ScanExtractTest, public ::testing::WithParamInterface<OcrCase> {};

TEST_P(ScanOcrTest, TesseractReadsTheCodeLine)
{
    const OcrCase c = GetParam();
    pensim::Params params = pensim::scenario(c.scenario, c.style, 7);
    if (c.right_to_left)
        params.sweep = pensim::Sweep::RightToLeft;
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
// take the second chunk's angle, or the line moves out of the 96-pixel frame.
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
};

std::string case_name(const ::testing::TestParamInfo<OcrCase> &info)
{
    std::string name = std::string(info.param.scenario) + "_" + pensim::styleInfo(info.param.style).name;
    if (info.param.right_to_left)
        name += "_rtl";
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ScanOcrTest, ::testing::ValuesIn(kOcrCases), case_name);

} // namespace
