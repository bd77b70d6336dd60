// Conditions: every one runs in every pen geometry, reproducibly, and draws a
// different sweep from every seed; each does to the sweep what it says (speed,
// direction, rotation, wander, lift, turning, noise, print around the line),
// and a natural hand keeps the line in every frame of every geometry.
#include "paper.h"
#include "pensim/pensim.h"
#include "scans.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <tuple>

using pensim::Fate;
using pensim::Style;

namespace {

// Simulates sweeps under named conditions, in three pen geometries and from several seeds, and
// measures the truth recorded for each frame against what the condition promises. sweepOf
// simulates a combination on first use and hands the same scan to every test that asks again; this
// cache is the only state the tests share, so they can run in any order. cruiseSpeeds, median and
// wanderOf turn frame positions, which are in page pixels, into speeds, distances and angles
// through mmPerPx. Most limits are wider than the nominal values because they are measured from
// whole frames.
const Style kGeometries[] = {Style::Camera, Style::Usb500, Style::Usb800};

// The references stay valid while later calls add sweeps, because std::map does not move its
// entries; tests rely on this when they hold two scans at once. The cache has no lock, so calls
// have to come from one thread.
const pensim::Scan &sweepOf(const std::string &condition, Style style, uint32_t seed)
{
    static std::map<std::tuple<std::string, Style, uint32_t>, pensim::Scan> cache;
    const auto key = std::make_tuple(condition, style, seed);
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.emplace(key, pensim::simulate(pensim::condition(condition, style, seed))).first;
    return it->second;
}

// An inch is 25.4 mm, so a page of 254 dpi would have pixels of 0.1 mm.
double mmPerPx(const pensim::Scan &scan)
{
    return 25.4 / scan.page.dpi;
}

// Speeds (cm/s) of the frames in the middle of the travel, where the hand cruises.
std::vector<double> cruiseSpeeds(const pensim::Scan &scan, double from = 0.25, double to = 0.75)
{
    const pensim::Truth &t = scan.truth;
    std::vector<double> out;
    double travelled = 0;
    for (std::size_t k = 1; k < t.frames.size(); ++k) {
        // The absolute step makes right-to-left sweeps and turns count as travel too.
        const double step = std::abs(t.frames[k].centreU - t.frames[k - 1].centreU);
        travelled += step;
        // The window is a share of the distance, not of the frames: with 4000 px of travel the
        // defaults keep steps ending between 1000 and 3000 px. Frames in which the hand stands
        // still are left out. A step of 1 mm in a period of 10000 microseconds gives 1 / 10 / 0.01
        // = 10 cm/s.
        if (travelled >= from * t.travelPx && travelled <= to * t.travelPx && step > 0)
            out.push_back(step * mmPerPx(scan) / 10 / (t.periodUs * 1e-6));
    }
    return out;
}

// Takes a copy because it sorts. An even count gives the upper of the two middle values, so 1, 2,
// 3, 4 gives 3; an empty list gives 0.
double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Carries only the condition's name; the instantiation below supplies one for each entry of
// conditionNames().
class EveryCondition : public testing::TestWithParam<std::string> {};

TEST_P(EveryCondition, RunsInEveryGeometryReproduciblyAndSeedsDiffer)
{
    const std::string name = GetParam();
    for (Style style : kGeometries) {
        SCOPED_TRACE(pensim::styleInfo(style).name);
        const pensim::Params p = pensim::condition(name, style, 5);
        EXPECT_EQ(p.condition, name);
        const pensim::Scan &a = sweepOf(name, style, 5);
        // The left side is a new run and the right side the cached one, so two separate
        // simulations are compared byte for byte.
        EXPECT_EQ(pensim::simulate(p).dat, a.dat);
        EXPECT_NE(pensim::truthJson(a).find("\"condition\": \"" + name + "\""), std::string::npos);
        EXPECT_GT(a.truth.frames.size(), 40u);
        const pensim::Scan &b = sweepOf(name, style, 6);
        EXPECT_NE(a.truth.text, b.truth.text);
        // Not only the text: the hand differs too.
        EXPECT_NE(a.params.speedsCmS, b.params.speedsCmS);
        EXPECT_NE(a.params.offsetMm, b.params.offsetMm);
    }
}

INSTANTIATE_TEST_SUITE_P(Conditions, EveryCondition, testing::ValuesIn(conditionNames()), casename::byName);

TEST(Condition, UnknownNamesAreRefused)
{
    EXPECT_THROW(pensim::condition("shaky"), std::invalid_argument);
    EXPECT_THROW(pensim::condition("easy"), std::invalid_argument) << "a scenario is not a condition";
}

TEST(Condition, NaturalHandsKeepTheLineInEveryFrameOfEveryGeometry)
{
    // Wander and noise are not in this list because their own tests expect the line to be lost in
    // the narrowest geometry.
    for (const char *name : {"steady", "backward", "slow", "back-and-forth", "speed-varying"})
        for (Style style : kGeometries)
            for (uint32_t seed = 1; seed <= 6; ++seed) {
                const pensim::Scan &scan = sweepOf(name, style, seed);
                EXPECT_TRUE(scan.truth.readable) << name << " in " << pensim::styleInfo(style).name << " seed " << seed;
                EXPECT_EQ(scan.truth.glyphsUnseen, 0);
            }
}

TEST(Condition, SpeedsComeFromTheirRanges)
{
    struct Range {
        const char *condition;
        double low, high;
    };
    for (const Range &r : {Range{"steady", 8, 12}, Range{"slow", 3, 6}, Range{"fast", 12, 16}}) {
        std::set<long> distinct;
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            const pensim::Scan &scan = sweepOf(r.condition, Style::Usb500, seed);
            // The median keeps a few unusually fast or slow frames from deciding the result.
            const double speed = median(cruiseSpeeds(scan));
            // The range is widened by 8% at each end: for steady, 8 to 12 cm/s becomes 7.36 to
            // 12.96.
            EXPECT_GE(speed, r.low * 0.92) << r.condition << " seed " << seed;
            EXPECT_LE(speed, r.high * 1.08) << r.condition << " seed " << seed;
            // Speeds are compared in steps of 0.1 cm/s, so 9.82 and 9.84 both become 98 and count
            // as one. Four different values among six seeds are enough.
            distinct.insert(std::lround(speed * 10));
        }
        EXPECT_GE(distinct.size(), 4u) << r.condition << ": each seed its own speed";
    }
}

TEST(Condition, AcceleratingEndsMuchFasterThanItStarts)
{
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        const pensim::Scan &scan = sweepOf("accelerating", Style::Camera, seed);
        // Both windows stay clear of the very ends of the travel. The limits of 7 and 11 cm/s
        // together require the late speed to be more than one and a half times the early one.
        const double early = median(cruiseSpeeds(scan, 0.05, 0.2)), late = median(cruiseSpeeds(scan, 0.8, 0.9));
        EXPECT_LT(early, 7) << seed;
        EXPECT_GT(late, 11) << seed;
    }
}

TEST(Condition, SpeedVaryingSwingsByAboutAThird)
{
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        // A wider window than the default, to take in more of the swings.
        const std::vector<double> varying = cruiseSpeeds(sweepOf("speed-varying", Style::Usb500, seed), 0.1, 0.9);
        const double mid = median(varying);
        const auto [low, high] = std::minmax_element(varying.begin(), varying.end());
        // Measured against the sweep's own median, so its base speed does not matter: at 10 cm/s
        // the fastest frame has to exceed 11.8 and the slowest stay below 8.2.
        EXPECT_GT(*high / mid, 1.18) << seed;
        EXPECT_LT(*low / mid, 0.82) << seed;
        const std::vector<double> steady = cruiseSpeeds(sweepOf("steady", Style::Usb500, seed), 0.1, 0.9);
        const auto [sLow, sHigh] = std::minmax_element(steady.begin(), steady.end());
        // The same ratio for the varying hand is above 1.18 / 0.82, about 1.44, so the two limits
        // cannot overlap.
        EXPECT_LT(*sHigh / *sLow, 1.25) << "a steady hand wavers much less; seed " << seed;
    }
}

TEST(Condition, SweepsGoEitherWayWhereTheConditionSaysSo)
{
    std::set<std::string> ways;
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        ways.insert(sweepOf("slow", Style::Usb500, seed).truth.sweep);
        EXPECT_EQ(sweepOf("steady", Style::Usb500, seed).truth.sweep, "left-to-right");
        EXPECT_EQ(sweepOf("backward", Style::Usb500, seed).truth.sweep, "right-to-left");
        // The sign of netPx gives the direction; a sweep towards the left ends at a smaller U than
        // it began.
        EXPECT_LT(sweepOf("backward", Style::Usb500, seed).truth.netPx, 0);
    }
    // Twelve seeds have to produce both directions for slow, while the other two keep to one.
    EXPECT_EQ(ways, (std::set<std::string>{"left-to-right", "right-to-left"}));
}

TEST(Condition, RotatedTurnsThePenUpTo12DegreesEitherSide)
{
    bool left = false, right = false;
    for (uint32_t seed = 1; seed <= 10; ++seed) {
        const pensim::Scan &scan = sweepOf("rotated", Style::Usb800, seed);
        for (const pensim::FrameTruth &f : scan.truth.frames) {
            // Checked in each frame, not on average; the lower limit rules out a sweep that is
            // hardly turned.
            ASSERT_GE(std::abs(f.angleDeg), 3.4) << seed;
            ASSERT_LE(std::abs(f.angleDeg), 12.6) << seed;
        }
        (scan.params.rotationDeg > 0 ? right : left) = true;
    }
    // Each sweep leans to one side, so both sides can only show up over several seeds.
    EXPECT_TRUE(left && right);
}

// Largest sideways distance (mm) of the frame centre from the path's mean, and
// the steepest angle (degrees) of the path against the line over 1 mm or more.
std::pair<double, double> wanderOf(const pensim::Scan &scan)
{
    const auto &f = scan.truth.frames;
    double low = 1e9, high = -1e9, steepest = 0;
    std::size_t from = 0;
    for (std::size_t k = 0; k < f.size(); ++k) {
        low = std::min(low, f[k].centreV);
        high = std::max(high, f[k].centreV);
        // from trails behind k, and each start point is measured once it is more than 1 mm away.
        // Slopes are thus taken over a stretch and not between neighbouring frames, where jitter
        // would look steep. It stops at k at the latest, where the distance is 0, so du is not 0
        // inside the loop. A dv of 10 px over a du of 100 px gives 5.7 degrees.
        while (std::abs(f[k].centreU - f[from].centreU) * mmPerPx(scan) > 1.0) {
            const double du = f[k].centreU - f[from].centreU, dv = f[k].centreV - f[from].centreV;
            steepest = std::max(steepest, std::atan(std::abs(dv / du)) * 180 / M_PI);
            ++from;
        }
    }
    // Half the distance between the two extremes: centres from 100 to 180 px give 40 px, then
    // converted to mm.
    return {0.5 * (high - low) * mmPerPx(scan), steepest};
}

TEST(Condition, WanderReachesAMillimetreAndMoreAndLeavesTheNarrowFrame)
{
    double widest = 0, steepestSeen = 0;
    int leftNarrow = 0;
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        const pensim::Scan &camera = sweepOf("wander", Style::Camera, seed);
        const auto [wander, steepest] = wanderOf(camera);
        EXPECT_LE(wander, 1.55) << seed;
        EXPECT_LE(steepest, 6.2) << seed;
        // Each seed has to stay under the upper limits, but only the largest value of all eight
        // has to reach the lower ones below.
        widest = std::max(widest, wander);
        steepestSeen = std::max(steepestSeen, steepest);
        EXPECT_TRUE(camera.truth.readable) << "9 mm across hold the wandering line; seed " << seed;
        const pensim::Scan &narrow = sweepOf("wander", Style::Usb800, seed);
        if (!narrow.truth.readable) {
            ++leftNarrow;
            EXPECT_GT(narrow.truth.glyphsUnseen, 0);
        }
    }
    EXPECT_GT(widest, 0.8);
    EXPECT_GT(steepestSeen, 2.5);
    EXPECT_GE(leftNarrow, 6) << "3 mm across rarely hold a line that wanders by a millimetre";
    // A natural hand wanders too, but within the frame's room.
    EXPECT_LT(wanderOf(sweepOf("steady", Style::Usb800, 1)).first, 0.2);
    EXPECT_GT(wanderOf(sweepOf("steady", Style::Camera, 1)).first, 0.05);
}

TEST(Condition, LiftBlanksThreeToEightFramesInsideTheLineWhileTheHandMovesOn)
{
    std::set<int> lengths;
    for (Style style : kGeometries)
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(std::string(pensim::styleInfo(style).name) + " seed " + std::to_string(seed));
            const pensim::Scan &scan = sweepOf("lift", style, seed);
            const auto &f = scan.truth.frames;
            int lifted = 0, faded = 0;
            for (std::size_t k = 0; k < f.size(); ++k) {
                // A lift of 0 is the pen on the paper, 1 is fully lifted, and values in between
                // are the frames in which it leaves or lands.
                if (f[k].lift == 0)
                    continue;
                faded += f[k].lift < 1;
                if (f[k].lift < 1)
                    continue;
                ++lifted;
                EXPECT_GT(f[k].centreU, scan.page.lineLeft);
                EXPECT_LT(f[k].centreU, scan.page.lineRight);
                // Looks at the frame before, so it relies on the sweep not beginning with a lifted
                // pen.
                EXPECT_GT(std::abs(f[k].centreU - f[k - 1].centreU), 3) << "the hand moves on in frame " << k;
                const pensim::Frame &frame = scan.frames[k];
                const long black = std::count(frame.pixels.begin(), frame.pixels.end(), 1);
                // Noise specks are allowed up to one pixel in a hundred: a frame of 100000 pixels
                // must have fewer than 1000 black ones.
                EXPECT_LT(black, long(frame.pixels.size() / 100)) << "blank or near-blank frame " << k;
                if (style == Style::Camera && !f[k].ink) {
                    EXPECT_EQ(f[k].fate, Fate::Gap) << "the camera driver sends a frame without ink as a gap";
                }
            }
            EXPECT_GE(lifted, 3);
            EXPECT_LE(lifted, 8);
            EXPECT_EQ(faded, 2) << "the pen leaves and lands over a frame each";
            lengths.insert(lifted);
        }
    // Three to eight frames allow six lengths; the 18 sweeps have to show at least four of them.
    EXPECT_GE(lengths.size(), 4u);
}

TEST(Condition, BackAndForthTurnsByBrakingAndCoversTheLine)
{
    std::set<int> reversals;
    bool fromRight = false;
    for (Style style : kGeometries)
        for (uint32_t seed = 1; seed <= 5; ++seed) {
            SCOPED_TRACE(std::string(pensim::styleInfo(style).name) + " seed " + std::to_string(seed));
            const pensim::Scan &scan = sweepOf("back-and-forth", style, seed);
            const pensim::Truth &t = scan.truth;
            reversals.insert(t.reversals);
            fromRight = fromRight || scan.params.backAndForthFromRight;
            const double line = scan.page.lineRight - scan.page.lineLeft;
            // The sweep has to get past the whole line in the end, whatever it retraced on the
            // way.
            EXPECT_GT(std::abs(t.netPx), line);
            // Retraced stretches count in the travel but cancel out in the net distance: going
            // back 100 px once on a net 1000 px makes a travel of 1200.
            EXPECT_GT(t.travelPx, std::abs(t.netPx) * 1.05);
            // Before each turn the steps shrink: the hand brakes to a stop.
            const auto &f = t.frames;
            double cruise = 0;
            for (std::size_t k = 1; k + 1 < f.size(); ++k) {
                const double d0 = f[k].centreU - f[k - 1].centreU, d1 = f[k + 1].centreU - f[k].centreU;
                // The largest step so far, so each turn is judged by the speed the hand had
                // reached before it. With 20 px, the steps at a turn have to be under 12.
                cruise = std::max(cruise, std::abs(d0));
                if (d0 != 0 && d1 != 0 && (d0 > 0) != (d1 > 0)) {
                    EXPECT_LT(std::max(std::abs(d0), std::abs(d1)), 0.6 * cruise) << "turned at speed in frame " << k;
                }
                // A hand that stands still for a frame gives no change of sign, so the check above
                // misses it; the last step before the stop is tested instead. The stop at the very
                // end of the sweep is exempt.
                if (d0 != 0 && d1 == 0 && k + 2 < f.size()) {
                    EXPECT_LT(std::abs(d0), 0.6 * cruise) << "stopped without braking in frame " << k;
                }
            }
        }
    // Both counts have to occur and no others. An even number of turns leaves the hand moving the
    // way it began.
    EXPECT_EQ(reversals, (std::set<int>{2, 4}));
    EXPECT_TRUE(fromRight);
}

TEST(Condition, NoiseFlipsTwoPercentOfThePixels)
{
    for (Style style : {Style::Camera, Style::Usb500}) {
        SCOPED_TRACE(pensim::styleInfo(style).name);
        const PaperDark noisy = paperDark(sweepOf("noise", style, 2));
        EXPECT_GT(noisy.middle, 0.015);
        EXPECT_LT(noisy.middle, 0.03);
        EXPECT_GE(noisy.corners, 0.015);
        // The same measurement without noise has to be almost zero, which shows that the dark
        // pixels above come from the noise and not from print.
        const PaperDark clean = paperDark(sweepOf("steady", style, 2));
        EXPECT_LT(clean.middle + clean.corners, 0.001);
    }
    // A narrow USB frame of 240 rows cannot carry 2% noise in one message: the
    // pen reports such frames missing, and the sweep must be refused.
    const pensim::Scan &narrow = sweepOf("noise", Style::Usb800, 2);
    // More frames are too large to send than are sent, which is why the sweep as a whole is not
    // readable.
    EXPECT_GT(narrow.truth.oversize, narrow.truth.sent);
    EXPECT_FALSE(narrow.truth.readable);
}

TEST(Condition, PrintAroundFillsTheTallFramesAboveAndBelowTheLine)
{
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        const pensim::Scan &scan = sweepOf("print-around", Style::Camera, seed);
        EXPECT_EQ(scan.page.neighbours.size(), 2u);
        // Frames over the middle of the line show ink well off the code line, on both sides.
        int above = 0, below = 0;
        for (std::size_t k = 0; k < scan.frames.size(); ++k) {
            const pensim::FrameTruth &ft = scan.truth.frames[k];
            // Near the ends of the line a frame may look past the print, so only frames centred
            // within 200 px of its middle count.
            if (std::abs(ft.centreU - 0.5 * (scan.page.lineLeft + scan.page.lineRight)) > 200)
                continue;
            const double a = ft.angleDeg * M_PI / 180;
            for (int y = 0; y < scan.frames[k].height; ++y)
                for (int x = 0; x < scan.frames[k].width; ++x) {
                    if (!scan.frames[k].black(x, y))
                        continue;
                    // The pixel's place across the line. With the pen straight the sine is 0 and v
                    // is originV + x, so an x of 30 from an origin of 100 lies at 130; a turned
                    // pen adds a share of y.
                    const double v = ft.originV + x * std::cos(a) + y * std::sin(a);
                    // V grows downwards, so smaller values are above the line. The margin of 20 px
                    // keeps the code line's own edges out of both counts.
                    above += v < scan.page.lineTop - 20;
                    below += v > scan.page.lineBottom + 20;
                }
        }
        EXPECT_GT(above, 500) << seed;
        EXPECT_GT(below, 500) << seed;
        EXPECT_TRUE(scan.truth.readable) << seed;
    }
}

} // namespace
