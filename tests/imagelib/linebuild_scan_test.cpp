// Scans from the pen-stream simulator over a matrix of resolutions, pen
// rotations, drifts, sweep directions and frame gaps at the ends: the
// finished line image shows the printed line upright, in reading order, at
// the printed scale and with a straight baseline, both through the whole
// library and with the simulator's true poses handed straight to the line
// builder. Every image is written to build/<preset>/scans/.
#include "casename.h"
#include "imagelib_support.h"
#include "linebuild_support.h"

#include "imglib_state.h"
#include "linebuild.h"

namespace {

pensim::Scan simulate(const SweepCase &c)
{
    return pensim::simulate(params_of(c));
}

// What the image must show of the printed line; travel: the length of the
// strip that was built.
void expect_printed_line(const pensim::Scan &scan, const Ink &ink, double travel)
{
    const LineMeasure m = expect_printed_strip(scan, ink, travel);
    if (m.found != m.printed)
        return;
    // A seam where frames were misplaced (after the pen was lifted, lost its
    // track or came back) shifts the glyphs beyond it against those before.
    EXPECT_LE(m.misplaced, 8.0) << "every glyph at its place along the line";
    // The skew estimator turns the path in whole degrees, chunk by chunk, by
    // the sharpest edge of the darkness across the line: one degree off over a
    // chunk of 200 pixels bends the baseline by 3.5 pixels, and a chunk that
    // holds only a glyph or two (at the ends of the line, around spaces) may
    // take any of its candidate angles. Neighbouring digits stay on one line;
    // away from the ends the line stays within 25 pixels of straight.
    EXPECT_LE(m.baseline_local, 5.0) << "the bottoms of four neighbouring digits";
    EXPECT_LE(m.baseline_interior, 25.0) << "the bottoms of the digits away from the ends";
}

class LineScanMatrix : public WholeScanTest, public ::testing::WithParamInterface<SweepCase> {};

TEST_P(LineScanMatrix, ImageShowsThePrintedLine)
{
    const SweepCase &c = GetParam();
    const pensim::Scan scan = simulate(c);
    ASSERT_TRUE(scan.truth.warnings.empty()) << scan.truth.warnings[0];
    apply([](ScanSettings *s) { s->line_extraction = 0; });
    EXPECT_TRUE(feed_messages(scan.dat).empty());
    const ScanImage *image = whole_image(scan.truth.expected.resolution);
    ASSERT_NE(image, nullptr);
    const Ink ink = ink_of(*image);
    write_png(c.name, ink);
    expect_printed_line(scan, ink, inked_travel(scan));
}

// The same scan with the simulator's true poses handed straight to the front,
// reference frames picked as motion estimation picks them.
TEST_P(LineScanMatrix, TruePosesShowThePrintedLine)
{
    const SweepCase &c = GetParam();
    const pensim::Scan scan = simulate(c);
    ASSERT_TRUE(scan.truth.warnings.empty()) << scan.truth.warnings[0];
    ScanSettings s = imglib_state().settings;
    s.line_extraction = 0;
    std::vector<Placement> placements;
    const Ink ink = true_pose_ink(scan, s, &placements);
    ASSERT_FALSE(ink.px.empty());
    write_png(std::string(c.name) + "-true-poses", ink);
    const Placement &first = placements.front(), &last = placements.back();
    expect_printed_line(scan, ink, std::hypot(last.x - first.x, last.y - first.y) + scan.truth.frameHeight);
}

const char *const SHORT_LINE = "0100003949753>120000"; // a drift of 6 degrees keeps it in the frame
const char *const SHORTER_LINE = "010000394975>";
const char *const SHORTEST_LINE = "0100003949>";

// The camera styles have frame gaps before the first and after the last
// frame (the image keeps its ends), the USB styles none (blank ends). The USB
// pen at 800 dpi has frames 96 pixels (3 mm) across: its cases print smaller
// digits and start 5 mm before the line, so that the first chunk holds no
// glyph and the path keeps the line inside the strip.
INSTANTIATE_TEST_SUITE_P(
    Scenarios, LineScanMatrix,
    ::testing::Values(
        SweepCase{.name = "cam650-easy", .scenario = "easy", .style = pensim::Style::Camera, .seed = 1},
        SweepCase{.name = "cam650-backward", .scenario = "backward", .style = pensim::Style::Camera, .seed = 2},
        SweepCase{.name = "cam650-rotated", .scenario = "rotated", .style = pensim::Style::Camera, .seed = 3},
        SweepCase{.name = "cam650-rotated-back", .scenario = "rotated-back", .style = pensim::Style::Camera, .seed = 4},
        SweepCase{.name = "cam650-drift",
                  .scenario = "easy",
                  .style = pensim::Style::Camera,
                  .seed = 5,
                  .text = SHORT_LINE,
                  .drift = 6},
        SweepCase{.name = "cam650-drift-back",
                  .scenario = "backward",
                  .style = pensim::Style::Camera,
                  .seed = 6,
                  .text = SHORT_LINE,
                  .drift = -6},
        SweepCase{.name = "cam650-blank-ends", .scenario = "blank-ends", .style = pensim::Style::Camera, .seed = 7},
        SweepCase{.name = "cam500-rotated", .scenario = "rotated", .style = pensim::Style::CameraSmall, .seed = 8},
        SweepCase{.name = "usb500-easy", .scenario = "easy", .style = pensim::Style::Usb500, .seed = 9},
        SweepCase{.name = "usb500-backward", .scenario = "backward", .style = pensim::Style::Usb500, .seed = 10},
        SweepCase{.name = "usb500-rotated", .scenario = "rotated", .style = pensim::Style::Usb500, .seed = 11},
        SweepCase{
            .name = "usb500-rotated-back", .scenario = "rotated-back", .style = pensim::Style::Usb500, .seed = 12},
        SweepCase{.name = "usb500-drift",
                  .scenario = "easy",
                  .style = pensim::Style::Usb500,
                  .seed = 13,
                  .text = SHORTER_LINE,
                  .drift = -6},
        SweepCase{.name = "usb500-drift-wobble", .scenario = "drift", .style = pensim::Style::Usb500, .seed = 14},
        SweepCase{.name = "usb650-easy", .scenario = "easy", .style = pensim::Style::Usb650, .seed = 15},
        SweepCase{.name = "usb800-easy",
                  .scenario = "easy",
                  .style = pensim::Style::Usb800,
                  .seed = 16,
                  .glyph_mm = 1.5,
                  .start_mm = 5},
        SweepCase{.name = "usb800-backward",
                  .scenario = "backward",
                  .style = pensim::Style::Usb800,
                  .seed = 17,
                  .glyph_mm = 1.5,
                  .start_mm = 5},
        SweepCase{.name = "usb800-drift",
                  .scenario = "easy",
                  .style = pensim::Style::Usb800,
                  .seed = 18,
                  .text = SHORTEST_LINE,
                  .drift = 2,
                  .glyph_mm = 1.5,
                  .start_mm = 5},
        SweepCase{.name = "usb400-easy", .scenario = "easy", .style = pensim::Style::Usb400, .seed = 19},
        SweepCase{.name = "usb400-backward", .scenario = "backward", .style = pensim::Style::Usb400, .seed = 20},
        SweepCase{.name = "usb400-rotated", .scenario = "rotated", .style = pensim::Style::Usb400, .seed = 21},
        SweepCase{
            .name = "cam650-back-and-forth", .scenario = "back-and-forth", .style = pensim::Style::Camera, .seed = 22},
        SweepCase{.name = "cam500-back-and-forth",
                  .scenario = "back-and-forth",
                  .style = pensim::Style::CameraSmall,
                  .seed = 23},
        SweepCase{.name = "usb800-back-and-forth",
                  .scenario = "back-and-forth",
                  .style = pensim::Style::Usb800,
                  .seed = 25,
                  .glyph_mm = 1.5,
                  .start_mm = 5},
        SweepCase{.name = "cam650-lift", .style = pensim::Style::Camera, .seed = 3, .condition = "lift"},
        SweepCase{.name = "usb800-lift", .style = pensim::Style::Usb800, .seed = 4, .condition = "lift"}),
    casename::byName);

class LineScanTest : public WholeScanTest {
protected:
    struct Run {
        std::vector<int> statuses; // of the messages that did not return 0
        ScanImage image{};
        std::vector<uint8_t> pixels;
    };
    // Feeds the scan with the settings changed; keeps the one image delivered.
    Run run(const pensim::Scan &scan, void (*change)(ScanSettings *))
    {
        CallbackTrace::reset();
        CallbackTrace::keep_images = true;
        apply(change);
        Run r;
        r.statuses = feed_messages(scan.dat);
        EXPECT_EQ(CallbackTrace::images.size(), 1u);
        if (!CallbackTrace::images.empty()) {
            r.image = *CallbackTrace::images[0];
            if (r.image.p_image)
                r.pixels.assign(r.image.p_image, r.image.p_image + r.image.byte_size);
        }
        return r;
    }
};

TEST_F(LineScanTest, OutputFormatsAgree)
{
    const pensim::Scan scan = pensim::simulate(pensim::scenario("rotated", pensim::Style::Usb500, 31));
    const Run bits = run(scan, [](ScanSettings *s) {
        s->line_extraction = 0;
        s->post_filter = 0;
    });
    ASSERT_TRUE(bits.statuses.empty());
    ASSERT_FALSE(bits.pixels.empty());
    const Ink ink = ink_of_bits(bits.pixels.data(), bits.image.width, bits.image.height, bits.image.byte_width);
    struct Case {
        int binarize, pixels_per_byte;
        int byte_width;
    };
    // Widened bits (white 15 or 255), or whiteness that the thickness of 8 splits as the bits do.
    for (const Case &c : {Case{1, 2, (bits.image.width + 1) / 2}, Case{1, 1, bits.image.width},
                          Case{0, 2, (bits.image.width + 1) / 2}, Case{0, 1, bits.image.width}}) {
        SCOPED_TRACE(testing::Message() << "binarize " << c.binarize << " pixels per byte " << c.pixels_per_byte);
        static Case current;
        current = c;
        const Run other = run(scan, [](ScanSettings *s) {
            s->line_extraction = 0;
            s->post_filter = 0;
            s->binarize = current.binarize;
            s->pixels_per_byte = current.pixels_per_byte;
        });
        ASSERT_TRUE(other.statuses.empty());
        ASSERT_EQ(other.image.width, bits.image.width);
        ASSERT_EQ(other.image.height, bits.image.height);
        ASSERT_EQ(other.image.byte_width, c.byte_width);
        for (int y = 0; y < ink.height; ++y)
            for (int x = 0; x < ink.width; ++x) {
                const uint8_t b = other.pixels[size_t(y) * c.byte_width + (c.pixels_per_byte == 2 ? x / 2 : x)];
                const int value = c.pixels_per_byte == 2 ? (x % 2 ? b & 0xF : b >> 4) : b;
                const int whiteness = c.pixels_per_byte == 2 ? value : value / 16;
                if (c.binarize)
                    ASSERT_EQ(value, ink.at(x, y) ? 0 : (c.pixels_per_byte == 2 ? 15 : 255)) << x << "," << y;
                else
                    ASSERT_EQ(whiteness < 8, ink.at(x, y) != 0) << x << "," << y << " whiteness " << whiteness;
            }
    }
}

TEST_F(LineScanTest, TooManyChunksEndTheScan)
{
    // Chunks of 10 pixels: the 50th comes after about 500 pixels of travel.
    const pensim::Scan scan = pensim::simulate(pensim::scenario("easy", pensim::Style::Camera, 32));
    const Run r = run(scan, [](ScanSettings *s) { s->ul_resolution = 20; });
    // The frame that made the line too long ends the scan (the frames after it
    // find no scan open).
    ASSERT_FALSE(r.statuses.empty());
    EXPECT_EQ(r.statuses[0], SCAN_TOO_LONG_LINE);
    EXPECT_EQ(r.image.p_image, nullptr);
    ASSERT_GE(CallbackTrace::events.size(), 2u);
    EXPECT_EQ(CallbackTrace::events[CallbackTrace::events.size() - 2], "scan_stop 42");
    EXPECT_EQ(CallbackTrace::events.back(), "image_done 42 code 2 null 0x0");
}

} // namespace
