// Skew estimation by chunks: candidate angles, fixed-point sines, the
// projection of run records, chunk lengths, the path and its limits, and the
// writing angle found from what the strip shows.
#include <functional>

#include "linebuild_support.h"

#include "imglib_state.h"
#include "linebuild.h"
#include "skew_chunks.h"

namespace {

constexpr int W = 152, H = 96;

class ChunkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        imglib_state().chunk_margin = 54;
        chunks_set_trace(&trace);
        settings = scan_settings(W, H);
    }
    void TearDown() override
    {
        chunks_set_trace(nullptr);
        builder_discard();
        imglib_free(result.pixels);
    }

    // Frames of ink(x, y) at the strip positions along ys; returns the code
    // of the last placement.
    template <class Ink> int scan(const std::vector<std::pair<int, int>> &positions, Ink ink)
    {
        if (builder_start(&settings, 1) != SCAN_OK)
            return -1;
        builder_gap(false);
        int code = SCAN_OK;
        for (const auto &[x, y] : positions) {
            code = builder_add_frame(frame_of(W, H, [&](int u, int v) { return ink(x + u, y + v); }), x, y);
            if (code != SCAN_OK)
                break;
        }
        return code;
    }
    static bool blank(int, int) { return false; }
    int finish()
    {
        builder_gap(true);
        return builder_finish(&result);
    }

    ChunkTrace trace;
    ScanSettings settings{};
    ScanResult result{};
};

std::vector<std::pair<int, int>> along(int from, int to, int step)
{
    std::vector<std::pair<int, int>> out;
    for (int y = from; step > 0 ? y <= to : y >= to; y += step)
        out.emplace_back(0, y);
    return out;
}

// How many rows the top edge of the ink rises or falls along the image,
// away from its blank ends.
int top_edge_rise(const Ink &ink)
{
    std::vector<int> tops;
    for (int x = H; x < ink.width - H; x += 10) {
        int y = 0;
        while (y < ink.height && !ink.at(x, y))
            ++y;
        tops.push_back(y);
    }
    const auto [lo, hi] = std::minmax_element(tops.begin(), tops.end());
    return *hi - *lo;
}

TEST(ChunkAngles, CandidatesAlternateOutwardAndStepOverTheDiagonals)
{
    struct Case {
        int a0;
        std::vector<int> first; // candidates 0, 1, 2, 3
        int lowest, highest;
        int skipped; // the diagonal stepped over, or 0
    };
    // clang-format off
    for (const Case &c : {Case{40, {40, 41, 39, 42}, 30, 51, 45}, Case{90, {90, 91, 89, 92}, 80, 100, 0},
                          Case{-90, {-90, -89, -91, -88}, -100, -80, 0},
                          // A diagonal below the motion angle moves every later angle on by one.
                          Case{-40, {-39, -38, -40, -37}, -50, -29, -45}, Case{130, {130, 131, 129, 132}, 120, 141, 135}}) {
        // clang-format on
        SCOPED_TRACE(c.a0);
        int angles[CHUNK_CANDIDATES];
        chunk_candidate_angles(c.a0, angles);
        EXPECT_EQ(std::vector<int>(angles, angles + 4), c.first);
        std::vector<int> sorted(angles, angles + CHUNK_CANDIDATES);
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted.front(), c.lowest);
        EXPECT_EQ(sorted.back(), c.highest);
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
        EXPECT_EQ(std::count(sorted.begin(), sorted.end(), c.skipped), 0);
        // Odd indices above the motion angle, even ones below, outward.
        EXPECT_EQ(angles[20], c.lowest);
        EXPECT_EQ(angles[19], c.highest);
    }
}

TEST(ChunkAngles, SinesAndCosinesAreTruncatedTowardZero)
{
    EXPECT_EQ(chunk_sin(30), 32767);
    EXPECT_EQ(chunk_sin(-30), -32767);
    EXPECT_EQ(chunk_sin(90), 65536);
    EXPECT_EQ(chunk_cos(90), 0);
    EXPECT_EQ(chunk_cos(0), 65536);
    EXPECT_EQ(chunk_cos(60), 32768);
    EXPECT_EQ(chunk_sin(-90), -65536);
}

TEST(ChunkProjection, MatchesAPixelByPixelProjection)
{
    LineStore store;
    ASSERT_TRUE(store_open(store, 1 << 20));
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE(seed);
        const int lines = 1 + int(mix(seed) % 40), pixels = 1 + int(mix(seed + 1) % 60);
        // Count/white bytes: long white stretches, greys and blacks.
        std::vector<uint8_t> buffer(size_t(lines) * pixels);
        for (size_t i = 0; i < buffer.size(); ++i) {
            const uint32_t r = mix(seed * 1000 + uint32_t(i));
            const int count = 1 + int(r % 15);
            buffer[i] = uint8_t(count << 4 | ((r >> 8) % 4 ? count : int((r >> 12) % uint32_t(count + 1))));
        }
        const int x = int(mix(seed + 2) % 400) - 200, y = int(mix(seed + 3) % 1400) - 700;
        long at = 0;
        store.used = 0;
        store.last = STORE_NO_RECORD;
        ASSERT_EQ(store_append(store, y, x, buffer.data(), size_t(pixels), lines, pixels, &at), STORE_WRITTEN);
        const RunRecord r = store_record(store, at);
        const int angle = int(mix(seed + 4) % 360) - 180;
        const int32_t c = chunk_sin(angle), d = -chunk_cos(angle);
        const int mx = int(mix(seed + 5) % 100) - 50, my = int(mix(seed + 6) % 100) - 50;
        std::vector<int32_t> profile(PROFILE_BINS, 0), expected(PROFILE_BINS, 0);
        project_record(r, c, d, mx, my, profile.data());
        // Whole parts are taken by flooring; a record reaching 600 bins from
        // the mid point at a corner adds nothing.
        auto at_pixel = [&](int i, int l) {
            return ((int64_t(x) - mx) * c + (int64_t(y) - my) * d + c + int64_t(i) * c + int64_t(l) * d) >> 16;
        };
        bool inside = true;
        for (int64_t corner :
             {at_pixel(0, 0), at_pixel(pixels - 1, 0), at_pixel(0, lines - 1), at_pixel(pixels - 1, lines - 1)})
            inside = inside && corner > -PROFILE_CENTRE && corner < PROFILE_CENTRE;
        for (int l = 0; inside && l < lines; ++l)
            for (int i = 0; i < pixels; ++i) {
                const uint8_t b = buffer[size_t(l) * pixels + i];
                const int w = 15 * (b & 0xF) / (b >> 4);
                expected[size_t(at_pixel(i, l) + PROFILE_CENTRE)] += 15 - w;
            }
        ASSERT_EQ(profile, expected) << "record " << lines << "x" << pixels << " at " << x << "," << y << " angle "
                                     << angle;
    }
    store_close(store);
}

TEST_F(ChunkTest, ChunksEndWhereThePathPassesHalfTheSetting)
{
    // A straight scan of 1000 pixels with the default setting of 400.
    ASSERT_EQ(scan(along(0, 1000, 10), blank), SCAN_OK);
    ASSERT_EQ(finish(), SCAN_OK);
    ASSERT_EQ(trace.chunks, 4);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(trace.records[k].start_y, 210 * k);
        EXPECT_EQ(trace.records[k].length, 210);
        EXPECT_TRUE(trace.records[k].complete);
    }
    EXPECT_EQ(trace.records[4].length, 1000 - 840 + H) << "the last chunk reaches to the end of the last frame";
    EXPECT_EQ(trace.path_entries, 1000 + H);
    for (int i = 0; i < trace.path_entries; ++i)
        ASSERT_EQ(trace.path[i].along, 65536) << i;
    EXPECT_TRUE(trace.forward);
    EXPECT_EQ(result.width, 1000 + H);
    EXPECT_EQ(result.height, W + 10);
}

TEST_F(ChunkTest, ScanShorterThanOneChunkFollowsTheMotion)
{
    for (int sign : {1, -1}) {
        SCOPED_TRACE(sign);
        ASSERT_EQ(scan(along(0, 60 * sign, 30 * sign), blank), SCAN_OK);
        imglib_free(result.pixels);
        result = ScanResult{};
        ASSERT_EQ(finish(), SCAN_OK);
        EXPECT_EQ(trace.chunks, 0);
        // Half the length at the motion angle, then the tail: the other half.
        EXPECT_EQ(trace.records[0].length, 60 + H);
        EXPECT_EQ(trace.path_entries, 60 + H);
        for (int i = 0; i < trace.path_entries; ++i)
            ASSERT_EQ(trace.path[i].along, 65536 * sign) << i;
        EXPECT_EQ(trace.forward, sign > 0);
        EXPECT_EQ(result.width, 60 + H);
    }
}

TEST_F(ChunkTest, FiftiethChunkMakesTheLineTooLong)
{
    // Each frame lies 210 pixels on: every step but the first ends a chunk.
    const auto positions = along(0, 210 * 60, 210);
    ASSERT_EQ(builder_start(&settings, 1), SCAN_OK);
    for (size_t f = 0; f < positions.size(); ++f) {
        const int code = builder_add_frame(frame_of(W, H, blank), positions[f].first, positions[f].second);
        if (f < 51) {
            ASSERT_EQ(code, SCAN_OK) << "frame " << f;
        } else {
            ASSERT_EQ(code, SCAN_TOO_LONG_LINE) << "frame " << f;
        }
    }
    EXPECT_EQ(builder_finish(&result), SCAN_TOO_LONG_LINE);
    EXPECT_EQ(result.pixels, nullptr);
}

TEST_F(ChunkTest, PathStopsAtSevenThousandSteps)
{
    // Chunks of 2016 pixels: the path is cut in the tail of the last chunk,
    // or, for a longer scan, a chunk is cut to its predecessor's angle.
    settings.ul_resolution = 4000;
    for (int end : {7584, 9600}) {
        SCOPED_TRACE(end);
        ASSERT_EQ(scan(along(0, end, 96), blank), SCAN_OK);
        imglib_free(result.pixels);
        result = ScanResult{};
        ASSERT_EQ(finish(), SCAN_OK);
        EXPECT_EQ(trace.path_entries, PATH_CAPACITY);
        EXPECT_EQ(result.width, PATH_CAPACITY);
    }
}

TEST_F(ChunkTest, FindsTheWritingAngleFromTwoRuledBands)
{
    // Two dark bands, 24 pixels apart, run at delta degrees to the motion:
    // the writing angle is 90 - delta, the motion's 90.
    for (int delta : {4, -7}) {
        SCOPED_TRACE(delta);
        const double slope = std::tan(delta * M_PI / 180);
        const double start = delta > 0 ? 20 : 120;
        auto bands = [&](int x, int y) {
            const double centre = start + y * slope;
            return std::abs(x - centre) <= 4 || std::abs(x - centre - 24) <= 4;
        };
        settings.post_filter = 0;
        ASSERT_EQ(scan(along(0, 800, 13), bands), SCAN_OK);
        imglib_free(result.pixels);
        result = ScanResult{};
        ASSERT_EQ(finish(), SCAN_OK);
        ASSERT_GE(trace.chunks, 3);
        for (int k = 0; k <= trace.chunks; ++k) {
            EXPECT_EQ(trace.records[k].best_sin, chunk_sin(90 - delta)) << "chunk " << k;
            EXPECT_EQ(trace.records[k].best_cos, chunk_cos(90 - delta)) << "chunk " << k;
        }
        // In the image the bands run straight along the rows.
        const Ink ink = ink_of(result);
        write_png("ruled-bands-" + std::to_string(delta), ink);
        EXPECT_LE(top_edge_rise(ink), 2) << "top edge of the first band";
    }
}

// Two dark bands, 24 pixels apart, as the edges of a code line.
bool bands_at(int x, double centre)
{
    return std::abs(x - centre) <= 4 || std::abs(x - centre - 24) <= 4;
}

TEST_F(ChunkTest, StrayPicksTakeTheAngleTheirNeighboursAgreeOn)
{
    // Two bands along the motion, broken where the pen sees something else:
    // at the start only the end of the line, a '>' and a dot, whose scores
    // are nearly flat and whose best candidate lies far off; or the bands
    // turned a few degrees over the first chunk only; or, where the line
    // has a gap, a long stroke 8 degrees off it. Each is a pick of one
    // chunk that its neighbours outvote.
    auto end_of_line = [&](int x, int y) {
        if (y >= 300)
            return bands_at(x, 60);
        const int chevron = 40 + std::abs(y - 200) / 2; // '>' from y 160 to 240
        return (y >= 160 && y <= 240 && std::abs(x - chevron) <= 2) ||
               (std::abs(x - 70) <= 5 && std::abs(y - 270) <= 5);
    };
    auto turned_start = [&](int off) {
        const double slope = std::tan(off * M_PI / 180);
        return [=](int x, int y) { return y < 300 ? bands_at(x, 60 - (300 - y) * slope) : bands_at(x, 60); };
    };
    auto stroke_in_the_middle = [&](int x, int y) {
        const double slope = std::tan(8 * M_PI / 180);
        if (y >= 630 && y < 840)
            return std::abs(x - (40 + (y - 630) * slope)) <= 4;
        return bands_at(x, 60);
    };
    struct Case {
        const char *name;
        std::function<bool(int, int)> ink;
        int stray; // the chunk whose own pick is off
        int end;
    };
    const Case cases[] = {
        {"end of the line", end_of_line, 0, 1200},
        {"turned 3 degrees", turned_start(3), 0, 1200},
        {"turned 7 degrees", turned_start(7), 0, 1200},
        {"stroke in the middle", stroke_in_the_middle, 3, 1400},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        settings.post_filter = 0;
        ASSERT_EQ(scan(along(0, c.end, 13), c.ink), SCAN_OK);
        imglib_free(result.pixels);
        result = ScanResult{};
        ASSERT_EQ(finish(), SCAN_OK);
        ASSERT_GE(trace.chunks, 5);
        const ChunkRecord &stray = trace.records[c.stray];
        ASSERT_EQ(stray.scored, CHUNK_CANDIDATES);
        const auto own = std::max_element(stray.scores, stray.scores + CHUNK_CANDIDATES) - stray.scores;
        EXPECT_NE(stray.offsets[own], 0) << "the chunk's own pick";
        for (int k = 0; k <= trace.chunks; ++k) {
            EXPECT_EQ(trace.records[k].best_offset, 0) << "chunk " << k;
            EXPECT_EQ(trace.records[k].best_sin, 65536) << "chunk " << k;
            EXPECT_EQ(trace.records[k].best_cos, 0) << "chunk " << k;
        }
        for (int i = 0; i < trace.path_entries; ++i)
            ASSERT_EQ(trace.path[i].across, 0) << i;
    }
}

TEST_F(ChunkTest, SteadySweepAtAnyAngleRunsAlongItsMotion)
{
    // A pen moving steadily along the line, 1 pixel across for every 7 along
    // (81.87 degrees): the line lies along the motion, and so must the path.
    // Candidates in whole degrees from the motion's angle cut to whole
    // degrees would run 0.87 degrees beside it, 30 pixels over 2000.
    const double slope = 1.0 / 7;
    std::vector<std::pair<int, int>> positions;
    for (int y = 0; y <= 2002; y += 14)
        positions.emplace_back(int(std::lround(y * slope)), y);
    settings.post_filter = 0;
    ASSERT_EQ(scan(positions, [&](int x, int y) { return bands_at(x, 60 + y * slope); }), SCAN_OK);
    ASSERT_EQ(finish(), SCAN_OK);
    ASSERT_GE(trace.chunks, 8);
    double along = 0, across = 0;
    for (int i = 0; i < trace.path_entries; ++i) {
        along += trace.path[i].along / 65536.0;
        across += trace.path[i].across / 65536.0;
    }
    EXPECT_NEAR(across, along * slope, 1.5) << "over " << along << " pixels along";
    // In the image the bands run along the rows.
    const Ink ink = ink_of(result);
    EXPECT_LE(top_edge_rise(ink), 2) << "top edge of the first band";
}

TEST_F(ChunkTest, PathPassesThroughTheMiddleOfTheFrames)
{
    // A pen turned 12 degrees against the line, aimed at it: in the strip the
    // line runs through the middle of every frame at 12 degrees to the
    // frames' rows. A path from the middle of the first frame's first row
    // would lie H / 2 * tan(12) = 10 pixels beside the line; through the
    // frames' middles the line comes out on the middle rows of the image.
    const double slope = -std::tan(12 * M_PI / 180);
    std::vector<std::pair<int, int>> positions;
    for (int y = 0; y <= 1600; y += 12)
        positions.emplace_back(int(std::lround(y * slope)), y);
    // The line's centre: the middle of each frame, (x + W / 2, y + H / 2).
    auto line = [&](int x, int y) { return std::abs(x - (W / 2 + (y - H / 2) * slope)) <= 16; };
    settings.post_filter = 0;
    ASSERT_EQ(scan(positions, line), SCAN_OK);
    ASSERT_EQ(finish(), SCAN_OK);
    const Ink ink = ink_of(result);
    write_png("chunks-turned-pen", ink);
    // Rows of ink in the middle of the image, away from the blank ends.
    int first = ink.height, last = -1;
    for (int y = 0; y < ink.height; ++y)
        for (int x = H; x < ink.width - H; ++x)
            if (ink.at(x, y)) {
                first = std::min(first, y);
                last = std::max(last, y);
            }
    ASSERT_GE(last, 0);
    EXPECT_NEAR((first + last) / 2.0, (W + 10) / 2.0, 2.0);
    EXPECT_NEAR(last - first + 1, 33 / std::cos(12 * M_PI / 180), 3);
}

TEST_F(ChunkTest, SweepToAndFroCoversTheStripOnce)
{
    // Forward to 900, back to 408, forward again to 1500: the path runs once
    // over the strip, forward, and the image is that of a sweep straight to
    // 1500.
    auto ruler = [](int x, int y) { return bands_at(x, 60) || (y % 100 < 8 && x > 90 && x < 110); };
    std::vector<std::pair<int, int>> to_and_fro = along(0, 900, 12);
    for (const auto &p : along(888, 408, -12))
        to_and_fro.push_back(p);
    for (const auto &p : along(420, 1500, 12))
        to_and_fro.push_back(p);
    settings.post_filter = 0;
    ASSERT_EQ(scan(to_and_fro, ruler), SCAN_OK);
    ASSERT_EQ(finish(), SCAN_OK);
    EXPECT_TRUE(trace.forward);
    EXPECT_NEAR(trace.path_entries, 1500 + H, 2);
    for (int i = 0; i < trace.path_entries; ++i)
        ASSERT_GT(trace.path[i].along, 0) << i;
    const Ink there_and_back = ink_of(result);
    imglib_free(result.pixels);
    result = ScanResult{};

    ASSERT_EQ(scan(along(0, 1500, 12), ruler), SCAN_OK);
    ASSERT_EQ(finish(), SCAN_OK);
    const Ink straight = ink_of(result);
    ASSERT_EQ(there_and_back.width, straight.width);
    ASSERT_EQ(there_and_back.height, straight.height);
    int differ = 0;
    for (int y = 0; y < straight.height; ++y)
        for (int x = 0; x < straight.width; ++x)
            differ += there_and_back.at(x, y) != straight.at(x, y);
    EXPECT_LT(differ, straight.width / 10);
}

TEST_F(ChunkTest, PathThatWouldLeaveTheFramesFollowsTheMotion)
{
    // Bands at 9 degrees to a straight motion over 1800 pixels would leave a
    // 152-pixel frame after 480: no frame could hold such a line, so the
    // bands are not the line. The offsets from the motion are held back
    // until the path stays within half a frame of the frames' middles.
    const double slope = std::tan(9 * M_PI / 180);
    settings.post_filter = 0;
    ASSERT_EQ(scan(along(0, 1800, 13), [&](int x, int y) { return bands_at(x, std::fmod(20 + y * slope, 120)); }),
              SCAN_OK);
    ASSERT_EQ(finish(), SCAN_OK);
    double across = 0, most = 0, least = 0;
    for (int i = 0; i < trace.path_entries; ++i) {
        across += trace.path[i].across / 65536.0;
        most = std::max(most, across);
        least = std::min(least, across);
    }
    EXPECT_LE(most - least, W) << "the path across";
}

} // namespace
