/*
 * Turns packed one-bit scan rows into the unpadded byte-per-pixel image the recognition functions
 * take.
 */
#include "greyimage.h"

#include <limits>

QByteArray unpackScanBitmap(const uint8_t *bits, int width, int height, int byteWidth)
{
    if (!bits || width <= 0 || height <= 0 || byteWidth < (width + 7) / 8)
        return {};
    if (static_cast<qint64>(width) * height > std::numeric_limits<int>::max())
        return {};

    QByteArray grey(width * height, Qt::Uninitialized);
    auto *out = reinterpret_cast<uint8_t *>(grey.data());
    for (int r = 0; r < height; ++r) {
        const uint8_t *row = bits + static_cast<qint64>(r) * byteWidth;
        // Pixel 10 lies in byte 1 (10 >> 3) under mask 0x20 (0x80 >> 2).
        for (int x = 0; x < width; ++x)
            *out++ = (row[x >> 3] & (0x80 >> (x & 7))) ? 0 : 255;
    }
    return grey;
}
