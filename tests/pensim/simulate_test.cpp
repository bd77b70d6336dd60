// What the pen saw: a glyph counts as seen when a seeing frame (sent, the pen
// not lifted off) holds it whole; a sweep is readable when every glyph was
// seen and consecutive seeing frames overlap. Checked against sweeps whose geometry
// says the answer: the line pushed out of a narrow frame, a lift so long that
// the hand passes whole glyphs, and a short lift at a crawl.
#include "casename.h"
#include "paper.h"
#include "pensim/pensim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>

using pensim::Style;

namespace {

struct SeenCase {
    const char *name;
    Style style;
    double offsetMm = 0;
    double speedCmS = 10;
    int liftFrames = 0;
    bool readable = true;
};

std::ostream &operator<<(std::ostream &os, const SeenCase &c)
{
    return os << c.name;
}

pensim::Scan sweep(const SeenCase &c)
{
    pensim::Params p = pensim::scenario("easy", c.style, 4);
    p.offsetMm = c.offsetMm;
    p.speedsCmS = {c.speedCmS};
    if (c.liftFrames > 0) {
        p.liftAt = 0.5;
        p.liftFrames = c.liftFrames;
    }
    return pensim::simulate(p);
}

class Seen : public testing::TestWithParam<SeenCase> {};

TEST_P(Seen, ReadableWhenEveryGlyphWasSeenWholeAndTheFramesOverlap)
{
    const SeenCase &c = GetParam();
    const pensim::Scan scan = sweep(c);
    const pensim::Truth &t = scan.truth;
    EXPECT_EQ(t.readable, c.readable);
    EXPECT_EQ(t.glyphsUnseen, int(t.unseenGlyphs.size()));
    const bool warned = std::any_of(t.warnings.begin(), t.warnings.end(), [](const std::string &w) {
        return w.find("never seen whole") != std::string::npos || w.find("overlap too little") != std::string::npos;
    });
    EXPECT_EQ(warned, !c.readable);
    const std::string json = pensim::truthJson(scan);
    EXPECT_NE(json.find(std::string("\"readable\": ") + (c.readable ? "true" : "false")), std::string::npos);

    // Independently of the frames' corners: an upright pen images the page
    // columns within half a frame height of its centre. A glyph counted as
    // unseen lies in no seeing frame's columns, or sticks out across.
    const double half = (t.frameHeight - 1) / 2.0, across = (t.frameWidth - 1) / 2.0;
    for (std::size_t g = 0; g < scan.page.glyphs.size(); ++g) {
        const pensim::Glyph &glyph = scan.page.glyphs[g];
        bool inSome = false;
        for (const pensim::FrameTruth &f : t.frames)
            inSome = inSome || (f.fate == pensim::Fate::Sent && f.lift < 1 && glyph.u0 - 1 >= f.centreU - half &&
                                glyph.u1 + 1 <= f.centreU + half && glyph.v0 - 1 >= f.centreV - across &&
                                glyph.v1 + 1 <= f.centreV + across);
        const bool unseen = std::find(t.unseenGlyphs.begin(), t.unseenGlyphs.end(), int(g)) != t.unseenGlyphs.end();
        EXPECT_EQ(unseen, !inSome) << "glyph " << g;
    }
}

const SeenCase kSeenCases[] = {
    {"narrow_frame_centred", Style::Usb800},
    {"narrow_frame_half_a_millimetre_low", Style::Usb800, 0.5, 10, 0, false},
    {"narrow_frame_a_tenth_of_a_millimetre_low", Style::Usb800, 0.1},
    {"tall_frame_two_millimetres_high", Style::Camera, -2.0},
    {"tall_frame_four_millimetres_high", Style::Camera, -4.0, 10, 0, false},
    {"camera_lift_of_3_frames", Style::Camera, 0, 8, 3},
    {"camera_lift_of_12_frames", Style::Camera, 0, 10, 12, false},
    {"usb500_lift_of_8_frames", Style::Usb500, 0, 10, 8, false},
    {"usb500_lift_of_3_frames_at_a_crawl", Style::Usb500, 0, 2, 3},
};

INSTANTIATE_TEST_SUITE_P(Sweeps, Seen, testing::ValuesIn(kSeenCases), casename::byName);

TEST(Seen, TheHandPassingWholeGlyphsDuringALiftLosesThem)
{
    pensim::Params p = pensim::scenario("easy", Style::Usb500, 4);
    p.liftAt = 0.5;
    p.liftFrames = 8;
    const pensim::Scan scan = pensim::simulate(p);
    // Eight lifted frames at about 24 pixels a frame: the hand passes some
    // 210 pixels between the faded frames, two frame heights and more.
    EXPECT_GT(scan.truth.blindPx, 2 * scan.truth.frameHeight);
    EXPECT_GE(scan.truth.glyphsUnseen, 2);
    // The unseen glyphs lie together, where the pen was in the air.
    const auto &u = scan.truth.unseenGlyphs;
    EXPECT_EQ(u.back() - u.front() + 1, int(u.size()));
}

} // namespace

TEST(Sensor, VignettingDarkensTheCornersAndTheLightChangesFromFrameToFrame)
{
    pensim::Params p = pensim::scenario("easy", Style::Usb500, 4);
    const PaperDark even = paperDark(pensim::simulate(p));
    EXPECT_EQ(even.middle + even.corners, 0);

    p.vignetting = 0.6;
    const PaperDark vignetted = paperDark(pensim::simulate(p));
    EXPECT_EQ(vignetted.middle, 0);
    EXPECT_GT(vignetted.corners, 0.2) << "paper in the corners gets too little light to read white";
    const double steadyShare = vignetted.perFrame[vignetted.perFrame.size() / 2];

    p.brightnessJitter = 0.15;
    const PaperDark flicker = paperDark(pensim::simulate(p));
    const auto [low, high] = std::minmax_element(flicker.perFrame.begin(), flicker.perFrame.end());
    EXPECT_LT(*low, steadyShare * 0.7) << "brighter frames: less of the corners reads black";
    EXPECT_GT(*high, steadyShare * 1.3) << "dimmer frames: more of it";

    p.brightnessJitter = 0;
    p.vignetting = 0;
    p.readNoise = 0.2;
    const PaperDark noisy = paperDark(pensim::simulate(p));
    EXPECT_GT(noisy.middle, 0.001);
    EXPECT_LT(noisy.middle, 0.02) << "noise of 0.2 of the paper's brightness rarely reaches the threshold";
}
