// Scans from the pen-stream simulator with the line-following skew estimator
// (field 4 of the settings set): the finished image shows the printed line
// upright, in reading order, at the printed scale and on a straight baseline,
// over rotated, twisting and drifting scans in both directions; a bending
// line comes out straight by either estimator; a sweep to and fro shows the
// line once. Every image is written to build/<preset>/scans/ (follow-*.png).
#include "casename.h"
#include "imagelib_support.h"
#include "linebuild_support.h"

#include "imglib_state.h"
#include "linebuild.h"

namespace {

// A sweep and the bounds of the digits' bottoms against their fitted line:
// all of them, and those more than 200 pixels from the line's ends.
struct FollowCase {
    SweepCase sweep;
    double spread = 4;
    double interior = 3.5;
    bool middle_line = false; // print above and below: measure the middle line
    const char *name = sweep.name;
};

std::ostream &operator<<(std::ostream &os, const FollowCase &c)
{
    return os << c.name;
}

// The image with only the ink whose components centre within 0.85 digit
// heights of the middle row: the code line without the print around it.
Ink middle_line(const Ink &ink, const pensim::Page &page)
{
    double digit = 0;
    for (const pensim::Glyph &g : page.glyphs)
        digit = std::max(digit, g.v1 - g.v0);
    Ink out(ink.width, ink.height);
    for (const Component &c : components(ink)) {
        if (std::abs(c.cy - ink.height / 2.0) > 0.85 * digit)
            continue;
        for (int y = c.y0; y <= c.y1; ++y)
            for (int x = c.x0; x <= c.x1; ++x)
                out.ref(x, y) = ink.at(x, y);
    }
    return out;
}

void expect_straight_line(const pensim::Scan &scan, const Ink &ink, double travel, const FollowCase &c)
{
    const Ink line = c.middle_line ? middle_line(ink, scan.page) : ink;
    const LineMeasure m = expect_printed_strip(scan, ink, travel, &line);
    if (m.found != m.printed)
        return;
    EXPECT_LE(m.baseline_local, 3.0) << "the bottoms of four neighbouring digits";
    EXPECT_LE(m.baseline_spread, c.spread) << "the bottoms of all digits";
    EXPECT_LE(m.baseline_interior, c.interior) << "the bottoms of the digits away from the ends";
}

class FollowScanTest : public WholeScanTest {
protected:
    // Feeds the scan through the whole library with the line-following
    // estimator; the statuses of the messages that did not return 0.
    static std::vector<int> feed_scan(const pensim::Scan &scan, int ul_resolution = 400, bool extraction = false)
    {
        static int ul, extract;
        ul = ul_resolution;
        extract = extraction;
        apply([](ScanSettings *s) {
            s->line_extraction = extract;
            s->adjust_deskew_asian = 1;
            s->ul_resolution = ul;
        });
        return feed_messages(scan.dat);
    }
};

class FollowScanMatrix : public FollowScanTest, public ::testing::WithParamInterface<FollowCase> {};

TEST_P(FollowScanMatrix, ImageShowsTheFollowedLineStraight)
{
    const FollowCase &c = GetParam();
    const pensim::Scan scan = pensim::simulate(params_of(c.sweep));
    ASSERT_TRUE(scan.truth.warnings.empty()) << scan.truth.warnings[0];
    EXPECT_TRUE(feed_scan(scan).empty());
    const ScanImage *image = whole_image(scan.truth.expected.resolution);
    ASSERT_NE(image, nullptr);
    const Ink ink = ink_of(*image);
    write_png(std::string("follow-") + c.name, ink);
    expect_straight_line(scan, ink, inked_travel(scan), c);
}

const char *const SHORT_LINE = "0100003949753>120000"; // a drift of 6 degrees keeps it in the frame

// The camera styles have frame gaps at both ends (the image keeps its ends),
// the USB styles none. Where the pen's motion is not along the line (drift,
// sideways wander) the ends of the followed line are taken along the motion
// and the line bends there: those cases have wider bounds.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Scenarios, FollowScanMatrix,
    ::testing::Values(FollowCase{.sweep = {.name = "cam650-easy", .scenario = "easy", .style = pensim::Style::Camera, .seed = 1}},
                      FollowCase{.sweep = {.name = "cam650-backward", .scenario = "backward", .style = pensim::Style::Camera, .seed = 2}},
                      FollowCase{.sweep = {.name = "cam650-rotated", .scenario = "rotated", .style = pensim::Style::Camera, .seed = 3}},
                      FollowCase{.sweep = {.name = "cam650-rotated-back", .scenario = "rotated-back", .style = pensim::Style::Camera, .seed = 4}},
                      FollowCase{.sweep = {.name = "cam650-drift", .scenario = "drift", .style = pensim::Style::Camera, .seed = 5}},
                      FollowCase{.sweep = {.name = "cam650-twist", .scenario = "easy", .style = pensim::Style::Camera, .seed = 6, .twist = 4}},
                      FollowCase{.sweep = {.name = "cam650-twist-back", .scenario = "backward", .style = pensim::Style::Camera, .seed = 7, .twist = -4}},
                      FollowCase{.sweep = {.name = "cam650-blank-ends", .scenario = "blank-ends", .style = pensim::Style::Camera, .seed = 13}},
                      FollowCase{.sweep = {.name = "cam650-slip", .scenario = "slip", .style = pensim::Style::Camera, .seed = 10}, .middle_line = true},
                      FollowCase{.sweep = {.name = "cam650-drift6", .scenario = "easy", .style = pensim::Style::Camera, .seed = 24, .text = SHORT_LINE, .drift = 6}, .spread = 14, .interior = 4},
                      FollowCase{.sweep = {.name = "cam650-wander", .scenario = "easy", .style = pensim::Style::Camera, .seed = 8, .wander = 1.5}, .spread = 10, .interior = 5},
                      FollowCase{.sweep = {.name = "cam500-rotated", .scenario = "rotated", .style = pensim::Style::CameraSmall, .seed = 15}},
                                    FollowCase{.sweep = {.name = "usb500-backward", .scenario = "backward", .style = pensim::Style::Usb500, .seed = 17}},
                      FollowCase{.sweep = {.name = "usb500-rotated", .scenario = "rotated", .style = pensim::Style::Usb500, .seed = 18}},
                      FollowCase{.sweep = {.name = "usb650-twist", .scenario = "easy", .style = pensim::Style::Usb650, .seed = 21, .twist = 3}},
                      FollowCase{.sweep = {.name = "usb800-easy", .scenario = "easy", .style = pensim::Style::Usb800, .seed = 23, .glyph_mm = 1.5, .start_mm = 5}},
                      FollowCase{.sweep = {.name = "usb400-rotated", .scenario = "rotated", .style = pensim::Style::Usb400, .seed = 22}},
                      // Turned 10 degrees, the 96-pixel frames at 800 dpi leave 8 pixels
                      // to spare: the path must run through the frames' middles.
                      FollowCase{.sweep = {.name = "usb800-rotated", .scenario = "rotated", .style = pensim::Style::Usb800, .seed = 26, .rotation = 10}},
                      FollowCase{.sweep = {.name = "usb800-rotated-back", .scenario = "rotated-back", .style = pensim::Style::Usb800, .seed = 27, .rotation = -10}}),
    casename::byName);
// clang-format on

// The simulator's true poses handed straight to the front, with either
// estimator: the line builder's image of the scan.
Ink true_pose_image(const pensim::Scan &scan, int follow)
{
    ScanSettings s = imglib_state().settings;
    s.line_extraction = 0;
    s.adjust_deskew_asian = follow;
    return true_pose_ink(scan, s);
}

TEST_F(FollowScanTest, BendingLineComesOutStraightByEitherEstimator)
{
    // A pen turned against the line, or turning while it moves, bends the
    // line in the strip; the chunk estimator straightens it chunk by chunk
    // from the pen's motion, the line follower along the line itself.
    struct Case {
        const char *name;
        pensim::Style style;
        double rotation, twist;
    };
    for (const Case &c :
         {Case{"cam650-rotated", pensim::Style::Camera, 12, 0}, Case{"cam650-twist", pensim::Style::Camera, 0, 4},
          Case{"usb650-twist", pensim::Style::Usb650, 0, 3}}) {
        SCOPED_TRACE(c.name);
        pensim::Params p = pensim::scenario("easy", c.style, 41);
        p.rotationDeg = c.rotation;
        p.twistDeg = c.twist;
        const pensim::Scan scan = pensim::simulate(p);
        const Ink chunks = true_pose_image(scan, 0), follow = true_pose_image(scan, 1);
        write_png(std::string("follow-true-poses-") + c.name, follow);
        const LineMeasure by_chunks = measure_line(scan.page, chunks), by_following = measure_line(scan.page, follow);
        ASSERT_EQ(by_following.found, by_following.printed);
        ASSERT_EQ(by_chunks.found, by_chunks.printed);
        EXPECT_LE(by_chunks.baseline_spread, 2.0);
        EXPECT_LE(by_following.baseline_spread, 2.0);
        // The rise of the line over its length: the follower finds the line
        // itself; the chunks' path keeps to the pen's motion, which the
        // twist turns with the pen, a few pixels over the line.
        EXPECT_LE(std::abs(by_following.baseline_tilt), 3.0);
        EXPECT_LE(std::abs(by_chunks.baseline_tilt), 6.0);
    }
}

TEST_F(FollowScanTest, LineExtractionKeepsTheFollowedCodeLineAlone)
{
    // Print above and below the code line; the default settings cut the
    // image down to its middle line.
    const pensim::Scan scan = pensim::simulate(pensim::scenario("slip", pensim::Style::Camera, 10));
    EXPECT_TRUE(feed_scan(scan, 400, true).empty());
    ASSERT_EQ(CallbackTrace::images.size(), 1u);
    ASSERT_NE(CallbackTrace::images[0]->p_image, nullptr);
    const Ink ink = ink_of(*CallbackTrace::images[0]);
    write_png("follow-cam650-slip-extracted", ink);
    EXPECT_LT(ink.height, scan.truth.expected.imageHeightNoExtraction);
    const LineMeasure m = measure_line(scan.page, ink);
    ASSERT_EQ(m.found, m.printed) << "the code line's glyphs and nothing of the print around";
    EXPECT_GT(m.likeness, 0.8);
    EXPECT_LE(m.baseline_spread, 4.0);
}

TEST_F(FollowScanTest, BackAndForthSweepShowsTheLineOnce)
{
    // Forward, back and forward again: the line follower is given the strip
    // one way only and follows it as on a straight sweep.
    const pensim::Scan scan = pensim::simulate(pensim::scenario("back-and-forth", pensim::Style::Camera, 14));
    EXPECT_TRUE(feed_scan(scan).empty());
    ASSERT_EQ(CallbackTrace::images.size(), 1u);
    ASSERT_NE(CallbackTrace::images[0]->p_image, nullptr);
    const Ink ink = ink_of(*CallbackTrace::images[0]);
    write_png("follow-cam650-back-and-forth", ink);
    EXPECT_NEAR(ink.width, inked_travel(scan), 0.03 * inked_travel(scan));
    const LineMeasure m = measure_line(scan.page, ink);
    ASSERT_EQ(m.found, m.printed) << "every glyph once";
    EXPECT_GT(m.likeness, 0.8);
}

TEST_F(FollowScanTest, LongLineHasNoChunkLimit)
{
    // Chunks of 10 pixels would end this scan with SCAN_TOO_LONG_LINE after
    // 500 pixels; the line follower has no such limit.
    const pensim::Scan scan = pensim::simulate(pensim::scenario("easy", pensim::Style::Camera, 32));
    EXPECT_TRUE(feed_scan(scan, 20).empty());
    ASSERT_EQ(CallbackTrace::images.size(), 1u);
    ASSERT_NE(CallbackTrace::images[0]->p_image, nullptr);
    const Ink ink = ink_of(*CallbackTrace::images[0]);
    EXPECT_NEAR(ink.width, inked_travel(scan), 0.03 * inked_travel(scan));
    const LineMeasure m = measure_line(scan.page, ink);
    EXPECT_EQ(m.found, m.printed);
}

} // namespace
