// The run-length coding of converted frames: runs from black, agreement with
// the pen simulator's coder and the buffer's limit, the frame head and the gap.
#include "nesto_support.h"

#include <pensim/messages.h>

#include <algorithm>
#include <random>

namespace nestotest {
namespace {

const Bytes kGap(nesto::kFrameGap.begin(), nesto::kFrameGap.end());

TEST(NestoRunLength, CodesRunsFromBlack)
{
    auto code = [](std::vector<int> pixels) {
        // pixels: 1 black, 0 white; one row.
        Bytes bits((pixels.size() + 7) / 8, 0xFF);
        for (size_t x = 0; x < pixels.size(); ++x)
            if (pixels[x])
                bits[x / 8] &= uint8_t(~(0x80 >> (x % 8)));
        return nesto::EncodeRuns(bits.data(), int(pixels.size()), 1, int(bits.size()));
    };
    EXPECT_EQ(code({0, 0, 1, 1, 1, 1, 1, 0}), (Bytes{0x20, 0x15})); // 0, 2, 5, 1
    EXPECT_EQ(code(std::vector<int>(16, 0)), (Bytes{0xF0, 0x01}));  // 0, 15, 1
    std::vector<int> blackThenWhite(15, 1);
    blackThenWhite.push_back(0);
    EXPECT_EQ(code(blackThenWhite), (Bytes{0x0F, 0x01})); // 15, 0, 1
}

TEST(NestoRunLength, AgreesWithThePenSimulatorsCoderAndStopsAtTheBuffer)
{
    std::mt19937 random(9);
    for (int trial = 0; trial < 20; ++trial) {
        const int width = 8 * (1 + int(random() % 30)), height = 1 + int(random() % 40);
        Bytes pixels(size_t(width) * size_t(height));
        const unsigned density = random() % 4;
        for (auto &p : pixels)
            p = (random() % 8) < density ? 1 : 0;
        Bytes bits(size_t(width / 8) * size_t(height), 0xFF);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (pixels[size_t(y) * size_t(width) + size_t(x)])
                    bits[size_t(y) * size_t(width / 8) + size_t(x / 8)] &= uint8_t(~(0x80 >> (x % 8)));
        const size_t limit = trial % 3 == 0 ? 50 : nesto::kRunBufferBytes;
        bool truncated = false;
        const Bytes ours = nesto::EncodeRuns(bits.data(), width, height, width / 8, limit, &truncated);
        const pensim::RunData theirs = pensim::encodeRuns(pixels.data(), width, height, false, limit);
        ASSERT_EQ(ours, theirs.bytes) << trial;
        EXPECT_EQ(truncated, theirs.truncated);
        if (!truncated) {
            EXPECT_EQ(DecodeRuns(ours, width, height, false), pixels);
        }
    }
    // A checkerboard needs a nibble a pixel: the runs stop at 10000 bytes and the rest reads white.
    Bytes bits(30 * 176);
    Bytes pixels(240 * 176);
    for (int y = 0; y < 176; ++y)
        for (int x = 0; x < 240; ++x) {
            const bool black = (x + y) % 2 == 0;
            pixels[size_t(y) * 240 + size_t(x)] = black;
            if (!black)
                bits[size_t(y) * 30 + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
        }
    bool truncated = false;
    const Bytes piece = nesto::EncodeFrameRle(bits, 240, 176, 30, 3, &truncated);
    EXPECT_TRUE(truncated);
    std::vector<Message> m;
    ASSERT_TRUE(SplitMessages(piece, &m));
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].runLength, 10000);
    EXPECT_EQ(m[0].timestamp, 4u * 8333u);
    size_t covered = 0;
    for (uint8_t b : m[0].runs)
        covered += size_t(b & 0x0F) + size_t(b >> 4);
    ASSERT_LT(covered, pixels.size());
    const Bytes decoded = DecodeRuns(m[0].runs, 240, 176, false);
    EXPECT_TRUE(std::equal(decoded.begin(), decoded.begin() + long(covered), pixels.begin()));
    EXPECT_TRUE(std::all_of(decoded.begin() + long(covered), decoded.end(), [](uint8_t p) { return p == 0; }));
}

TEST(NestoRunLength, FrameHeadAndGap)
{
    const Bytes piece = nesto::EncodeFrameRle(nesto::Bits(30 * 176, 0xFF), 240, 176, 30, 0);
    const Bytes head(piece.begin(), piece.begin() + 20);
    EXPECT_EQ(head, (Bytes{0x03, 0x01, 0x61, 0x02, 0x00, 0x20, 0x8D, 0x20, 0x00, 0x00,
                           0,    0,    0,    0,    0xF0, 0x00, 0xB0, 0x00, 0x02, 0x00}));
    EXPECT_EQ(size_t(piece[20] | piece[21] << 8), piece.size() - 22);
    EXPECT_EQ(nesto::EncodeFrameRle(std::nullopt, 240, 176, 30, 5), kGap);
}

} // namespace
} // namespace nestotest
