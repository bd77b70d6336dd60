// Skew estimation by line following: the bands of the profile and the choice
// of the followed one, the window of placements, the recorded points, the
// smoothed curve and its walk in unit steps, and the limits and failures.
#include "linebuild_support.h"

#include "imglib_state.h"
#include "linebuild.h"
#include "skew_follow.h"

namespace {

constexpr int W = 152, H = 96;

// ---- Bands and the followed band -------------------------------------------

// Bands from (start, end) pairs, ends inclusive.
Bands bands_of(std::initializer_list<std::pair<int, int>> spans)
{
    Bands b;
    for (const auto &[s, e] : spans) {
        b.start[b.count] = s;
        b.end[b.count] = e;
        b.centre[b.count] = (s + e) >> 1;
        ++b.count;
    }
    return b;
}

// Bands of width 11 around the given centres.
Bands around(std::initializer_list<int> centres)
{
    Bands b;
    for (int c : centres) {
        b.start[b.count] = c - 5;
        b.end[b.count] = c + 5;
        b.centre[b.count] = c;
        ++b.count;
    }
    return b;
}

TEST(FollowBands, EveryClosedStretchOfInkIsABand)
{
    std::vector<int32_t> profile(FOLLOW_BINS, 0);
    auto ink = [&](int from, int to) {
        for (int i = from; i <= to; ++i)
            profile[size_t(i)] = 3;
    };
    ink(0, 9);
    ink(100, 100);
    ink(500, 699);
    ink(1190, 1199); // still open at the last bin
    Bands b = find_bands(profile.data());
    ASSERT_EQ(b.count, 3);
    EXPECT_EQ(std::vector<int>(b.start, b.start + 3), (std::vector<int>{0, 100, 500}));
    EXPECT_EQ(std::vector<int>(b.end, b.end + 3), (std::vector<int>{9, 100, 699}));
    EXPECT_EQ(std::vector<int>(b.centre, b.centre + 3), (std::vector<int>{4, 100, 599}));

    std::fill(profile.begin(), profile.end(), 0);
    for (int k = 0; k < 12; ++k)
        ink(20 + 50 * k, 30 + 50 * k);
    b = find_bands(profile.data());
    ASSERT_EQ(b.count, FOLLOW_BANDS) << "the first ten";
    EXPECT_EQ(b.start[9], 20 + 450);
}

TEST(FollowBands, MatchingFindsTheBandOneListHasMore)
{
    struct Case {
        std::vector<int> longer, shorter;
        int extra;
    };
    for (const Case &c : {
             // clang-format off
             Case{{300, 600, 680, 900}, {300, 600, 900}, 2}, Case{{100, 300, 600, 900}, {300, 600, 900}, 0},
             Case{{300, 600, 900, 1000}, {300, 600, 900}, 3},
             Case{{205, 305, 605, 905}, {300, 600, 900}, 0},   // all moved by 5: still a match
             Case{{300, 600, 700, 904}, {300, 600, 900}, 2},   // score 16 / 3 = 5
             Case{{300, 600, 700, 906}, {300, 600, 900}, -1},  // score 36 / 3 = 12
             Case{{110, 310, 610, 910}, {300, 600, 900}, -1},  // moved by 10
             Case{{300, 600}, {300}, -1},                      // too few to match
         }) {
        // clang-format on
        SCOPED_TRACE(testing::PrintToString(c.longer));
        EXPECT_EQ(match_bands(c.longer.data(), c.shorter.data(), int(c.shorter.size())), c.extra);
    }
}

TEST(FollowBands, FollowedBandContinuesTheLine)
{
    struct Case {
        const char *what;
        Bands was;
        int chosen_before;
        int points;
        Bands now;
        int chosen;
        bool same_band; // the followed band under its new index; else another band is taken up
    };
    const Case cases[] = {
        // Fewer than two points: the band nearest the middle of the inked span.
        {"first point", {}, 0, 0, bands_of({{90, 110}, {290, 310}, {690, 710}}), 1, true},
        {"middle tie", {}, 0, 1, bands_of({{0, 10}, {40, 50}}), 0, true},
        {"same count, moved 9", around({300, 600}), 1, 5, around({302, 609}), 1, true},
        {"same count, moved 10", around({300, 600}), 1, 5, around({302, 610}), 0, false},
        {"a band before it went", around({300, 600, 900}), 2, 5, around({600, 900}), 1, true},
        {"a band after it went", around({300, 600, 900}), 0, 5, around({300, 600}), 0, true},
        {"the followed band went", around({300, 600, 900}), 1, 5, around({300, 900}), 0, false},
        {"the followed first band went", around({300, 600, 900, 1000}), 0, 5, around({600, 900, 1000}), 0, false},
        {"a band appeared before", around({300, 600, 900}), 1, 5, around({100, 300, 600, 900}), 2, true},
        {"a band appeared after", around({300, 600, 900}), 1, 5, around({300, 600, 680, 900}), 1, true},
        {"a split: the continuing half", around({300, 600, 900}), 2, 5, around({300, 600, 900, 950}), 2, true},
        {"two more bands", around({600}), 0, 5, around({300, 600, 900}), 1, false},
        {"lists that do not match", around({300, 600, 900}), 1, 5, bands_of({{300, 340}, {880, 990}}), 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BandTrack track;
        track.bands = c.was;
        track.chosen = c.chosen_before;
        track.offset = 7;
        const int chosen = follow_band(track, c.now, c.points);
        ASSERT_EQ(chosen, c.chosen);
        EXPECT_EQ(track.chosen, chosen);
        EXPECT_EQ(track.bands.count, c.now.count);
        EXPECT_EQ(track.bands.centre[chosen], c.now.centre[chosen]);
        if (c.same_band)
            EXPECT_EQ(track.offset, 7);
        else
            EXPECT_EQ(c.now.centre[chosen] + track.offset, c.was.centre[c.chosen_before] + 7)
                << "the line goes on where it was";
    }

    BandTrack track;
    track.bands = around({300, 600});
    track.chosen = 1;
    EXPECT_EQ(follow_band(track, Bands{}, 5), -1) << "a blank window";
    EXPECT_EQ(track.bands.count, 2);
    EXPECT_EQ(track.chosen, 1);
}

// ---- The curve and the path ---------------------------------------------------

TEST(FollowCurve, WeightsAreASampledGaussian)
{
    // A Gaussian of 24 taps' deviation centred between taps 81 and 82,
    // scaled to 65536 and cut to whole numbers: it has the telling values
    // 3, 3, 4, 5 / 1089, 1089 / 5, 4, 3, 3, is symmetric and sums to 65440.
    // A table of these values summing to 65455 would need 15 more units that
    // no construction centred between 81 and 82 gives (its halves mirror
    // each other, so its sum is even); put anywhere, they would shift the
    // followed line along the scan and take nothing away from its spread.
    std::vector<double> g(FOLLOW_TAPS);
    double total = 0;
    for (int k = 0; k < FOLLOW_TAPS; ++k)
        total += g[size_t(k)] = std::exp(-(k - 81.5) * (k - 81.5) / (2 * 24.0 * 24.0));
    int64_t sum = 0;
    for (int k = 0; k < FOLLOW_TAPS; ++k) {
        EXPECT_EQ(FOLLOW_WEIGHTS[k], int32_t(g[size_t(k)] * 65536 / total)) << k;
        EXPECT_EQ(FOLLOW_WEIGHTS[k], FOLLOW_WEIGHTS[FOLLOW_TAPS - 1 - k]) << k;
        sum += FOLLOW_WEIGHTS[k];
    }
    EXPECT_EQ(std::vector<int32_t>(FOLLOW_WEIGHTS, FOLLOW_WEIGHTS + 4), (std::vector<int32_t>{3, 3, 4, 5}));
    EXPECT_EQ(FOLLOW_WEIGHTS[81], 1089);
    EXPECT_EQ(FOLLOW_WEIGHTS[82], 1089);
    EXPECT_EQ(std::vector<int32_t>(FOLLOW_WEIGHTS + 160, FOLLOW_WEIGHTS + 164), (std::vector<int32_t>{5, 4, 3, 3}));
    EXPECT_EQ(sum, 65440);
}

TEST(FollowCurve, SmoothingKeepsStraightLinesToTheEndsAndSpreadsStep)
{
    const double gain = 65440.0 / 65536; // the weights' sum
    for (const int n : {120, 400}) {
        SCOPED_TRACE(n);
        std::vector<int64_t> curve(static_cast<size_t>(n)), out(static_cast<size_t>(n));
        // x from 37.25 px falling by 0.3 px a line, in x / 16 of 16.16.
        for (int i = 0; i < n; ++i)
            curve[size_t(i)] = int64_t((37.25 - 0.3 * i) * 4096);
        smooth_curve(curve.data(), out.data(), n);
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR(double(out[size_t(i)]) / 65536, gain * (37.25 - 0.3 * (i + 0.5)), 0.12) << i;
    }
    // A step of 20 px in the middle: a smooth rise over some three deviations each side.
    const int n = 400;
    std::vector<int64_t> curve(n), out(n);
    for (int i = 0; i < n; ++i)
        curve[size_t(i)] = (i < 200 ? 0 : 20) * 4096;
    smooth_curve(curve.data(), out.data(), n);
    auto px = [&](int i) { return double(out[size_t(i)]) / 65536; };
    EXPECT_NEAR(px(0), 0, 0.01);
    EXPECT_NEAR(px(110), 0, 0.05);
    EXPECT_NEAR(px(199), 10, 0.2);
    EXPECT_NEAR(px(290), 20, 0.1);
    EXPECT_NEAR(px(399), 20, 0.1);
    EXPECT_NEAR(px(175), 20 * 0.1587, 0.15) << "one deviation before the step";
    for (int i = 1; i < n; ++i)
        ASSERT_GE(out[size_t(i)], out[size_t(i - 1)]) << i;
}

TEST(FollowCurve, PathWalksThePolylineInUnitSteps)
{
    struct Case {
        const char *what;
        double slope; // across pixels a line
        int sign;
    };
    for (const Case &c : {Case{"flat forward", 0, 1}, Case{"flat backward", 0, -1}, Case{"rising", 0.5, 1},
                          Case{"falling backward", -0.25, -1}}) {
        SCOPED_TRACE(c.what);
        const int n = 200;
        std::vector<int64_t> curve(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            curve[size_t(i)] = int64_t((10 + c.slope * i) * 65536);
        std::vector<PathStep> path(2 * size_t(n));
        const int steps = walk_curve(curve.data(), n, c.sign, path.data(), 2 * n);
        // Up to the start of segment n - 3: its length along the line.
        const double reach = (n - 3) * std::sqrt(1 + c.slope * c.slope);
        EXPECT_NEAR(steps, reach, 1.0);
        double along = 0, across = 10;
        for (int j = 0; j < steps; ++j) {
            const double a = path[size_t(j)].along / 65536.0, x = path[size_t(j)].across / 65536.0;
            ASSERT_NEAR(std::hypot(a, x), 1.0, 1e-3) << j;
            ASSERT_GT(a * c.sign, 0) << j;
            along += a;
            across += x;
            ASSERT_NEAR(across, 10 + c.slope * std::abs(along), 1e-3) << "on the line at step " << j;
        }
        EXPECT_NEAR(std::abs(along), (n - 3), 1.0);
    }

    // A corner: the steps stay unit long and pass through the corner point.
    const int n = 100;
    std::vector<int64_t> curve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        curve[size_t(i)] = int64_t((i < 50 ? 0 : 0.75 * (i - 50)) * 65536);
    std::vector<PathStep> path(2 * n);
    const int steps = walk_curve(curve.data(), n, 1, path.data(), 2 * n);
    double along = 0, across = 0;
    for (int j = 0; j < steps; ++j) {
        along += path[size_t(j)].along / 65536.0;
        across += path[size_t(j)].across / 65536.0;
        const double expected = along < 50 ? 0 : 0.75 * (along - 50);
        ASSERT_NEAR(across, expected, 0.3) << j;
    }

    // A steep curve stops at the room given; too short a curve gives no step.
    for (int i = 0; i < n; ++i)
        curve[size_t(i)] = int64_t(i) * 10 * 65536;
    EXPECT_EQ(walk_curve(curve.data(), n, 1, path.data(), 2 * n), 2 * n);
    EXPECT_EQ(walk_curve(curve.data(), 1, 1, path.data(), 2), 0);
}

TEST(FollowCurve, PointsThatDoNotGoOnAreLeftOut)
{
    // The curve is a function of the line along the scan, so a point that
    // comes back to or behind a line already passed in the sweep's sense is
    // left out, where failing the whole scan would lose a sweep that turned
    // for a moment or a window that stood.
    struct Case {
        std::vector<int> y;
        int sense;
        std::vector<int> kept;
    };
    for (const Case &c : {Case{{10, 20, 15}, 1, {10, 20}}, Case{{10, 20, 30, 40}, 1, {10, 20, 30, 40}},
                          Case{{40, 30, 20, 10}, -1, {40, 30, 20, 10}}, Case{{5, 10, 20, 15, 25}, 1, {5, 10, 20, 25}},
                          Case{{10, 20, 20, 30}, 1, {10, 20, 30}}, Case{{20, 10, 15, 5}, -1, {20, 10, 5}},
                          Case{{10, 5, 20}, 1, {10, 20}}, Case{{}, 1, {}}}) {
        SCOPED_TRACE(testing::PrintToString(c.y));
        std::vector<int> y = c.y;
        std::vector<int64_t> x(y.size());
        for (size_t i = 0; i < y.size(); ++i)
            x[i] = int64_t(y[i]) * 1000; // each point keeps its own x
        const int kept = advancing_points(x.data(), y.data(), int(y.size()), c.sense);
        ASSERT_EQ(std::vector<int>(y.begin(), y.begin() + kept), c.kept);
        for (int i = 0; i < kept; ++i)
            EXPECT_EQ(x[size_t(i)], int64_t(y[size_t(i)]) * 1000);
    }
}

// ---- The estimator in the line builder ---------------------------------------

class FollowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        imglib_state().chunk_margin = 54;
        line_follow_set_trace(&trace);
        settings = scan_settings(W, H);
        settings.adjust_deskew_asian = 1;
    }
    void TearDown() override
    {
        line_follow_set_trace(nullptr);
        builder_discard();
        imglib_alloc_fail_nth(0);
        imglib_free(result.pixels);
    }

    // Frames of ink(x, y) at the strip positions; returns the code of the
    // first placement that fails, or 0.
    template <class InkAt> int scan(const std::vector<std::pair<int, int>> &positions, InkAt ink, int direction = 1)
    {
        if (const int code = builder_start(&settings, direction))
            return code;
        builder_gap(false);
        for (const auto &[x, y] : positions) {
            uint32_t *frame = frame_of(W, H, [&](int u, int v) { return ink(x + u, y + v); });
            if (!frame)
                return SCAN_OUT_OF_MEMORY;
            if (const int code = builder_add_frame(frame, x, y))
                return code;
        }
        return SCAN_OK;
    }
    int finish(bool gap = true)
    {
        if (gap)
            builder_gap(true);
        return builder_finish(&result);
    }

    FollowTrace trace;
    ScanSettings settings{};
    ScanResult result{};
};

// Positions step pixels apart along the strip (backward for a negative
// step), moving across by drift pixels a pixel of travel.
std::vector<std::pair<int, int>> straight(int frames, int step, double drift = 0, int x0 = 0)
{
    std::vector<std::pair<int, int>> out;
    for (int k = 0; k < frames; ++k)
        out.emplace_back(x0 + int(std::lround(drift * std::abs(step) * k)), step * k);
    return out;
}

// A ruled band across the strip at x0..x0 + 9 (strip coordinates), with a
// short break every 40 lines so that the line has ends the eye can follow.
auto ruled(int x0)
{
    return [x0](int x, int y) { return x >= x0 && x < x0 + 10 && (y % 40 + 40) % 40 < 30; };
}

TEST_F(FollowTest, WindowStartsAtTheResolutionsDistanceOrAtFiftyPlacements)
{
    struct Case {
        int ul_resolution;
        int step;
        int length;   // of the window
        int first_vy; // the first motion: from the start to the window's end
    };
    // A painted frame steps the estimator with the position of the frame
    // before it: 0, step, 2 step, ...; the last frame written out whole steps
    // it once more.
    for (const Case &c : {Case{400, 10, 41, 410}, Case{2000, 5, 49, 245}, Case{400, 9, 45, 405}}) {
        SCOPED_TRACE(c.step);
        settings.ul_resolution = c.ul_resolution;
        ASSERT_EQ(scan(straight(80, c.step), ruled(60)), SCAN_OK);
        ASSERT_EQ(finish(), SCAN_OK);
        EXPECT_TRUE(trace.window_started);
        EXPECT_EQ(trace.window_length, c.length);
        EXPECT_EQ(trace.first_vx, 0);
        EXPECT_EQ(trace.first_vy, c.first_vy);
        ASSERT_GT(trace.points, 2);
        EXPECT_EQ(trace.y[0], c.first_vy / 2);
        // One point a step from then on, each at the middle of its window.
        EXPECT_EQ(trace.points, 80 - c.length);
        EXPECT_EQ(trace.y[1], (c.step * 1 + c.step * (c.length + 1)) / 2);
        imglib_free(result.pixels);
        result = ScanResult{};
    }
}

TEST_F(FollowTest, RecordedPointsLieOnTheLineNotOnTheMotion)
{
    // The pen drifts by 6 degrees across a line that runs along the strip.
    // Strip x of the line's middle: 64.5, that is 44.5 from the first frame;
    // the profile puts a pixel one bin on and the band's centre is rounded
    // down. Moving backward, the ink the window holds lies a frame's extent
    // (less half a step) beyond the positions whose middle names the point,
    // so the point is off by that much times the drift.
    struct Case {
        const char *what;
        int step;
        double drift;
    };
    const double tan6 = std::tan(6 * M_PI / 180);
    for (const Case &c : {Case{"forward", 10, -tan6}, Case{"forward, drifting the other way", 10, tan6},
                          Case{"backward", -10, 0}, Case{"backward, drifting", -10, -tan6}}) {
        SCOPED_TRACE(c.what);
        const int x0 = c.drift <= 0 ? 20 : -40;
        ASSERT_EQ(scan(straight(68, c.step, c.drift, x0), ruled(60)), SCAN_OK);
        ASSERT_EQ(finish(), SCAN_OK);
        ASSERT_GT(trace.points, 20);
        EXPECT_EQ(trace.forward, c.step > 0);
        const double lag = c.step < 0 ? (H - 5) * -c.drift : 0;
        const double one_bin_on = c.step > 0 ? 0.5 : 1.5;
        for (int i = 0; i + 1 < trace.points; ++i)
            ASSERT_NEAR(trace.x[i] / 65536.0, 64.5 - x0 + one_bin_on - lag, 1.25)
                << "point " << i << " at line " << trace.y[i];
        ASSERT_NE(result.pixels, nullptr);
        EXPECT_EQ(result.scan_direction, 1);
        imglib_free(result.pixels);
        result = ScanResult{};
    }
}

// The mean row of the ink of each image column; -1 for a column with fewer
// than min_count ink pixels (a break of the line, or an edge of one cut
// slantwise).
std::vector<double> ink_rows(const Ink &ink, int min_count = 1)
{
    std::vector<double> rows;
    for (int x = 0; x < ink.width; ++x) {
        double sum = 0;
        int n = 0;
        for (int y = 0; y < ink.height; ++y)
            if (ink.at(x, y)) {
                sum += y;
                ++n;
            }
        rows.push_back(n >= min_count ? sum / n : -1);
    }
    return rows;
}

TEST_F(FollowTest, LineAlongTheMotionAtAnyAngleComesOutStraight)
{
    // A band along the motion, 8.5 degrees off the strip's axis: no whole
    // degree; the line is followed, so the image holds it on one row.
    for (const int sense : {1, -1}) {
        SCOPED_TRACE(sense);
        const double slope = std::tan(8.5 * M_PI / 180);
        auto slanted = [&](int x, int y) {
            const double d = x - 60 - slope * y;
            return d >= 0 && d < 10 && (y % 40 + 40) % 40 < 30;
        };
        std::vector<std::pair<int, int>> positions;
        for (int k = 0; k < 90; ++k)
            positions.emplace_back(int(std::lround(slope * 12 * k * sense)), 12 * k * sense);
        ASSERT_EQ(scan(positions, slanted), SCAN_OK);
        ASSERT_EQ(finish(), SCAN_OK);
        ASSERT_NE(result.pixels, nullptr);
        const Ink ink = ink_of(result);
        const std::vector<double> rows = ink_rows(ink, 9);
        double lo = 1e9, hi = -1e9;
        for (double r : rows)
            if (r >= 0) {
                lo = std::min(lo, r);
                hi = std::max(hi, r);
            }
        // The pixel grid against the slant moves a 10-pixel band by half a
        // pixel either way, and where a dash ends by as much again.
        EXPECT_LE(hi - lo, 2.5) << "the band's row over the image";
        EXPECT_NEAR(ink.width, 12 * 89 / std::cos(8.5 * M_PI / 180) + H, 12);
        imglib_free(result.pixels);
        result = ScanResult{};
    }
}

TEST_F(FollowTest, WindowThatMovesAcrossTheScanRecordsNoPoint)
{
    // Forward, then pushed sideways 40 pixels and held without moving along,
    // then forward again. Once the window lies within the push it moved only
    // across (vy = 0): its profile runs along the scan, and there is no along
    // position to put a point of the line at. Read as a point at x = |value|
    // (the distance of a dash from the window's centre along the scan), such
    // a window would put the line at y 490 some 20 pixels from the strip's
    // edge, 45 and more from the band. No window that moved more across than
    // along records a point.
    std::vector<std::pair<int, int>> positions = straight(50, 10);
    for (int k = 1; k <= 60; ++k)
        positions.emplace_back(std::min(k, 40), 490);
    for (int k = 1; k <= 50; ++k)
        positions.emplace_back(40, 490 + 10 * k);
    ASSERT_EQ(scan(positions, ruled(60)), SCAN_OK);
    ASSERT_EQ(finish(), SCAN_OK);
    ASSERT_GT(trace.points, 20);
    for (int i = 0; i < trace.points; ++i) {
        EXPECT_NE(trace.y[i], 490) << "point " << i;
        if (trace.y[i] < 400) {
            EXPECT_NEAR(trace.x[i] / 65536.0, 64.5, 2.0) << "point " << i << " at y " << trace.y[i];
        }
    }
}

TEST_F(FollowTest, ShortScanRecordsOnePointAtTheFinish)
{
    // 200 pixels in 20 steps: never 400 from the start, never 50 placements.
    ASSERT_EQ(scan(straight(21, 10), ruled(60)), SCAN_OK);
    ASSERT_EQ(finish(), SCAN_OK);
    EXPECT_FALSE(trace.window_started);
    ASSERT_EQ(trace.points, 1);
    EXPECT_EQ(trace.first_vy, 200);
    EXPECT_EQ(trace.y[0], 100);
    EXPECT_NEAR(trace.x[0] / 65536.0, 65, 0.75);
    ASSERT_NE(result.pixels, nullptr);
    EXPECT_EQ(result.width, (200 + H + 1 - 3) & ~1) << "the lines of the strip, less three";
    const std::vector<double> rows = ink_rows(ink_of(result));
    double lo = 1e9, hi = -1e9;
    for (double r : rows)
        if (r >= 0) {
            lo = std::min(lo, r);
            hi = std::max(hi, r);
        }
    EXPECT_LE(hi - lo, 0.5) << "the band's row over the image";
}

TEST_F(FollowTest, OneFrameGivesNoImageAndEveryScanReportsDirectionOne)
{
    ASSERT_EQ(scan(straight(1, 0), ruled(60)), SCAN_OK);
    EXPECT_EQ(finish(), SCAN_NO_FRAMES_RECEIVED);
    EXPECT_EQ(result.pixels, nullptr);
    EXPECT_EQ(result.scan_direction, 1);

    // An undecided direction (built as 1), which the chunk estimator reports as 0.
    result = ScanResult{};
    ASSERT_EQ(scan(straight(30, 10), ruled(60), 0), SCAN_OK);
    ASSERT_EQ(finish(), SCAN_OK);
    EXPECT_EQ(result.scan_direction, 1);
}

TEST_F(FollowTest, LineThatTurnsBackKeepsItsForwardLeg)
{
    // Forward 600 pixels, then back: the builder leaves the way back out, so
    // the points' lines run one way and the image shows the line once.
    std::vector<std::pair<int, int>> positions = straight(61, 10);
    for (int k = 1; k <= 30; ++k)
        positions.emplace_back(0, 600 - 10 * k);
    ASSERT_EQ(scan(positions, ruled(60)), SCAN_OK);
    EXPECT_EQ(finish(), SCAN_OK);
    ASSERT_NE(result.pixels, nullptr);
    for (int i = 1; i < trace.points; ++i)
        EXPECT_GT(trace.y[i], trace.y[i - 1]) << i;
    EXPECT_NEAR(result.width, 600 + H, 4);
}

TEST_F(FollowTest, GapsKeepTheirEndsOfTheImage)
{
    // Ink everywhere on the line: the ends without a gap come out white.
    for (const bool gaps : {false, true}) {
        SCOPED_TRACE(gaps);
        if (builder_start(&settings, 1) != SCAN_OK)
            FAIL();
        if (gaps)
            builder_gap(false);
        for (const auto &[x, y] : straight(40, 10))
            ASSERT_EQ(builder_add_frame(
                          frame_of(W, H, [&](int u, int v) { return x + u >= 60 && x + u < 80 && y + v >= 0; }), x, y),
                      SCAN_OK);
        ASSERT_EQ(finish(gaps), SCAN_OK);
        EXPECT_EQ(trace.start_gap, gaps);
        EXPECT_EQ(trace.end_gap, gaps);
        const std::vector<double> rows = ink_rows(ink_of(result));
        EXPECT_EQ(rows[2] >= 0, gaps);
        EXPECT_EQ(rows[rows.size() - 3] >= 0, gaps);
        EXPECT_GE(rows[rows.size() / 2], 0);
        imglib_free(result.pixels);
        result = ScanResult{};
    }
}

TEST_F(FollowTest, PointsStopGrowingAt999)
{
    // 1100 steps of one line: the window starts at 50 placements; later
    // points replace the last one.
    settings.ul_resolution = 100000;
    ASSERT_EQ(scan(straight(1101, 1), ruled(60)), SCAN_OK);
    ASSERT_EQ(finish(), SCAN_OK);
    EXPECT_EQ(trace.window_length, 49);
    EXPECT_EQ(trace.points, FOLLOW_POINT_LIMIT);
    EXPECT_EQ(trace.y[997], 25 + 997) << "the 998th point, from its own window";
    EXPECT_GT(trace.y[998], trace.y[997] + 50) << "the last point, from the last window";
    ASSERT_NE(result.pixels, nullptr);
}

TEST_F(FollowTest, EveryAllocationFailureIsReportedAndLeaksNothing)
{
    bool stepping_failed = false, finishing_failed = false;
    for (long nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        imglib_alloc_fail_nth(nth);
        const long before = imglib_alloc_count();
        int code = scan(straight(50, 10), ruled(60));
        if (code != SCAN_OK) {
            EXPECT_EQ(code, SCAN_OUT_OF_MEMORY);
            stepping_failed = true;
            builder_discard();
            continue;
        }
        code = finish();
        if (imglib_alloc_count() - before < nth) {
            EXPECT_EQ(code, SCAN_OK);
            EXPECT_NE(result.pixels, nullptr);
            break; // no allocation left to fail
        }
        EXPECT_EQ(code, SCAN_OUT_OF_MEMORY);
        imglib_free(result.pixels); // the post filter keeps what it had
        result = ScanResult{};
        finishing_failed = true;
    }
    EXPECT_TRUE(stepping_failed);
    EXPECT_TRUE(finishing_failed);
}

} // namespace
