// Motion estimation driven frame by frame with frames cut from synthetic
// pages moving by whole pixels, so that every reference position is known
// exactly: re-anchoring, rival tracks, gaps, enforced directions, the pools,
// placement failures and the statistics.
#include "motion_support.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr uint32_t T0 = 133328;
constexpr uint32_t PERIOD = 8333;

// A page of random rectangles of ink; with period > 0 the rows from
// period_from to period_to repeat every `period` rows.
struct Page {
    int width = 0, height = 0;
    std::vector<uint8_t> px;
    uint8_t at(int x, int y) const
    {
        return (x < 0 || y < 0 || x >= width || y >= height) ? 0 : px[size_t(y) * width + x];
    }
};

Page blob_page(int width, int height, uint32_t seed, int period = 0, int period_from = 0, int period_to = 0)
{
    Page p{width, height, std::vector<uint8_t>(size_t(width) * height, 0)};
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int i = 0; i < width * height / 60; ++i) {
        const int w = 2 + int(next() % 9), h = 2 + int(next() % 9);
        const int x0 = int(next() % uint32_t(width)), y0 = int(next() % uint32_t(height));
        for (int y = y0; y < std::min(height, y0 + h); ++y)
            for (int x = x0; x < std::min(width, x0 + w); ++x)
                p.px[size_t(y) * width + x] = 1;
    }
    for (int y = period_from + period; period > 0 && y < std::min(height, period_to); ++y)
        for (int x = 0; x < width; ++x)
            p.px[size_t(y) * width + x] = p.px[size_t(y - period) * width + x];
    return p;
}

Pixels cut(const Page &page, int x0, int y0, int width, int height)
{
    Pixels f(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            f.at(x, y) = page.at(x0 + x, y0 + y);
    return f;
}

struct Point {
    int x, y;
    bool operator==(const Point &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Point &p)
{
    return os << "(" << p.x << "," << p.y << ")";
}

std::vector<Point> placed_positions()
{
    std::vector<Point> out;
    for (const FrontRecorder::Placement &p : FrontRecorder::placed)
        out.push_back({p.x, p.y});
    return out;
}

class MotionTest : public ::testing::Test {
protected:
    ScanSettings settings{};
    int width = 240, height = 176;

    void SetUp() override
    {
        ScanSettings *s = scan_settings_create();
        settings = *s;
        scan_settings_destroy(&s);
        settings.mirrored_sensor = 0;
        FrontRecorder::reset();
        motion_set_front_sink(&FrontRecorder::sink);
    }
    void TearDown() override
    {
        const MotionPoolUsage usage = motion_pool_usage();
        EXPECT_EQ(usage.nodes_in_use, 0);
        EXPECT_EQ(usage.links_in_use, 0);
        motion_set_front_sink(nullptr);
        FrontRecorder::reset();
    }
    void start(int w, int h)
    {
        width = w;
        height = h;
        settings.frame_width = w;
        settings.frame_height = h;
        ASSERT_EQ(motion_start(&settings), SCAN_OK);
    }
    int track(const Page &page, Point at, uint32_t timestamp)
    {
        return motion_track(pack_frame(cut(page, at.x, at.y, width, height)), timestamp);
    }
    // Frames at the given page positions, one frame period apart; every one
    // must be taken with 0.
    void sweep(const Page &page, const std::vector<Point> &at, uint32_t first_timestamp = T0)
    {
        for (size_t i = 0; i < at.size(); ++i)
            ASSERT_EQ(track(page, at[i], first_timestamp + uint32_t(i) * PERIOD), SCAN_OK) << "frame " << i;
    }
    // Frames at the given page positions, one frame period apart, except that
    // the pen is lifted for the frames from `lifted` to before `landed`: they
    // show no ink. Returns the positions of the frames with ink.
    std::vector<Point> sweep_lifted(const Page &page, const std::vector<Point> &at, size_t lifted, size_t landed)
    {
        std::vector<Point> inked;
        for (size_t i = 0; i < at.size(); ++i) {
            const uint32_t t = T0 + uint32_t(i) * PERIOD;
            if (i >= lifted && i < landed) {
                EXPECT_EQ(motion_track(pack_frame(Pixels(width, height)), t), SCAN_OK) << "frame " << i;
                continue;
            }
            EXPECT_EQ(track(page, at[i], t), SCAN_OK) << "frame " << i;
            inked.push_back(at[i]);
        }
        return inked;
    }
    ScanResult finish(int expected = SCAN_OK)
    {
        ScanResult result{};
        EXPECT_EQ(motion_finish(&result), expected);
        return result;
    }
};

std::vector<Point> steady(Point from, int dx, int dy, int frames)
{
    std::vector<Point> out;
    for (int i = 0; i < frames; ++i)
        out.push_back({from.x + i * dx, from.y + i * dy});
    return out;
}

// Positions relative to the first.
std::vector<Point> relative(const std::vector<Point> &at)
{
    std::vector<Point> out;
    for (const Point &p : at)
        out.push_back({p.x - at[0].x, p.y - at[0].y});
    return out;
}

// The statistics of a scan from the frames placed while scanning: each
// counted the step from it to the next reference; the finish counts none.
void expect_statistics(const ScanResult &r, size_t placed_while_scanning)
{
    const std::vector<Point> placed = placed_positions();
    ASSERT_LT(placed_while_scanning, placed.size());
    int changes = 0, max_speed = 0, previous = 0;
    long sum = 0;
    for (size_t i = 0; i < placed_while_scanning; ++i) {
        const int v = placed[i + 1].y - placed[i].y;
        changes += (previous < 0 && v > 0) || (previous > 0 && v < 0);
        if (std::abs(v) > std::abs(max_speed))
            max_speed = v;
        sum += v;
        previous = v;
    }
    EXPECT_EQ(r.nr_frames, int(placed_while_scanning));
    EXPECT_EQ(r.max_speed, max_speed);
    EXPECT_EQ(r.average_speed, placed_while_scanning ? int(sum / long(placed_while_scanning)) : 0);
    EXPECT_EQ(r.nr_direction_changes, changes);
    EXPECT_EQ(r.max_acc, 0);
}

TEST_F(MotionTest, OnlyFramesFarEnoughFromTheirReferenceArePlaced)
{
    // A step is re-anchored at the first search only past sqrt(300), in
    // refinement past sqrt(150); the last frame comes out at the finish.
    struct Case {
        int step;
        std::vector<int> references; // frames placed, in order
    };
    // clang-format off
    const Case cases[] = {
        {10, {0, 2, 4, 6, 8, 10, 11}},        // 10, 20: every second frame
        {13, {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},  // 13 < sqrt(300): the first search keeps it
        {18, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {6, {0, 3, 6, 9, 11}},                 // 12, 18: every third frame
    };
    // clang-format on
    const Page page = blob_page(260, 176 + 12 * 18 + 20, 1);
    for (const Case &c : cases) {
        SCOPED_TRACE("step " + std::to_string(c.step));
        FrontRecorder::reset();
        start(240, 176);
        sweep(page, steady({8, 4}, 0, c.step, 12));
        const size_t placed_while_scanning = FrontRecorder::placed.size();
        const ScanResult r = finish();
        std::vector<Point> expected;
        for (int i : c.references)
            expected.push_back({0, i * c.step});
        EXPECT_EQ(placed_positions(), expected);
        // Every placed frame is the frame cut at that position.
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(FrontRecorder::placed[i].frame, cut(page, 8, 4 + c.references[i] * c.step, 240, 176));
        expect_statistics(r, placed_while_scanning);
        EXPECT_EQ(r.nr_direction_changes, 0);
    }
}

TEST_F(MotionTest, SpecklesOfSensorNoiseDoNotLoseTheTrack)
{
    // Sparse ink, as print is, and every frame with 2 % of its pixels flipped
    // at random: the specks of two frames never coincide, so left in they
    // pull every score down, the scores of the thinner frames below the
    // acceptance, and the track would be lost and its frames misplaced. Each
    // frame must come out at its place.
    Page page{260, 176 + 40 * 18, {}};
    page.px.assign(size_t(page.width) * page.height, 0);
    uint32_t seed = 77;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int i = 0; i < page.width * page.height / 1100; ++i) {
        const int w = 3 + int(next() % 8), h = 3 + int(next() % 8);
        const int x0 = int(next() % uint32_t(page.width)), y0 = int(next() % uint32_t(page.height));
        for (int y = y0; y < std::min(page.height, y0 + h); ++y)
            for (int x = x0; x < std::min(page.width, x0 + w); ++x)
                page.px[size_t(y) * page.width + x] = 1;
    }
    start(240, 176);
    const std::vector<Point> at = steady({8, 4}, 0, 18, 40);
    for (size_t i = 0; i < at.size(); ++i) {
        Pixels f = cut(page, at[i].x, at[i].y, width, height);
        for (uint8_t &v : f.px)
            if (next() % 1000 < 20)
                v ^= 1;
        ASSERT_EQ(motion_track(pack_frame(f), T0 + uint32_t(i) * PERIOD), SCAN_OK) << "frame " << i;
    }
    finish();
    EXPECT_EQ(placed_positions(), relative(at));
}

TEST_F(MotionTest, MotionAcrossAndBackwards)
{
    const Page page = blob_page(520, 600, 2);
    // A step that the first search already re-anchors must be even: it
    // finds displacements at half resolution.
    for (const Point step : {Point{3, 14}, Point{-5, -16}, Point{0, -20}, Point{6, 24}, Point{-9, 12}}) {
        SCOPED_TRACE(testing::PrintToString(step));
        FrontRecorder::reset();
        start(240, 176);
        const std::vector<Point> at = steady({80, step.y > 0 ? 10 : 400}, step.x, step.y, 16);
        sweep(page, at);
        const size_t placed_while_scanning = FrontRecorder::placed.size();
        const ScanResult r = finish();
        // Every frame is a reference, but the second one when the first
        // search keeps the step as a displacement.
        std::vector<Point> expected = relative(at);
        if (step.x * step.x + step.y * step.y <= 300)
            expected.erase(expected.begin() + 1);
        EXPECT_EQ(placed_positions(), expected);
        expect_statistics(r, placed_while_scanning);
    }
}

TEST_F(MotionTest, AGapOf30000MicrosecondsWithoutMatchRestartsTracking)
{
    // Ten frames over one part of the page, then 30000 us later a frame of
    // another part: the prediction lies inside the window but nothing
    // matches, the track is lost, its last reference placed, and tracking
    // restarts where the pen has got to at its speed: 14 pixels a frame
    // period, 50 pixels in 30000 us.
    const Page page = blob_page(240, 1400, 3);
    start(240, 176);
    const std::vector<Point> first = steady({0, 0}, 0, 14, 10);
    sweep(page, first);
    const uint32_t later = T0 + 9 * PERIOD + 30000;
    const std::vector<Point> second = steady({0, 900}, 0, 14, 8);
    sweep(page, second, later);
    finish();

    std::vector<Point> expected = relative(first);
    expected.erase(expected.begin() + 1); // 14 is kept by the first search
    for (const Point &p : relative(second))
        expected.push_back({p.x, first.back().y - first[0].y + 14 * 30000 / int(PERIOD) + p.y});
    expected.erase(expected.begin() + 10);
    EXPECT_EQ(placed_positions(), expected);
}

TEST_F(MotionTest, FrameGapsAreBridgedByThePrediction)
{
    // A gap marker with one frame missing: the predicted displacement is
    // short, tracking goes on as if nothing happened. The front hears of the gap.
    const Page page = blob_page(240, 800, 4);
    start(240, 176);
    std::vector<Point> at = steady({0, 0}, 0, 16, 20);
    for (size_t i = 0; i < at.size(); ++i) {
        if (i == 9)
            continue; // lost
        if (i == 10)
            motion_gap();
        ASSERT_EQ(track(page, at[i], T0 + uint32_t(i) * PERIOD), SCAN_OK);
    }
    finish();
    at.erase(at.begin() + 9);
    std::vector<Point> expected = relative(at);
    expected.erase(expected.begin() + 1); // 16 is kept by the first search
    EXPECT_EQ(placed_positions(), expected);
    EXPECT_EQ(std::count(FrontRecorder::events.begin(), FrontRecorder::events.end(), "gap"), 1);
}

TEST_F(MotionTest, ALongGapFlushesAndGoesOnAtThePensSpeed)
{
    // Fifteen frames lost behind a gap marker: the predicted displacement
    // reaches 3/4 of the frame height, so what the track holds is placed, with
    // the last frame, and the next frame starts a new stretch where the pen's
    // speed has taken it, not a whole frame further (the frames overlap). The
    // speed is kept in 16.16 pixels per microsecond, so over 16 frame periods
    // the position may fall short by two pixels.
    const Page page = blob_page(240, 1200, 5);
    start(240, 176);
    const std::vector<Point> at = steady({0, 0}, 0, 10, 40);
    for (size_t i = 0; i < 12; ++i)
        ASSERT_EQ(track(page, at[i], T0 + uint32_t(i) * PERIOD), SCAN_OK);
    motion_gap();
    EXPECT_EQ(FrontRecorder::placed.size(), 5u); // 0, 20, 40, 60, 80
    for (size_t i = 27; i < 40; ++i)
        ASSERT_EQ(track(page, at[i], T0 + uint32_t(i) * PERIOD), SCAN_OK);
    finish();

    std::vector<Point> expected;
    for (int y : {0, 20, 40, 60, 80, 100, 110})
        expected.push_back({0, y});
    for (int y : {0, 20, 40, 60, 80, 100, 120})
        expected.push_back({0, 270 + y});
    const std::vector<Point> placed = placed_positions();
    ASSERT_EQ(placed.size(), expected.size());
    for (size_t i = 0; i < placed.size(); ++i) {
        EXPECT_EQ(placed[i].x, expected[i].x) << "placement " << i;
        EXPECT_NEAR(placed[i].y, expected[i].y, 2) << "placement " << i;
    }
}

TEST_F(MotionTest, ThePenLiftedForAFewFramesGoesOnAtItsSpeed)
{
    // Twelve frames at 20 pixels a frame, the pen lifted for three frames
    // (they show no ink; the hand moves on), then put down again: the track
    // is lost, the blank frames match nothing, and where the frames that
    // follow are placed comes from the speed the pen had, so that they lie
    // where they were taken, to a pixel or two (the speed is kept in 16.16
    // pixels per microsecond).
    const Page page = blob_page(240, 1200, 6);
    start(240, 176);
    const std::vector<Point> expected = sweep_lifted(page, steady({0, 0}, 0, 20, 30), 12, 15);
    finish();
    const std::vector<Point> placed = placed_positions();
    ASSERT_EQ(placed.size(), expected.size());
    for (size_t i = 0; i < placed.size(); ++i) {
        EXPECT_EQ(placed[i].x, expected[i].x) << "placement " << i;
        EXPECT_NEAR(placed[i].y, expected[i].y, 2) << "placement " << i;
    }
}

TEST_F(MotionTest, FramesAfterALiftAreMatchedAgainstTheLastOneUnlessThePrintRepeats)
{
    // The pen lifted for four frames while the hand speeds up from 14 to 26
    // pixels a frame: the speed before the lift puts the frames after it 40
    // pixels short; matched against the last frame placed, they come out
    // where they were taken. Over print that repeats every 24 rows (from row
    // 300 on, where the frames before the lift already lie) a match a repeat
    // off would be as good, so there the frames go on at the pen's speed
    // (kept steady here), and the tracks that start again take the step the
    // speed points to among the steps that match as well: never a repeat off.
    struct Case {
        const char *name;
        int period; // of the repeating rows, 0: none
        int after;  // pixels a frame after the lift
    };
    for (const Case &c : {Case{"unique print, speeding up", 0, 26}, Case{"repeating print, steady", 24, 14}}) {
        SCOPED_TRACE(c.name);
        FrontRecorder::reset();
        const Page page = blob_page(240, 1400, 12, c.period, 300, c.period ? 1400 : 0);
        start(240, 176);
        std::vector<Point> at = steady({0, 0}, 0, 14, 25);
        for (int k = 1, y = at.back().y; k <= 20; ++k) {
            y += k <= 4 ? 14 + (c.after - 14) * k / 4 : c.after;
            at.push_back({0, y});
        }
        const std::vector<Point> expected = sweep_lifted(page, at, 25, 29);
        finish();
        // Every frame placed lies where one of the frames was taken, in their
        // order (the first search keeps some as displacements), the last one
        // at the end.
        const std::vector<Point> placed = placed_positions();
        ASSERT_GT(placed.size(), 35u);
        size_t next = 0;
        for (size_t k = 0; k < placed.size(); ++k) {
            while (next < expected.size() &&
                   !(placed[k].x == expected[next].x && std::abs(placed[k].y - expected[next].y) <= 2))
                ++next;
            ASSERT_LT(next, expected.size()) << "placement " << k << " at " << placed[k];
        }
        EXPECT_EQ(next + 1, expected.size());
    }
}

TEST_F(MotionTest, EnforcedDirectionLimitsTheFirstSearch)
{
    // Field 14 keeps displacements of dy >= 0, field 15 those of dy < 0, and
    // a mirrored sensor swaps them. A sweep the search may not follow places nothing.
    struct Case {
        int direction_1, direction_2, mirrored, step;
        bool followed;
    };
    // clang-format off
    const Case cases[] = {
        {1, 0, 0, 20, true}, {1, 0, 0, -20, false}, {0, 1, 0, 20, false}, {0, 1, 0, -20, true},
        {1, 0, 1, 20, false}, {1, 0, 1, -20, true}, {0, 1, 1, 20, true},  {0, 1, 1, -20, false},
        {0, 0, 0, -20, true}, {0, 0, 1, 20, true},
    };
    // clang-format on
    const Page page = blob_page(240, 600, 6);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "fields 14/15 " << c.direction_1 << c.direction_2 << " mirrored "
                                        << c.mirrored << " step " << c.step);
        FrontRecorder::reset();
        settings.enforce_direction_1 = c.direction_1;
        settings.enforce_direction_2 = c.direction_2;
        settings.mirrored_sensor = c.mirrored;
        start(240, 176);
        sweep(page, steady({0, c.step > 0 ? 0 : 400}, 0, c.step, 10));
        finish();
        EXPECT_EQ(FrontRecorder::placed.size(), c.followed ? 10u : 0u);
    }
}

TEST_F(MotionTest, PeakThresholdZeroBecomesTheDefault)
{
    settings.peak_threshold = 0;
    const Page page = blob_page(240, 400, 7);
    start(240, 176);
    sweep(page, steady({0, 0}, 0, 20, 6));
    finish();
    EXPECT_EQ(settings.peak_threshold, 30000);
    EXPECT_EQ(FrontRecorder::placed.size(), 6u);
}

TEST_F(MotionTest, RepeatedAndFallingTimestamps)
{
    // Timestamps t, u, t, ...: the time since a track's last frame can be 0;
    // it counts as one microsecond and tracking goes on.
    const Page page = blob_page(240, 600, 8);
    start(240, 176);
    const std::vector<Point> at = steady({0, 0}, 0, 16, 12);
    const uint32_t stamps[] = {T0,
                               T0 + PERIOD,
                               T0,
                               T0 + 3 * PERIOD,
                               T0 + 2 * PERIOD,
                               T0 + 5 * PERIOD,
                               T0 + 5 * PERIOD,
                               T0 + 7 * PERIOD,
                               T0 + 8 * PERIOD,
                               T0 + 8 * PERIOD,
                               T0 + 10 * PERIOD,
                               T0 + 11 * PERIOD};
    for (size_t i = 0; i < at.size(); ++i)
        EXPECT_EQ(track(page, at[i], stamps[i]), SCAN_OK);
    finish();
    EXPECT_GE(FrontRecorder::placed.size(), 2u);
}

TEST_F(MotionTest, StatisticsOfABackAndForthSweep)
{
    // Forward, slowing down, back, slowing down, forward again.
    const Page page = blob_page(240, 900, 9);
    start(240, 176);
    std::vector<int> steps(12, 14);
    for (int v : {10, 6, 2, -2, -6, -10, -14})
        steps.push_back(v);
    steps.insert(steps.end(), 12, -16);
    for (int v : {-12, -8, -4, 0, 4, 8, 12, 16})
        steps.push_back(v);
    steps.insert(steps.end(), 12, 18);
    std::vector<Point> at = {{0, 300}};
    for (int v : steps)
        at.push_back({0, at.back().y + v});
    sweep(page, at);
    const size_t placed_while_scanning = FrontRecorder::placed.size();
    const ScanResult r = finish();

    ASSERT_GT(placed_while_scanning, 30u);
    expect_statistics(r, placed_while_scanning);
    EXPECT_EQ(r.nr_direction_changes, 2);
    EXPECT_GE(r.max_speed, 18);
    // Every placed frame is where the pen was, in one piece.
    for (const FrontRecorder::Placement &p : FrontRecorder::placed) {
        EXPECT_EQ(p.x, 0);
        EXPECT_EQ(p.frame, cut(page, 0, 300 + p.y, 240, 176)) << "at " << p.y;
    }
}

// A stretch of page that repeats along the scan makes rival tracks that
// match equally well, some re-anchoring on the same frames by different
// steps; when the stretch ends, the rival that was right is kept and the
// scan is placed in one piece.
TEST_F(MotionTest, RivalTracksOverARepeatingStretch)
{
    struct Case {
        int from, step, frames;
    };
    for (const Case c : {Case{300, 8, 90}, Case{824, -16, 51}, Case{300, 16, 50}}) {
        SCOPED_TRACE(testing::Message() << "step " << c.step);
        FrontRecorder::reset();
        const Page page = blob_page(240, 1500, 10, 24, 300, 1000);
        start(240, 176);
        const std::vector<Point> at = steady({0, c.from}, 0, c.step, c.frames);
        sweep(page, at);
        finish();
        // References every second frame at 8 a frame, every frame at 16; the
        // first search keeps 16 as a displacement.
        std::vector<Point> expected;
        const std::vector<Point> rel = relative(at);
        for (size_t i = 0; i < rel.size(); ++i)
            if (std::abs(c.step) == 8 ? (i % 2 == 0 || i + 1 == rel.size()) : i != 1)
                expected.push_back(rel[i]);
        EXPECT_EQ(placed_positions(), expected);
    }
}

// Rival tracks that stay alive long enough exhaust the pools: the tracks are
// resolved to free entries and tracking goes on; nothing is lost or left over.
TEST_F(MotionTest, ExhaustedPoolsAreResolvedAndTrackingGoesOn)
{
    struct Case {
        int period, step;
        bool nodes; // which pool runs out first
    };
    for (const Case c : {Case{48, 4, true}, Case{24, 8, false}}) {
        SCOPED_TRACE(testing::Message() << "period " << c.period << " step " << c.step);
        FrontRecorder::reset();
        const int frames = 320;
        const Page page = blob_page(152, frames * c.step + 200, 11, c.period, 0, 260 * c.step);
        start(152, 96);
        const std::vector<Point> at = steady({0, 0}, 0, c.step, frames);
        sweep(page, at);
        const MotionPoolUsage usage = motion_pool_usage();
        EXPECT_GE(c.nodes ? usage.node_shortages : usage.link_shortages, 1);
        EXPECT_EQ(c.nodes ? usage.link_shortages : usage.node_shortages, 0);
        finish();
        // Every placement is a frame of the sweep at a position that differs
        // from the true one by whole periods, and exactly past the repeating stretch.
        const std::vector<Point> placed = placed_positions();
        ASSERT_GT(placed.size(), size_t(frames / 4));
        const int y_shift = placed.back().y - (at.back().y - at[0].y);
        std::vector<Pixels> frames_cut;
        for (const Point &a : at)
            frames_cut.push_back(cut(page, a.x, a.y, 152, 96));
        for (size_t i = 0; i < placed.size(); ++i) {
            const FrontRecorder::Placement &p = FrontRecorder::placed[i];
            EXPECT_EQ(p.x, 0);
            const auto it = std::find(frames_cut.begin(), frames_cut.end(), p.frame);
            ASSERT_NE(it, frames_cut.end()) << "placement " << i;
            const Point &where = at[size_t(it - frames_cut.begin())];
            if (where.y >= 260 * c.step) {
                EXPECT_EQ(p.y - (where.y - at[0].y), y_shift) << "placement " << i;
            }
        }
    }
}

TEST_F(MotionTest, APlacementFailureEndsPlacingAndFreesTheRest)
{
    const Page page = blob_page(240, 800, 12);
    start(240, 176);
    FrontRecorder::fail_place_at = 3;
    FrontRecorder::place_code = SCAN_TOO_LONG_LINE;
    const std::vector<Point> at = steady({0, 0}, 0, 20, 10);
    int code = SCAN_OK;
    for (size_t i = 0; i < at.size() && code == SCAN_OK; ++i)
        code = track(page, at[i], T0 + uint32_t(i) * PERIOD);
    EXPECT_EQ(code, SCAN_TOO_LONG_LINE);
    EXPECT_EQ(FrontRecorder::placed.size(), 4u);
    finish(); // the flush places what is left; the front is finished
    EXPECT_EQ(FrontRecorder::events.back(), "finish");

    // A failure while flushing at the finish: the front is discarded, not finished.
    FrontRecorder::reset();
    start(240, 176);
    sweep(page, at);
    FrontRecorder::fail_place_at = int(FrontRecorder::placed.size());
    FrontRecorder::place_code = SCAN_INTERNAL_ERROR;
    finish(SCAN_INTERNAL_ERROR);
    EXPECT_EQ(FrontRecorder::events.back(), "discard");
}

TEST_F(MotionTest, FinishPassesAGapAfterTheLastFrameOnAfterFlushing)
{
    const Page page = blob_page(240, 600, 13);
    start(240, 176);
    sweep(page, steady({0, 0}, 0, 10, 10));
    motion_gap();
    finish();
    const std::vector<std::string> &e = FrontRecorder::events;
    ASSERT_GE(e.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(e.end() - 5, e.end()),
              (std::vector<std::string>{"gap", "place", "place", "gap", "finish"}));
}

TEST_F(MotionTest, BadFramesAndGeometry)
{
    start(240, 176);
    EXPECT_EQ(motion_track(nullptr, T0), SCAN_INTERNAL_ERROR);
    finish(SCAN_OK);

    // Frames too narrow or too short for a search track nothing, and fail nothing.
    const Page page = blob_page(64, 400, 14);
    for (const Point size : {Point{8, 4}, Point{16, 1}, Point{56, 40}, Point{64, 2}}) {
        SCOPED_TRACE(testing::PrintToString(size));
        FrontRecorder::reset();
        start(size.x, size.y);
        sweep(page, steady({0, 0}, 0, 3, 12));
        finish();
    }
    settings.frame_width = 0;
    ASSERT_EQ(motion_start(&settings), SCAN_OK);
    uint32_t *frame = static_cast<uint32_t *>(imglib_alloc(16));
    EXPECT_EQ(motion_track(frame, T0), SCAN_INTERNAL_ERROR);
    finish(SCAN_OK);
}

} // namespace
