// ScanImage records: accessors, the raw copy and the 8-bit bitmap writer.
#include <cstring>

#include "imagelib.h"
#include "imglib_alloc.h"

namespace {

// The 14-byte file header, the 40-byte info header and 256 palette entries of 4 bytes: 14 + 40 +
// 1024 = 1078, which is also the offset of the first pixel.
constexpr int BITMAP_HEADER_LEN = 1078; // file and info headers, 256-entry palette
// 300 dots per inch: 300 / 0.0254 is about 11811.
constexpr int BITMAP_PIXELS_PER_METRE = 11811;

void put_u16(uint8_t *at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

// Low half first, so the bytes come out little-endian on any host: 1078 (0x0436) is stored as 36
// 04 00 00.
void put_u32(uint8_t *at, uint32_t value)
{
    put_u16(at, value & 0xFFFFu);
    put_u16(at + 2, value >> 16);
}

} // namespace

// The pixels go before the record, since the pointer to them is read from it. Clearing the
// caller's pointer makes a second call do nothing.
void scan_image_destroy(ScanImage **image)
{
    if (!image || !*image)
        return;
    imglib_free((*image)->p_image);
    imglib_free(*image);
    *image = nullptr;
}

int scan_image_raw_size(const ScanImage *image)
{
    return image->height * image->byte_width;
}

int scan_image_byte_width(const ScanImage *image)
{
    return image->byte_width;
}

int scan_image_resolution(const ScanImage *image)
{
    return image->resolution;
}

int scan_image_height(const ScanImage *image)
{
    return image->height;
}

int scan_image_nr_direction_changes(const ScanImage *image)
{
    return image->nr_direction_changes;
}

int scan_image_max_speed(const ScanImage *image)
{
    return image->max_speed;
}

int scan_image_scan_direction(const ScanImage *image)
{
    return image->scan_direction;
}

// Copies exactly height * byte_width bytes, however much larger the buffer is; on false the buffer
// is untouched.
bool scan_image_write_raw(const ScanImage *image, void *buffer, int length)
{
    const int size = scan_image_raw_size(image);
    // A negative size must be refused before the cast to size_t, which would turn it into a huge
    // count.
    if (!image->p_image || length < size || size < 0)
        return false;
    std::memcpy(buffer, image->p_image, static_cast<size_t>(size));
    return true;
}

// Each packed byte becomes eight pixel bytes: byte_width 10 and height 20 need 10 * 8 * 20 + 1078
// = 2678 bytes.
int scan_image_bitmap_size(const ScanImage *image)
{
    return image->byte_width * 8 * image->height + BITMAP_HEADER_LEN;
}

// Returns the image height once written; when it refuses, it writes nothing and returns the length
// passed in.
int scan_image_write_bitmap(const ScanImage *image, void *buffer, int length)
{
    const int size = scan_image_bitmap_size(image);
    if (length < size || image->byte_width < 0 || image->height < 0)
        return length;
    // Being a multiple of 8, this also meets the 4-byte row alignment of bitmaps, so no padding is
    // written.
    const int row_pixels = image->byte_width * 8;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    // Header fields not set below rely on this zero, among them compression, where 0 means
    // uncompressed.
    std::memset(out, 0, BITMAP_HEADER_LEN);
    out[0] = 'B';
    out[1] = 'M';
    put_u32(out + 2, static_cast<uint32_t>(size));
    put_u32(out + 10, BITMAP_HEADER_LEN);
    put_u32(out + 14, 40);
    put_u32(out + 18, static_cast<uint32_t>(row_pixels));
    // A positive height declares the rows bottom-up, which the row order of the loop below must
    // match.
    put_u32(out + 22, static_cast<uint32_t>(image->height));
    put_u16(out + 26, 1);
    put_u16(out + 28, 8);
    put_u32(out + 34, static_cast<uint32_t>(image->width * image->height));
    put_u32(out + 38, BITMAP_PIXELS_PER_METRE);
    put_u32(out + 42, BITMAP_PIXELS_PER_METRE);
    // Palette: entry 0 black, entry 255 white, the rest zero.
    std::memset(out + 54 + 255 * 4, 255, 4);

    // One byte a pixel, bottom row first; the image is read as 1 bit a pixel.
    uint8_t *pixels = out + BITMAP_HEADER_LEN;
    for (int row = 0; row < image->height; ++row) {
        // With height 3, output row 0 takes source row 2. Without pixels the rows come out white.
        const uint8_t *bits = image->p_image
                                  ? image->p_image + static_cast<size_t>(image->height - 1 - row) * image->byte_width
                                  : nullptr;
        uint8_t *line = pixels + static_cast<size_t>(row) * row_pixels;
        // The high bit is the leftmost pixel and a set bit is white: x = 10 tests byte 1 with mask
        // 0x80 >> 2 = 0x20.
        for (int x = 0; x < row_pixels; ++x)
            line[x] = (!bits || (bits[x / 8] & (0x80 >> (x % 8)))) ? 255 : 0;
    }
    return image->height;
}
