/*
 * Checks the widening of a 1-bit scan to one byte a pixel, where a set bit gives 0 and a clear bit
 * 255. Input rows are read at their stride, output rows follow each other without padding, and
 * sizes that cannot be right give an empty array.
 */
#include "greyimage.h"

#include <gtest/gtest.h>

namespace {

TEST(UnpackScanBitmap, SetBitsBecomeZeroAndClearBits255MostSignificantFirst)
{
    const uint8_t bits[] = {0x80, 0x00, 0x01, 0xFF}; // two rows of 16 pixels
    const QByteArray grey = unpackScanBitmap(bits, 16, 2, 2);
    ASSERT_EQ(grey.size(), 32);
    EXPECT_EQ(uint8_t(grey[0]), 0);
    for (int x = 1; x < 16; ++x)
        EXPECT_EQ(uint8_t(grey[x]), 255) << x;
    for (int x = 0; x < 7; ++x)
        EXPECT_EQ(uint8_t(grey[16 + x]), 255) << x;
    // 0x01 sets pixel 7 and 0xFF pixels 8 to 15, so the run of zeros crosses the byte boundary.
    for (int x = 7; x < 16; ++x)
        EXPECT_EQ(uint8_t(grey[16 + x]), 0) << x;
}

TEST(UnpackScanBitmap, PaddingBitsAtTheEndOfARowAreSkipped)
{
    // 13 pixels in 2 bytes a row: the three spare bits are set in row 0 and
    // clear in row 1, and must change nothing.
    const uint8_t bits[] = {0x00, 0x07, 0xFF, 0xF8, 0xAA, 0xA8};
    const QByteArray grey = unpackScanBitmap(bits, 13, 3, 2);
    ASSERT_EQ(grey.size(), 39);
    for (int x = 0; x < 13; ++x) {
        EXPECT_EQ(uint8_t(grey[x]), 255) << x;
        EXPECT_EQ(uint8_t(grey[13 + x]), 0) << x;
        // 0xAA and 0xA8 set the even pixels, so an offset of one bit at the start of the row would
        // swap all values.
        EXPECT_EQ(uint8_t(grey[26 + x]), x % 2 == 0 ? 0 : 255) << x;
    }
}

TEST(UnpackScanBitmap, WiderRowsThanNeededAreReadAtTheirStride)
{
    // With 8 pixels in a stride of 3, just the first byte of each row counts: 0xF0, then 0x0F.
    const uint8_t bits[] = {0xF0, 0x12, 0x34, 0x0F, 0x56, 0x78};
    const QByteArray grey = unpackScanBitmap(bits, 8, 2, 3);
    EXPECT_EQ(grey, QByteArray::fromHex("00000000ffffffff"
                                        "ffffffff00000000"));
}

TEST(UnpackScanBitmap, RefusesSizesThatDoNotFit)
{
    const uint8_t bits[4] = {};
    EXPECT_TRUE(unpackScanBitmap(bits, 0, 1, 1).isEmpty());
    EXPECT_TRUE(unpackScanBitmap(bits, 8, 0, 1).isEmpty());
    EXPECT_TRUE(unpackScanBitmap(bits, -8, 1, 1).isEmpty());
    EXPECT_TRUE(unpackScanBitmap(bits, 9, 1, 1).isEmpty()); // 9 pixels need 2 bytes
    EXPECT_TRUE(unpackScanBitmap(nullptr, 8, 1, 1).isEmpty());
    // The stride fits the width exactly, so the total is what gets refused: 2^32 pixels, which
    // would wrap to 0 in 32 bits. The buffer holds four bytes, so the refusal must come before any
    // read.
    EXPECT_TRUE(unpackScanBitmap(bits, 1 << 20, 1 << 12, 1 << 17).isEmpty()); // over 2 GiB
}

} // namespace
