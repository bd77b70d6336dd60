// The line builder: painting into the line store, the saturating counts, the
// store's limit, the turn for direction 2.
#include "linebuild_support.h"

#include "imglib_state.h"
#include "linebuild.h"

namespace {

constexpr int W = 152, H = 96;

// A frame of the dotted page at (x, y), of the frame size of these tests.
uint32_t *page_frame(int x, int y)
{
    return ::page_frame(x, y, W, H);
}

class BuilderTest : public ::testing::Test {
protected:
    void SetUp() override { imglib_state().chunk_margin = 54; }
    void TearDown() override
    {
        builder_discard();
        imglib_free(result.pixels);
    }
    ScanResult result{};
};

// What the store must hold for frames moving one way in both x and y: every
// strip point any frame saw, written once when the frames have passed it, with
// the count of the frames that saw it (at most 15: later frames no longer
// count) and the whiteness of what they saw.
struct Expected {
    int count = 0, white = 0;
};

TEST_F(BuilderTest, StoreHoldsWhatTheFramesSawOfEveryPoint)
{
    struct Motion {
        int dx_min, dx_max, dy_min, dy_max;
        int frames;
    };
    // Forward and backward along the scan, drifting either way across it,
    // creeping (many frames see a point) and jumping past the frame.
    // clang-format off
    for (const Motion &m : {Motion{0, 3, 5, 20, 30}, Motion{-3, 0, 5, 20, 30}, Motion{0, 2, -20, -5, 30},
                            Motion{-2, 0, -20, -5, 30}, Motion{0, 0, 2, 4, 40}, Motion{0, 5, 90, 130, 12},
                            Motion{150, 170, 0, 10, 8}}) {
        // clang-format on
        SCOPED_TRACE(testing::Message() << "dx " << m.dx_min << ".." << m.dx_max << " dy " << m.dy_min << ".."
                                        << m.dy_max);
        ScanSettings s = scan_settings(W, H);
        ASSERT_EQ(builder_start(&s, 1), SCAN_OK);
        // Each frame misreads a few points, so that whiteness is not only 0 or 15.
        auto seen = [](int frame, int x, int y) {
            return dots(x, y) != (mix(uint32_t(frame) * 31u + uint32_t(x) * 131u + uint32_t(y) * 1031u) % 7 == 0);
        };
        std::vector<std::pair<int, int>> positions(1, {0, 0});
        for (int f = 1; f < m.frames; ++f) {
            const uint32_t r = mix(uint32_t(f) * 977u + uint32_t(m.dy_min + 50));
            positions.emplace_back(positions.back().first + m.dx_min + int(r % uint32_t(m.dx_max - m.dx_min + 1)),
                                   positions.back().second + m.dy_min +
                                       int((r >> 8) % uint32_t(m.dy_max - m.dy_min + 1)));
        }
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        for (const auto &[x, y] : positions) {
            x0 = std::min(x0, x);
            y0 = std::min(y0, y);
            x1 = std::max(x1, x + W);
            y1 = std::max(y1, y + H);
        }
        std::vector<Expected> expected(size_t(x1 - x0) * size_t(y1 - y0));
        auto point = [&](int x, int y) -> Expected & {
            return expected[size_t(y - y0) * size_t(x1 - x0) + size_t(x - x0)];
        };
        for (int f = 0; f < m.frames; ++f) {
            const auto [x, y] = positions[size_t(f)];
            for (int v = 0; v < H; ++v)
                for (int u = 0; u < W; ++u) {
                    Expected &e = point(x + u, y + v);
                    if (e.count < 15) {
                        ++e.count;
                        e.white += seen(f, x + u, y + v) ? 0 : 1;
                    }
                }
            ASSERT_EQ(builder_add_frame(frame_of(W, H, [&](int u, int v) { return seen(f, x + u, y + v); }), x, y),
                      SCAN_OK);
        }
        const auto [x, y] = positions.back();
        ASSERT_EQ(builder_view().total_x, x);
        ASSERT_EQ(builder_view().total_y, y);
        const DenseStore store = decode_store(builder_view().store->data, builder_view().store->used);
        // Points of the last frame stay in its buffer until the finish.
        int checked = 0;
        for (int py = y0; py < y1; ++py)
            for (int px = x0; px < x1; ++px) {
                const Expected &e = point(px, py);
                if (e.count == 0)
                    continue;
                if (px >= x && px < x + W && py >= y && py < y + H) {
                    ASSERT_EQ(store.writes_at(px, py), 0) << px << "," << py;
                    continue;
                }
                ASSERT_EQ(store.writes_at(px, py), 1) << px << "," << py;
                ASSERT_EQ(store.at(px, py), 15 * e.white / e.count) << px << "," << py << " seen " << e.count;
                ++checked;
            }
        EXPECT_GT(checked, 0);
        long held = 0;
        for (int w : store.writes)
            held += w;
        EXPECT_EQ(size_t(held), size_t(checked)) << "no point outside what the frames saw";
        builder_discard();
    }
}

// Frames every `step` along the scan from one position to the next of
// `turns`, drifting across by one pixel in 25 along, so that a place the pen
// passes twice is seen by the same frame.
std::vector<std::pair<int, int>> sweep_through(const std::vector<int> &turns, int step)
{
    std::vector<std::pair<int, int>> out(1, {turns[0] / 25, turns[0]});
    for (size_t leg = 1; leg < turns.size(); ++leg) {
        const int way = turns[leg] > turns[leg - 1] ? step : -step;
        for (int y = turns[leg - 1] + way; way > 0 ? y <= turns[leg] : y >= turns[leg]; y += way)
            out.emplace_back(y / 25, y);
    }
    return out;
}

struct Built {
    DenseStore store;
    std::vector<uint8_t> image;
    int width = 0;
};

bool same_points(const DenseStore &a, const DenseStore &b)
{
    return a.x0 == b.x0 && a.y0 == b.y0 && a.width == b.width && a.height == b.height && a.value == b.value &&
           a.writes == b.writes;
}

Built build(const std::vector<std::pair<int, int>> &positions, ScanResult &result)
{
    ScanSettings s = scan_settings(W, H);
    s.line_extraction = 0;
    Built b;
    EXPECT_EQ(builder_start(&s, 1), SCAN_OK);
    for (const auto &[x, y] : positions)
        EXPECT_EQ(builder_add_frame(page_frame(x, y), x, y), SCAN_OK);
    b.store = decode_store(builder_view().store->data, builder_view().store->used);
    imglib_free(result.pixels);
    result = ScanResult{};
    EXPECT_EQ(builder_finish(&result), SCAN_OK);
    if (result.pixels)
        b.image.assign(result.pixels, result.pixels + result.byte_size);
    b.width = result.width;
    return b;
}

TEST_F(BuilderTest, ASweepThatGoesBackBuildsTheStripOnce)
{
    // The pen goes back over what it has seen and forward again, or ends going
    // back: the strip is built as by the sweep straight on, which passes the
    // same places with the same frames. Painted, the backward leg would come
    // into the line a second time, turned round.
    struct Case {
        const char *name;
        std::vector<int> turns, straight;
    };
    for (const Case &c : {Case{"forward, back, forward", {0, 600, 300, 1200}, {0, 1200}},
                          Case{"backward, forward, backward", {0, -600, -300, -1200}, {0, -1200}},
                          Case{"two reversals and a third at the end", {0, 500, 200, 900, 400, 1300, 1100}, {0, 1300}},
                          Case{"back over the whole line", {0, 800, 0}, {0, 800}}}) {
        SCOPED_TRACE(c.name);
        const Built back = build(sweep_through(c.turns, 20), result);
        const Built straight = build(sweep_through(c.straight, 20), result);
        EXPECT_TRUE(same_points(back.store, straight.store)) << "what the line store holds of every point";
        EXPECT_TRUE(back.image == straight.image) << "the image";
        EXPECT_NEAR(back.width, std::abs(c.straight[1]) + H, 4);
    }
}

TEST_F(BuilderTest, PixelSeenMoreThanFifteenTimesKeepsItsFirstFifteen)
{
    ScanSettings s = scan_settings(W, H);
    s.post_filter = 0;
    s.binarize = 0;
    s.pixels_per_byte = 1; // whiteness * 16 in the image
    ASSERT_EQ(builder_start(&s, 1), SCAN_OK);
    builder_gap(false); // keep both ends of the image
    // Twenty frames at one place: column 0 white in the first 15 and black
    // after; column 1 black in the first 8; column 2 white only in the last 5.
    for (int f = 0; f < 20; ++f)
        ASSERT_EQ(builder_add_frame(frame_of(W, H,
                                             [&](int u, int) {
                                                 return u == 0 ? f >= 15 : u == 1 ? f < 8 : u == 2 ? f < 15 : true;
                                             }),
                                    0, 0),
                  SCAN_OK);
    builder_gap(true);
    ASSERT_EQ(builder_finish(&result), SCAN_OK);
    ASSERT_NE(result.pixels, nullptr);
    // The image: forward, upright; row r is across position r - 5.
    const int column = result.width / 2;
    EXPECT_EQ(result.pixels[size_t(5) * result.byte_width + column], 15 * 16);
    EXPECT_EQ(result.pixels[size_t(6) * result.byte_width + column], 7 * 16);
    EXPECT_EQ(result.pixels[size_t(7) * result.byte_width + column], 0);
    EXPECT_EQ(result.pixels[size_t(8) * result.byte_width + column], 0);
}

TEST_F(BuilderTest, FullStoreEndsTheImageWithoutError)
{
    // A checkerboard costs a nibble and a half a pixel. Find a step at which
    // the store, once past its limit, has no room left for the last frame's
    // write-out: that one is then left out too, the store never overflows.
    bool squeezed = false;
    for (int dy = 36; dy <= 60 && !squeezed; ++dy) {
        ScanSettings s = scan_settings(W, H);
        ASSERT_EQ(builder_start(&s, 1), SCAN_OK);
        int y = 0, frames = 0;
        while (!builder_view().painting_ended && builder_view().store->used <= STORE_PAINT_LIMIT) {
            ASSERT_EQ(builder_add_frame(frame_of(W, H, [&](int u, int v) { return (u + v + y) % 2 == 0; }), 0, y),
                      SCAN_OK);
            y += dy;
            ++frames;
        }
        // Later frames are dropped.
        const size_t used = builder_view().store->used;
        for (int k = 0; k < 3; ++k, y += dy)
            ASSERT_EQ(builder_add_frame(frame_of(W, H, [](int, int) { return false; }), 0, y), SCAN_OK);
        EXPECT_EQ(builder_view().store->used, used);
        const size_t capacity = builder_view().store->capacity;
        ASSERT_EQ(capacity, size_t(W) * H + STORE_EXTRA);
        const size_t write_out = 2 * STORE_HEADER_BYTES + 4 * ((size_t(W) * H * 3 / 2 + 7) / 8);
        squeezed = capacity - used < write_out;
        imglib_free(result.pixels);
        result = ScanResult{};
        ASSERT_EQ(builder_finish(&result), SCAN_OK);
        ASSERT_NE(result.pixels, nullptr);
        EXPECT_LT(result.width, (frames + 3) * dy) << "the image ends where the store did";
    }
    EXPECT_TRUE(squeezed) << "no step left the write-out without room";
}

TEST_F(BuilderTest, DirectionTwoIsTheTurnOfDirectionOne)
{
    // The same strip scanned with frames turned by a quarter: in direction 2
    // (positions (x, y) become (-y, x)) frame G(u, v) = F(H' - 1 - v, u) of a
    // frame F of direction 1, at motion position (y, -x) for F's (x, y).
    constexpr int FW = 152, FH = 96; // F: direction 1
    constexpr int GW = FH, GH = FW;  // G: its turn
    auto f_ink = [](int x, int y) { return [x, y](int u, int v) { return dots(x + u, y + v); }; };
    ScanSettings s1 = scan_settings(FW, FH);
    ScanSettings s2 = scan_settings(GW, GH);
    s2.horizontal_scan = 0;
    const auto positions = walk(join(repeat({1, 13}, 20), repeat({-1, 17}, 20)));
    std::vector<uint8_t> images[2];
    for (int d = 0; d < 2; ++d) {
        ASSERT_EQ(front_start(d == 0 ? &s1 : &s2), SCAN_OK);
        for (const auto &[x, y] : positions) {
            if (d == 0) {
                ASSERT_EQ(front_place(frame_of(FW, FH, f_ink(x, y)), x, y), SCAN_OK);
            } else {
                auto f = f_ink(x, y);
                ASSERT_EQ(front_place(frame_of(GW, GH, [&](int u, int v) { return f(GH - 1 - v, u); }), y, -x),
                          SCAN_OK);
            }
        }
        imglib_free(result.pixels);
        result = ScanResult{};
        ASSERT_EQ(front_finish(&result), SCAN_OK);
        EXPECT_EQ(result.scan_direction, d + 1);
        images[d].assign(result.pixels, result.pixels + result.byte_size);
        EXPECT_EQ(result.height, FW + 10);
    }
    EXPECT_TRUE(images[0] == images[1]) << "direction 2 gives the image of direction 1";
}

} // namespace
