// The 4-bit run-length coding of frame pixels: the writer against hand-made
// byte sequences, the reader of these tests against the coding's edge cases,
// and round trips through both over awkward run lengths.
#include "pensim/messages.h"
#include "penstream.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

std::vector<uint8_t> pixelsOf(const std::string &pattern) // 'B' black, anything else white
{
    std::vector<uint8_t> px;
    for (char c : pattern)
        px.push_back(c == 'B');
    return px;
}

std::string repeat(char c, int n)
{
    return std::string(std::size_t(n), c);
}

struct EncodeCase {
    const char *name;
    std::string pixels;
    int width, height;
    bool firstWhite;
    std::vector<uint8_t> runs;
};

TEST(RunLength, EncodesAsTheCameraDriverDoes)
{
    const EncodeCase cases[] = {
        // runs 0, 2, 5, 1: a leading empty black run
        {"white-white-five-black-white", "WWBBBBBW", 8, 1, false, {0x20, 0x15}},
        // runs 0, 15, 1: the colour continues after 15
        {"sixteen-white", repeat('W', 16), 16, 1, false, {0xF0, 0x01}},
        // runs 15, 0, 1: a colour change right after 15
        {"fifteen-black-one-white", repeat('B', 15) + "W", 16, 1, false, {0x0F, 0x01}},
        // runs go on across rows: 2 black, 14 white over two rows of 8
        {"across-rows", "BBWWWWWW" + repeat('W', 8), 8, 2, false, {0xE2}},
        // a pen starting with the colour of its first pixel needs no empty run
        {"white-first", "WWBBBBBW", 8, 1, true, {0x52, 0x01}},
        // an odd number of runs leaves the high nibble of the last byte 0
        {"odd-runs", "BBBWWWWB", 8, 1, false, {0x43, 0x01}},
        {"thirty-one-black", repeat('B', 31) + "W", 32, 1, false, {0xFF, 0x11}},
    };
    for (const EncodeCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> px = pixelsOf(c.pixels);
        ASSERT_EQ(px.size(), std::size_t(c.width * c.height));
        const pensim::RunData runs = pensim::encodeRuns(px.data(), c.width, c.height, c.firstWhite, 10000);
        EXPECT_FALSE(runs.truncated);
        EXPECT_EQ(runs.bytes, c.runs);
    }
}

struct DecodeCase {
    const char *name;
    std::vector<uint8_t> runs;
    int width, height;
    bool firstWhite;
    std::string pixels;
};

TEST(RunLength, ReaderFollowsTheFormat)
{
    const DecodeCase cases[] = {
        // nibbles 1, 2, 15, 0: black pixels up to the end of the frame
        {"fifteen-runs-out", {0x21, 0x0F}, 8, 1, false, "BWWBBBBB"},
        // a white run of 0 and a black run of 0: the frame stays white
        {"two-empty-runs", {0x00}, 8, 1, true, "WWWWWWWW"},
        // 15 and 1 with black first: 16 black pixels over two rows
        {"fifteen-then-one", {0x1F}, 8, 2, false, repeat('B', 16)},
        // runs beyond the frame are ignored, pixels not reached are white
        {"beyond-the-frame", {0x3F, 0x0F}, 8, 1, false, "BBBBBBBB"},
        {"not-reached", {0x13}, 8, 1, false, "BBBWWWWW"},
    };
    for (const DecodeCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(penstream::decodeRuns(c.runs.data(), c.runs.size(), c.width, c.height, c.firstWhite),
                  pixelsOf(c.pixels));
    }
}

TEST(RunLength, RoundTripsAwkwardRuns)
{
    // Runs of lengths around multiples of 15, in both colours, across rows.
    std::mt19937 rng(5);
    for (int trial = 0; trial < 40; ++trial) {
        const int width = 8 * (1 + int(rng() % 30)), height = 1 + int(rng() % 40);
        std::vector<uint8_t> px;
        uint8_t colour = rng() % 2;
        static const int lengths[] = {1, 2, 14, 15, 16, 29, 30, 31, 45, 46, 200};
        while (px.size() < std::size_t(width * height)) {
            px.insert(px.end(), std::size_t(lengths[rng() % std::size(lengths)]), colour);
            colour ^= 1;
        }
        px.resize(std::size_t(width * height));
        for (bool firstWhite : {false, true}) {
            const pensim::RunData runs = pensim::encodeRuns(px.data(), width, height, firstWhite, 1 << 20);
            ASSERT_FALSE(runs.truncated);
            ASSERT_EQ(penstream::decodeRuns(runs.bytes.data(), runs.bytes.size(), width, height, firstWhite), px)
                << "trial " << trial << " first white " << firstWhite;
        }
    }
}

TEST(RunLength, StopsAtTheBufferLimit)
{
    // Alternating pixels cost one nibble each: 64 pixels need 32 bytes.
    std::vector<uint8_t> px(64);
    for (std::size_t i = 0; i < px.size(); ++i)
        px[i] = i % 2;
    const pensim::RunData cut = pensim::encodeRuns(px.data(), 64, 1, false, 10);
    EXPECT_TRUE(cut.truncated);
    EXPECT_EQ(cut.bytes.size(), 10u);
    const std::vector<uint8_t> decoded = penstream::decodeRuns(cut.bytes.data(), cut.bytes.size(), 64, 1, false);
    // The first nibble is the empty black run; the pixels it codes come through, the rest reads white.
    for (std::size_t i = 0; i < 19; ++i)
        EXPECT_EQ(decoded[i], px[i]) << i;
    for (std::size_t i = 19; i < px.size(); ++i)
        EXPECT_EQ(decoded[i], 0) << i;

    const pensim::RunData whole = pensim::encodeRuns(px.data(), 64, 1, false, 33);
    EXPECT_FALSE(whole.truncated);
    EXPECT_EQ(whole.bytes.size(), 33u); // 65 nibbles: the leading empty run, then one per pixel
}

TEST(Messages, WriterFramesEveryIdAsTheFormatSays)
{
    pensim::MessageWriter w(0x0103, 0x0261);
    w.button(1);
    w.scanStart();
    w.frameGap();
    const uint8_t info[4] = {1, 2, 3, 4};
    w.frame(133328, info, 240, 176, 2, {0xAB, 0xCD, 0xEF});
    w.debugText("ab", 4, 0x11223344);
    w.timeTrace({7, 8});
    const uint32_t coords[6] = {1, 2, 3, 4, 5, 6};
    w.coord(coords);
    w.battery(90, true);
    w.frameGap();
    w.button(0);
    w.scanStop();
    const std::vector<uint8_t> &b = w.bytes();
    const std::vector<uint8_t> head = {0x03, 0x01, 0x61, 0x02, 0x00, 0x30, 0x01, 0x03, 0x01, 0x61,
                                       0x02, 0x01, 0x20, 0x03, 0x01, 0x61, 0x02, 0x06, 0x20};
    const std::vector<uint8_t> tail = {0x03, 0x01, 0x61, 0x02, 0x06, 0x20, 0x03, 0x01, 0x61, 0x02,
                                       0x00, 0x30, 0x00, 0x03, 0x01, 0x61, 0x02, 0x02, 0x20};
    ASSERT_GE(b.size(), head.size() + tail.size());
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 19), head);
    EXPECT_EQ(std::vector<uint8_t>(b.end() - 19, b.end()), tail);

    const penstream::Walk walk = penstream::walk(b);
    ASSERT_TRUE(walk.ok);
    std::vector<std::pair<uint16_t, std::size_t>> seen;
    for (const penstream::Message &m : walk.messages)
        seen.push_back({m.id, m.length});
    // clang-format off
    const std::vector<std::pair<uint16_t, std::size_t>> expected = {
        {0x3000, 7}, {0x2001, 6}, {0x2006, 6}, {0x2000, 25}, {0x0000, 14}, {0x0010, 18},
        {0x1000, 30}, {0x6000, 14}, {0x2006, 6}, {0x3000, 7}, {0x2002, 6}};
    // clang-format on
    EXPECT_EQ(seen, expected);

    const penstream::FrameMsg f = penstream::frame(walk.messages[3]);
    EXPECT_EQ(f.timestamp, 133328u);
    EXPECT_EQ(std::vector<uint8_t>(f.info, f.info + 4), std::vector<uint8_t>({1, 2, 3, 4}));
    EXPECT_EQ(f.width, 240);
    EXPECT_EQ(f.height, 176);
    EXPECT_EQ(f.flags, 2);
    EXPECT_EQ(f.length, 3);
    EXPECT_EQ(f.runs[2], 0xEF);
    // debug text "ab", type 4 and its value: 6 + 3 + 1 + 4
    const uint8_t *d = walk.messages[4].at;
    EXPECT_EQ(std::vector<uint8_t>(d + 6, d + 14), std::vector<uint8_t>({'a', 'b', 0, 4, 0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(penstream::u32(walk.messages[5].at + 6), 8u);
    EXPECT_EQ(penstream::u32(walk.messages[7].at + 10), 1u);
}

} // namespace
