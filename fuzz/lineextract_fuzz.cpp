// Line extraction over arbitrary 1-bit images. Bytes 0-1 give the width
// (1..1024), byte 2 the height (1..256), byte 3 an allocation to fail (0:
// none); the rest are runs of alternating colour (byte pixels each, white
// first) over the image in raster order, white where they end. Extraction
// must fail cleanly or leave a crop that holds only pixels of the image.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imagelib.h"
#include "imglib_alloc.h"
#include "lineextract.h"

namespace {

bool black(const uint8_t *pixels, int byte_width, int x, int y)
{
    return !((pixels[static_cast<size_t>(y) * byte_width + (x >> 3)] << (x & 7)) & 0x80);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    const int width = (data[0] | (data[1] << 8)) % 1024 + 1;
    const int height = data[2] + 1;
    const int byte_width = (width + 7) / 8;
    const size_t bytes = static_cast<size_t>(byte_width) * height;

    std::vector<uint8_t> image(bytes, 0xFF);
    const size_t total = static_cast<size_t>(width) * height;
    size_t at = 0;
    bool ink = false;
    for (size_t i = 4; i < size && at < total; ++i, ink = !ink) {
        const size_t end = std::min(total, at + data[i]);
        for (; at < end; ++at)
            if (ink)
                image[(at / width) * byte_width + (at % width) / 8] &=
                    static_cast<uint8_t>(~(0x80 >> (at % width % 8)));
    }

    ScanResult result{};
    result.width = width;
    result.height = height;
    result.byte_width = byte_width;
    result.byte_size = static_cast<int>(bytes);
    result.pixel_mode = 8;
    result.pixels = static_cast<uint8_t *>(imglib_alloc(bytes));
    if (!result.pixels)
        __builtin_trap();
    std::memcpy(result.pixels, image.data(), bytes);

    imglib_alloc_fail_nth(data[3]);
    lineextract::Trace trace;
    const int code = lineextract::extract(&result, &trace);
    imglib_alloc_fail_nth(0);

    if (result.width != width || result.byte_width != byte_width || result.byte_size != result.height * byte_width)
        __builtin_trap();
    if (code != SCAN_OK) {
        if (code != SCAN_OUT_OF_MEMORY || result.height != height ||
            std::memcmp(result.pixels, image.data(), bytes) != 0)
            __builtin_trap();
    } else if (result.height != height || std::memcmp(result.pixels, image.data(), bytes) != 0) {
        // Cropped: every black pixel comes from the image, moved up by the
        // crop's offset; the rows' unused bits stay white.
        const bool all = trace.band.size() < static_cast<size_t>(lineextract::kFewComponents);
        const int offset = all ? 0 : std::max(trace.crop_top - 11, 0);
        if (result.height != (all ? height + 20 : trace.crop_bottom - trace.crop_top + 23))
            __builtin_trap();
        for (int y = 0; y < result.height; ++y)
            for (int x = 0; x < byte_width * 8; ++x) {
                if (!black(result.pixels, byte_width, x, y))
                    continue;
                if (x >= width || y + offset >= height || !black(image.data(), byte_width, x, y + offset))
                    __builtin_trap();
            }
    }
    imglib_free(result.pixels);
    return 0;
}
