// 1-bit images for the tests of finished scans: drawing into Pixels (1 =
// black), packing them into a ScanResult the way finishing leaves it (rows of
// (width + 7) / 8 bytes, most significant bit leftmost, 1 = white, unused
// bits 1), reading them back, and an independent component finder.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "imagelib_support.h"
#include "imglib_alloc.h"
#include "scanresult.h"

// Owns the pixels of a ScanResult.
struct OwnedResult {
    ScanResult r{};
    OwnedResult() = default;
    // A copy would share the pixel block, and both destructors would free it.
    OwnedResult(const OwnedResult &) = delete;
    OwnedResult &operator=(const OwnedResult &) = delete;
    ~OwnedResult() { imglib_free(r.pixels); }
    std::vector<uint8_t> bytes() const
    {
        return r.pixels ? std::vector<uint8_t>(r.pixels, r.pixels + r.byte_size) : std::vector<uint8_t>();
    }
};

inline void pack(const Pixels &p, OwnedResult &out)
{
    // The old block is freed and the fields are reset, so one OwnedResult can be packed again and
    // again.
    imglib_free(out.r.pixels);
    out.r = ScanResult{};
    out.r.width = p.width;
    out.r.height = p.height;
    out.r.byte_width = (p.width + 7) / 8;
    out.r.byte_size = out.r.byte_width * p.height;
    out.r.pixel_mode = 8;
    // Allocated with imglib_alloc to match the imglib_free in the destructor.
    out.r.pixels = static_cast<uint8_t *>(imglib_alloc(static_cast<size_t>(out.r.byte_size)));
    // Everything starts white and the loop only clears bits, so the unused bits stay 1. For width
    // 13 a row has 2 bytes; a black pixel at x = 10 clears bit 0x20 of the second byte.
    std::memset(out.r.pixels, 0xFF, static_cast<size_t>(out.r.byte_size));
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (p.at(x, y))
                out.r.pixels[static_cast<size_t>(y) * out.r.byte_width + x / 8] &=
                    static_cast<uint8_t>(~(0x80 >> (x % 8)));
}

inline Pixels unpack(const ScanResult &r)
{
    Pixels p(r.width, r.height);
    // Shifting left by x % 8 brings the pixel's bit to the top of the byte; a set bit is white and
    // becomes 0.
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x)
            p.at(x, y) = ((r.pixels[static_cast<size_t>(y) * r.byte_width + x / 8] << (x % 8)) & 0x80) ? 0 : 1;
    return p;
}

// Whether every unused bit at the end of each row is 1.
inline bool padding_white(const ScanResult &r)
{
    const int unused = r.byte_width * 8 - r.width;
    if (unused == 0)
        return true;
    // Covers the low bits of a row's last byte: width 13 leaves 16 - 13 = 3 unused bits, so the
    // mask is 7.
    const uint8_t mask = static_cast<uint8_t>((1u << unused) - 1);
    for (int y = 0; y < r.height; ++y)
        if ((r.pixels[static_cast<size_t>(y) * r.byte_width + r.byte_width - 1] & mask) != mask)
            return false;
    return true;
}

// There is no clipping, so the caller keeps the box inside the image; a width or height of 0 draws
// nothing.
inline void fill(Pixels &p, int x0, int y0, int w, int h)
{
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x)
            p.at(x, y) = 1;
}

// A hollow box: the outline of a character-sized component.
inline void ring(Pixels &p, int x0, int y0, int w, int h, int stroke = 2)
{
    // The four bars overlap at the corners. A 10 x 12 box with stroke 2 keeps a 6 x 8 hole; a side
    // of twice the stroke or less leaves none.
    fill(p, x0, y0, w, stroke);
    fill(p, x0, y0 + h - stroke, w, stroke);
    fill(p, x0, y0, stroke, h);
    fill(p, x0 + w - stroke, y0, stroke, h);
}

// Row y moves to y - offset, and rows that leave the new height are dropped: with offset 3, row 5
// becomes row 2 and row 2 disappears. A negative offset moves the picture down.
inline Pixels shifted_rows(const Pixels &p, int offset, int height)
{
    Pixels out(p.width, height);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            if (p.at(x, y) && y - offset >= 0 && y - offset < height)
                out.at(x, y - offset) = 1;
    return out;
}

inline int black_count(const Pixels &p)
{
    return static_cast<int>(std::count(p.px.begin(), p.px.end(), 1));
}

// 8-connected components as pixel lists, in raster order of their first pixel.
struct Blob {
    std::vector<std::pair<int, int>> pixels;
    int x0, y0, x1, y1; // inclusive box
};

// Floods each component breadth first from its first unlabelled black pixel. label holds the index
// of a pixel's blob, or -1.
inline std::vector<Blob> blobs(const Pixels &p)
{
    std::vector<int> label(p.px.size(), -1);
    std::vector<Blob> out;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            if (!p.at(x, y) || label[static_cast<size_t>(y) * p.width + x] >= 0)
                continue;
            Blob b{{}, x, y, x, y};
            std::deque<std::pair<int, int>> todo{{x, y}};
            // Pixels are labelled when they are queued, not when they are taken out, so none is
            // queued twice.
            label[static_cast<size_t>(y) * p.width + x] = static_cast<int>(out.size());
            while (!todo.empty()) {
                const auto [cx, cy] = todo.front();
                todo.pop_front();
                b.pixels.push_back({cx, cy});
                b.x0 = std::min(b.x0, cx);
                b.x1 = std::max(b.x1, cx);
                b.y0 = std::min(b.y0, cy);
                b.y1 = std::max(b.y1, cy);
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = cx + dx, ny = cy + dy;
                        if (nx < 0 || ny < 0 || nx >= p.width || ny >= p.height || !p.at(nx, ny))
                            continue;
                        int &l = label[static_cast<size_t>(ny) * p.width + nx];
                        if (l < 0) {
                            // The blob joins out only after its flood ends, so out.size() is still
                            // its own index here.
                            l = static_cast<int>(out.size());
                            todo.push_back({nx, ny});
                        }
                    }
            }
            out.push_back(std::move(b));
        }
    return out;
}

// Number of pixels that differ.
inline int difference(const Pixels &a, const Pixels &b)
{
    // -1 keeps a mismatch in size apart from a count of 0, which means equal images.
    if (a.width != b.width || a.height != b.height)
        return -1;
    int d = 0;
    for (size_t i = 0; i < a.px.size(); ++i)
        d += a.px[i] != b.px[i];
    return d;
}
