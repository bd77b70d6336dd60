// The correlation kernel against a plain per-pixel correlation, the score,
// the best-displacement search, word reversal, downsampling and the cleaning
// of specks before matching.
#include "motion_support.h"

#include <algorithm>
#include <tuple>

#include "motion_kernel.h"

namespace {

// Packed words of a frame: natural order, or reversed as references are kept.
std::vector<uint32_t> packed(const Pixels &p, bool reversed)
{
    std::vector<uint32_t> out(size_t(p.width / 8) * p.height, 0);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (p.at(x, y))
                out[size_t(y) * (p.width / 8) + x / 8] |= 1u << (4 * (reversed ? 7 - x % 8 : x % 8));
    return out;
}

uint32_t next_random(uint32_t &seed)
{
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
}

// Random ink of a random density, sometimes in horizontal bands or blocks so
// that whole words and rows are white, sometimes all black.
Pixels random_frame(int width, int height, uint32_t &seed)
{
    const int kind = int(next_random(seed) % 8);
    if (kind == 0) {
        Pixels p(width, height);
        std::fill(p.px.begin(), p.px.end(), 1);
        return p;
    }
    const int per_mille = kind < 3 ? 5 + int(next_random(seed) % 30) : 50 + int(next_random(seed) % 600);
    Pixels p = random_pixels(width, height, seed, per_mille);
    if (kind >= 5) {
        const int band0 = int(next_random(seed) % uint32_t(height)), band1 = int(next_random(seed) % uint32_t(height));
        const int col0 = int(next_random(seed) % uint32_t(width)), col1 = int(next_random(seed) % uint32_t(width));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (y < std::min(band0, band1) || y > std::max(band0, band1) || x < std::min(col0, col1) ||
                    x > std::max(col0, col1))
                    p.at(x, y) = 0;
    }
    return p;
}

struct Window {
    int dx0, dx1, dy0, dy1;
};

// Compares every count and score of a window with the plain correlation.
void expect_window_matches(const Pixels &reference, const Pixels &frame, const Window &w)
{
    const std::vector<uint32_t> r = packed(reference, true), f = packed(frame, false);
    ASSERT_TRUE(correlate_set_geometry(frame.width, frame.width / 8, frame.height));
    const size_t cells = size_t(w.dx1 - w.dx0 + 1) * (w.dy1 - w.dy0 + 1);
    std::vector<int32_t> scores(cells, -1), m(cells, -1), nr(cells, -1), nf(cells, -1);
    const CorrelationCounts counts{m.data(), nr.data(), nf.data()};
    correlate_frames(r.data(), f.data(), w.dx0, w.dx1, w.dy0, w.dy1, scores.data(), &counts);
    size_t cell = 0;
    for (int dy = w.dy0; dy <= w.dy1; ++dy)
        for (int dx = w.dx0; dx <= w.dx1; ++dx, ++cell) {
            const PlainCounts c = plain_correlation(reference, frame, dx, dy);
            ASSERT_EQ(m[cell], c.m) << "dx " << dx << " dy " << dy;
            ASSERT_EQ(nr[cell], c.n_reference) << "dx " << dx << " dy " << dy;
            ASSERT_EQ(nf[cell], c.n_frame) << "dx " << dx << " dy " << dy;
            ASSERT_EQ(scores[cell], plain_score(c)) << "dx " << dx << " dy " << dy;
        }
}

// A thousand pairs at each camera frame size; each pair gets a random window
// somewhere in the whole range of overlapping displacements, some reaching
// past it, so that together they cover every kind of overlap.
class KernelOnRandomPairs : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(KernelOnRandomPairs, EqualsPlainCorrelation)
{
    const auto [width, height] = GetParam();
    uint32_t seed = 20240607u + uint32_t(width);
    for (int pair = 0; pair < 1000; ++pair) {
        const Pixels reference = random_frame(width, height, seed);
        const Pixels frame = random_frame(width, height, seed);
        const int nx = 1 + int(next_random(seed) % 6), ny = 1 + int(next_random(seed) % 4);
        const int dx0 = -width - 2 + int(next_random(seed) % uint32_t(2 * width + 4 - nx));
        const int dy0 = -height - 2 + int(next_random(seed) % uint32_t(2 * height + 4 - ny));
        SCOPED_TRACE("pair " + std::to_string(pair));
        expect_window_matches(reference, frame, {dx0, dx0 + nx - 1, dy0, dy0 + ny - 1});
        if (HasFatalFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(CameraSizes, KernelOnRandomPairs, ::testing::Values(std::pair{152, 96}, std::pair{240, 176}),
                         [](const ::testing::TestParamInfo<std::pair<int, int>> &info) {
                             return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

TEST(MotionKernel, EqualsPlainCorrelationOverEveryDisplacementOfSmallFrames)
{
    uint32_t seed = 77;
    for (const auto &[width, height] : {std::pair{8, 3}, std::pair{16, 9}, std::pair{40, 17}, std::pair{64, 8}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        for (int pair = 0; pair < 5; ++pair) {
            const Pixels reference = random_frame(width, height, seed), frame = random_frame(width, height, seed);
            expect_window_matches(reference, frame, {-width - 1, width + 1, -height - 1, height + 1});
        }
    }
}

TEST(MotionKernel, WideBlackFramesAtTheLargestGeometry)
{
    // 320 black pixels a row fill a byte lane past 255 and m past 16 bits.
    Pixels black(320, 240);
    std::fill(black.px.begin(), black.px.end(), 1);
    uint32_t seed = 5;
    const Pixels noise = random_pixels(320, 240, seed, 500);
    expect_window_matches(black, black, {-9, 9, -3, 3});
    expect_window_matches(black, noise, {-17, 2, 230, 239});
    const std::vector<uint32_t> r = packed(black, true), f = packed(black, false);
    const CorrelationPeak best = correlate_best(r.data(), f.data(), -3, 3, -3, 3);
    EXPECT_TRUE(best.found);
    EXPECT_EQ(best.score, 32768);
    EXPECT_EQ(best.dx, 0); // every score is 32768: the window's centre wins
    EXPECT_EQ(best.dy, 0);
}

TEST(MotionKernel, Score)
{
    EXPECT_EQ(correlation_score(4, 2, 2), 0);
    EXPECT_EQ(correlation_score(5, 5, 5), 32768);
    EXPECT_EQ(correlation_score(76800, 76800, 76800), 32768);
    EXPECT_EQ(correlation_score(10, 20, 13), 10 * 65536 / 33);
    EXPECT_EQ(correlation_score(0, 0, 0), 0);
}

TEST(MotionKernel, IdenticalFramesPeakAtZero)
{
    uint32_t seed = 9;
    const Pixels p = random_pixels(240, 176, seed, 120);
    const std::vector<uint32_t> r = packed(p, true), f = packed(p, false);
    ASSERT_TRUE(correlate_set_geometry(240, 30, 176));
    const CorrelationPeak best = correlate_best(r.data(), f.data(), -16, 16, -20, 20);
    EXPECT_TRUE(best.found);
    EXPECT_EQ(best.score, 32768);
    EXPECT_EQ(best.dx, 0);
    EXPECT_EQ(best.dy, 0);

    // Five black pixels are enough to count, four are not.
    for (const int black : {4, 5}) {
        Pixels few(16, 4);
        for (int i = 0; i < black; ++i)
            few.at(3 * i, i % 4) = 1;
        const std::vector<uint32_t> fr = packed(few, true), ff = packed(few, false);
        ASSERT_TRUE(correlate_set_geometry(16, 2, 4));
        const CorrelationPeak peak = correlate_best(fr.data(), ff.data(), -2, 2, -1, 1);
        EXPECT_EQ(peak.found, black == 5);
        EXPECT_EQ(peak.score, black == 5 ? 32768 : 0);
    }
}

TEST(MotionKernel, BestTakesTheMaximumNearestTheWindowsCentreAndSkipsThinOverlaps)
{
    // A frame of two identical halves matches the reference at 0 and at 8
    // pixels across: of the equal maxima the one nearer the window's centre
    // wins, the first of them at equal distance.
    uint32_t seed = 3;
    const Pixels half = random_pixels(8, 6, seed, 400);
    Pixels p(16, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 16; ++x)
            p.at(x, y) = half.at(x % 8, y);
    const std::vector<uint32_t> r = packed(p, true), f = packed(p, false);
    ASSERT_TRUE(correlate_set_geometry(16, 2, 6));
    CorrelationPeak best = correlate_best(r.data(), f.data(), -8, 8, 0, 0);
    EXPECT_EQ(best.score, 32768);
    EXPECT_EQ(best.dx, 0);
    best = correlate_best(r.data(), f.data(), -13, 3, 0, 0);
    EXPECT_EQ(best.dx, -8);
    best = correlate_best(r.data(), f.data(), -12, 4, 0, 0);
    EXPECT_EQ(best.dx, -8);
    // A window wholly beyond the frames finds nothing.
    best = correlate_best(r.data(), f.data(), 16, 30, 0, 0);
    EXPECT_FALSE(best.found);
}

TEST(MotionKernel, BarsAlikeAcrossKeepTheWindowsCentre)
{
    // The bars of a barcode: every row is all ink or all paper, so every
    // displacement across matches as well as any other. The window's centre
    // (the prediction) holds; the edge would move the next window on and
    // the line would run off sideways.
    Pixels p(32, 24);
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x)
            p.at(x, y) = (y % 7 < 2 || y % 11 == 5) ? 1 : 0;
    const std::vector<uint32_t> r = packed(p, true), f = packed(p, false);
    ASSERT_TRUE(correlate_set_geometry(32, 4, 24));
    for (const auto &[dx0, dx1, centre] : {std::tuple{-6, 6, 0}, std::tuple{2, 10, 6}, std::tuple{-9, -3, -6}}) {
        const CorrelationPeak best = correlate_best(r.data(), f.data(), dx0, dx1, 0, 0);
        ASSERT_TRUE(best.found);
        EXPECT_EQ(best.dx, centre) << "window " << dx0 << " to " << dx1;
        EXPECT_EQ(best.dy, 0);
    }
}

TEST(MotionKernel, GeometryBounds)
{
    EXPECT_TRUE(correlate_set_geometry(320, 40, 240));
    EXPECT_TRUE(correlate_set_geometry(0, 0, 0));
    EXPECT_FALSE(correlate_set_geometry(328, 41, 240));
    EXPECT_FALSE(correlate_set_geometry(12, 2, 10));
    EXPECT_FALSE(correlate_set_geometry(16, 1, 10));
    EXPECT_FALSE(correlate_set_geometry(16, 2, 241));
}

TEST(MotionKernel, ReversalAndDownsampling)
{
    EXPECT_EQ(reverse_nibbles(0x76543210u), 0x01234567u);
    EXPECT_EQ(reverse_nibbles(0x10000001u), 0x10000001u);

    uint32_t seed = 21;
    for (const auto &[width, height] : {std::pair{240, 176}, std::pair{152, 96}, std::pair{24, 7}}) {
        const Pixels p = random_pixels(width, height, seed, 300);
        std::vector<uint32_t> words = packed(p, false);
        const int half_width = width / 16 * 8;
        std::vector<uint32_t> half(size_t(width / 16) * (height / 2) + 1, 0xDEADBEEFu);
        downsample_half(words.data(), width, height, half.data());
        EXPECT_EQ(half.back(), 0xDEADBEEFu); // nothing written past the half frame
        Pixels expected(half_width, height / 2);
        for (int y = 0; y < height / 2; ++y)
            for (int x = 0; x < half_width; ++x)
                expected.at(x, y) = p.at(2 * x, 2 * y);
        EXPECT_EQ(unpack_frame(half.data(), half_width, height / 2), expected);

        reverse_frame_words(words.data(), words.size());
        EXPECT_EQ(unpack_reversed(words.data(), width, height), p);
    }
}

// Specks pixel by pixel: a black pixel without a black neighbour goes white,
// a white one inside eight black neighbours goes black; outside is white.
Pixels plain_clean(const Pixels &p)
{
    Pixels out = p;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            int black = 0;
            for (int v = -1; v <= 1; ++v)
                for (int u = -1; u <= 1; ++u) {
                    const int nx = x + u, ny = y + v;
                    if ((u || v) && nx >= 0 && ny >= 0 && nx < p.width && ny < p.height)
                        black += p.at(nx, ny);
                }
            if (p.at(x, y) && black == 0)
                out.at(x, y) = 0;
            if (!p.at(x, y) && black == 8)
                out.at(x, y) = 1;
        }
    return out;
}

Pixels drawn(const std::vector<std::string> &rows)
{
    Pixels p(int(rows[0].size()), int(rows.size()));
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            p.at(x, y) = rows[size_t(y)][size_t(x)] == '#';
    return p;
}

Pixels cleaned(const Pixels &p)
{
    const std::vector<uint32_t> words = packed(p, false);
    std::vector<uint32_t> out(words.size() + 1, 0xDEADBEEFu);
    clean_specks(words.data(), p.width, p.height, out.data());
    EXPECT_EQ(out.back(), 0xDEADBEEFu) << "nothing written past the frame";
    return unpack_frame(out.data(), p.width, p.height);
}

TEST(MotionKernel, CleaningTakesOutSingleSpecksOnly)
{
    // Specks at a corner, at the end of a word (pixel 7) and in the open go;
    // a pair of specks, a diagonal stroke and a block stay; the hole inside
    // the block is filled, the notch at its edge on the frame's border is not.
    const Pixels frame = drawn({
        "#......#........",
        "...............#",
        "..#.........##..",
        "...#............",
        "....#...#####...",
        "........##.##...",
        "....#...#####...",
        "........###.##..",
    });
    const Pixels expected = drawn({
        "................",
        "................",
        "..#.........##..",
        "...#............",
        "....#...#####...",
        "........#####...",
        "........#####...",
        "........###.##..",
    });
    EXPECT_EQ(cleaned(frame), expected);

    uint32_t seed = 5;
    for (const auto &[width, height] : {std::pair{240, 176}, std::pair{152, 96}, std::pair{96, 240}}) {
        for (int per_mille : {20, 300, 980}) {
            SCOPED_TRACE(testing::Message() << width << "x" << height << " " << per_mille << "/1000 black");
            const Pixels p = random_pixels(width, height, seed, per_mille);
            EXPECT_EQ(cleaned(p), plain_clean(p));
        }
    }
}

// Disks of ink at real positions, seen by frames whose origin lies between
// pixels: frame pixel (x, y) is black when its centre, at origin + (x, y) on
// the page, lies inside a disk.
struct Disks {
    struct Disk {
        double x, y, r;
    };
    std::vector<Disk> disks;
    Pixels frame(int width, int height, double ox, double oy) const
    {
        Pixels p(width, height);
        for (const Disk &d : disks)
            for (int y = std::max(0, int(d.y - oy - d.r)); y <= std::min(height - 1, int(d.y - oy + d.r) + 1); ++y)
                for (int x = std::max(0, int(d.x - ox - d.r)); x <= std::min(width - 1, int(d.x - ox + d.r) + 1); ++x) {
                    const double u = ox + x - d.x, v = oy + y - d.y;
                    if (u * u + v * v <= d.r * d.r)
                        p.at(x, y) = 1;
                }
        return p;
    }
};

TEST(MotionKernel, SubPixelStepsAreFoundToAQuarterPixel)
{
    // A frame taken a step of whole and part pixels on from its reference: the
    // best whole displacement plus the part found from its neighbours comes
    // within a quarter pixel of the step, along and across, either way.
    Disks page;
    uint32_t seed = 3;
    for (int i = 0; i < 120; ++i)
        page.disks.push_back({double(next_random(seed) % 4000) / 10, double(next_random(seed) % 4000) / 10,
                              2.5 + double(next_random(seed) % 60) / 10});
    constexpr int width = 240, height = 176;
    ASSERT_TRUE(correlate_set_geometry(width, width / 8, height));
    const Pixels reference = page.frame(width, height, 60, 60);
    std::vector<uint32_t> ref = packed(reference, true);
    // clang-format off
    for (const auto &[sx, sy] : {std::pair{0.0, 13.0}, std::pair{0.25, 13.5}, std::pair{-0.4, 20.3},
                                 std::pair{0.5, -14.75}, std::pair{1.3, 17.1}, std::pair{-2.6, -22.45},
                                 std::pair{0.1, 30.9}, std::pair{-0.9, 12.6}}) {
        // clang-format on
        SCOPED_TRACE(testing::Message() << "step (" << sx << ", " << sy << ")");
        const Pixels moved = page.frame(width, height, 60 + sx, 60 + sy);
        const std::vector<uint32_t> frame = packed(moved, false);
        const CorrelationPeak peak = correlate_best(ref.data(), frame.data(), -6, 6, -40, 40);
        ASSERT_TRUE(peak.found);
        const SubPixel part = correlate_subpixel(ref.data(), frame.data(), peak);
        EXPECT_NEAR(peak.dx + part.x / 256.0, sx, 0.25);
        EXPECT_NEAR(peak.dy + part.y / 256.0, sy, 0.25);
    }
}

} // namespace
