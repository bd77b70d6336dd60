// Test helpers for the line builder and finishing: simulator frames in the
// form motion estimation hands them on, their true positions, finished images
// as pixels, and the measures a person would take of a scanned line (ink
// components, glyph pitch, baseline, orientation against the printed page).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <pensim/images.h>
#include <pensim/pensim.h>

#include "imagelib.h"
#include "imglib_alloc.h"
#include "scanresult.h"

// A frame as the line builder receives it: rows of width / 8 words, pixel 0
// in the most significant nibble, 1 = black; height rows (the effective height).
inline uint32_t *reversed_frame(const pensim::Frame &f, int height)
{
    const int words = f.width / 8;
    auto *out = static_cast<uint32_t *>(imglib_alloc(sizeof(uint32_t) * size_t(words) * size_t(height)));
    for (int y = 0; y < height; ++y)
        for (int w = 0; w < words; ++w) {
            uint32_t v = 0;
            for (int k = 0; k < 8; ++k)
                v |= uint32_t(f.black(w * 8 + k, y) ? 1 : 0) << (4 * (7 - k));
            out[size_t(y) * words + w] = v;
        }
    return out;
}

// Where frame b lies seen from frame a, in a's pixels: b(x, y) = a(x + dx, y + dy).
inline void true_step(const pensim::FrameTruth &a, const pensim::FrameTruth &b, bool turned, double *dx, double *dy)
{
    const double r = a.angleDeg * M_PI / 180;
    const double sign = turned ? -1 : 1;
    const double du = b.originU - a.originU, dv = b.originV - a.originV;
    *dx = sign * (du * -std::sin(r) + dv * std::cos(r));
    *dy = sign * (du * std::cos(r) + dv * std::sin(r));
}

// The sent frames of a scan with their true positions, thinned out as motion
// estimation picks reference frames (each more than sqrt(150) pixels from the
// one before).
struct Placement {
    int index;  // into scan.frames
    int x, y;
};

inline std::vector<Placement> true_placements(const pensim::Scan &scan, double min_step_sq = 150)
{
    std::vector<Placement> out;
    const bool turned = pensim::styleInfo(scan.params.style).sensorTurned;
    double x = 0, y = 0, kept_x = 0, kept_y = 0;
    int previous = -1;
    for (size_t i = 0; i < scan.truth.frames.size(); ++i) {
        if (scan.truth.frames[i].fate != pensim::Fate::Sent)
            continue;
        if (previous >= 0) {
            double dx = 0, dy = 0;
            true_step(scan.truth.frames[size_t(previous)], scan.truth.frames[i], turned, &dx, &dy);
            x += dx;
            y += dy;
        }
        previous = int(i);
        const double sx = x - kept_x, sy = y - kept_y;
        if (!out.empty() && sx * sx + sy * sy <= min_step_sq)
            continue;
        out.push_back({int(i), int(std::lround(x)), int(std::lround(y))});
        kept_x = x;
        kept_y = y;
    }
    return out;
}

// A finished image as pixels, 1 = black.
struct Ink {
    int width = 0, height = 0;
    std::vector<uint8_t> px;
    Ink() = default;
    Ink(int w, int h) : width(w), height(h), px(size_t(w) * size_t(h), 0) {}
    uint8_t at(int x, int y) const
    {
        return (x < 0 || y < 0 || x >= width || y >= height) ? 0 : px[size_t(y) * width + x];
    }
    uint8_t &ref(int x, int y) { return px[size_t(y) * width + x]; }
    long count() const
    {
        long n = 0;
        for (uint8_t v : px)
            n += v;
        return n;
    }
};

// The pixels of a 1-bit image (bit 1 = white, most significant bit leftmost).
inline Ink ink_of_bits(const uint8_t *pixels, int width, int height, int byte_width)
{
    Ink ink(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ink.ref(x, y) = ((pixels[size_t(y) * byte_width + x / 8] >> (7 - x % 8)) & 1) ? 0 : 1;
    return ink;
}

inline Ink ink_of(const ScanImage &image)
{
    return ink_of_bits(image.p_image, image.width, image.height, image.byte_width);
}

inline Ink ink_of(const ScanResult &r)
{
    return ink_of_bits(r.pixels, r.width, r.height, r.byte_width);
}

inline Ink mirrored(const Ink &in)
{
    Ink out(in.width, in.height);
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x)
            out.ref(x, y) = in.at(in.width - 1 - x, y);
    return out;
}

inline Ink upside_down(const Ink &in)
{
    Ink out(in.width, in.height);
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x)
            out.ref(x, y) = in.at(x, in.height - 1 - y);
    return out;
}

// Where a person can look at the images: <build>/scans/<name>.png.
inline std::string scan_png_path(const std::string &name)
{
    const std::filesystem::path dir = std::filesystem::current_path() / "scans";
    std::filesystem::create_directories(dir);
    return (dir / (name + ".png")).string();
}

inline void write_png(const std::string &name, const Ink &ink)
{
    std::vector<uint8_t> grey(ink.px.size());
    for (size_t i = 0; i < grey.size(); ++i)
        grey[i] = ink.px[i] ? 0 : 255;
    EXPECT_TRUE(pensim::writeGreyPng(scan_png_path(name), ink.width, ink.height, grey.data()));
}

// 8-connected components of the ink.
struct Component {
    int x0, y0, x1, y1;  // box, inclusive
    long pixels;
    double cx, cy;
    int height() const { return y1 - y0 + 1; }
    int width() const { return x1 - x0 + 1; }
};

inline std::vector<Component> components(const Ink &ink)
{
    std::vector<Component> out;
    std::vector<uint8_t> seen(ink.px.size(), 0);
    std::vector<std::pair<int, int>> stack;
    for (int y = 0; y < ink.height; ++y)
        for (int x = 0; x < ink.width; ++x) {
            if (!ink.at(x, y) || seen[size_t(y) * ink.width + x])
                continue;
            Component c{x, y, x, y, 0, 0, 0};
            double sx = 0, sy = 0;
            stack.assign(1, {x, y});
            seen[size_t(y) * ink.width + x] = 1;
            while (!stack.empty()) {
                const auto [px, py] = stack.back();
                stack.pop_back();
                ++c.pixels;
                sx += px;
                sy += py;
                c.x0 = std::min(c.x0, px);
                c.x1 = std::max(c.x1, px);
                c.y0 = std::min(c.y0, py);
                c.y1 = std::max(c.y1, py);
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = px + dx, ny = py + dy;
                        if (ink.at(nx, ny) && !seen[size_t(ny) * ink.width + nx]) {
                            seen[size_t(ny) * ink.width + nx] = 1;
                            stack.push_back({nx, ny});
                        }
                    }
            }
            c.cx = sx / double(c.pixels);
            c.cy = sy / double(c.pixels);
            out.push_back(c);
        }
    return out;
}

// The printed line cut from the page, ink at coverage 128 and up, with a margin.
inline Ink page_line(const pensim::Page &page, int margin, int *left, int *top)
{
    *left = int(std::floor(page.lineLeft)) - margin;
    *top = int(std::floor(page.lineTop)) - margin;
    const int right = int(std::ceil(page.lineRight)) + margin, bottom = int(std::ceil(page.lineBottom)) + margin;
    Ink ink(right - *left + 1, bottom - *top + 1);
    for (int y = 0; y < ink.height; ++y)
        for (int x = 0; x < ink.width; ++x)
            ink.ref(x, y) = page.at(*left + x, *top + y) >= 128 ? 1 : 0;
    return ink;
}

// The printed glyphs (spaces have no ink) matched in reading order with the
// image's glyph-sized components.
struct GlyphMatch {
    std::vector<const pensim::Glyph *> glyphs;
    std::vector<Component> found;  // same order
};

inline GlyphMatch match_glyphs(const pensim::Page &page, const Ink &image)
{
    GlyphMatch m;
    double tallest = 0;
    for (const pensim::Glyph &g : page.glyphs)
        if (g.u1 > g.u0) {
            m.glyphs.push_back(&g);
            tallest = std::max(tallest, g.v1 - g.v0);
        }
    for (const Component &c : components(image))
        if (c.height() >= tallest * 0.3)
            m.found.push_back(c);
    std::sort(m.found.begin(), m.found.end(), [](const Component &a, const Component &b) { return a.cx < b.cx; });
    return m;
}

// Least-squares slope and intercept of y over x.
inline void fit_line(const std::vector<double> &x, const std::vector<double> &y, double *slope, double *intercept)
{
    const double n = double(x.size());
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        sx += x[i];
        sy += y[i];
        sxx += x[i] * x[i];
        sxy += x[i] * y[i];
    }
    *slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    *intercept = (sy - *slope * sx) / n;
}

// Normalised cross-correlation of a page patch with the image at offset (ox, oy).
inline double patch_ncc(const Ink &page, int px0, int py0, int w, int h, const Ink &image, int ox, int oy)
{
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    const double n = double(w) * h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double a = page.at(px0 + x, py0 + y), b = image.at(ox + x, oy + y);
            sa += a;
            sb += b;
            saa += a * a;
            sbb += b * b;
            sab += a * b;
        }
    const double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
    if (va <= 0 || vb <= 0)
        return 0;
    return (sab - sa * sb / n) / std::sqrt(va * vb);
}

// How well the image shows the printed line glyph by glyph: every glyph of the
// page is looked for near where the ink boxes of line and image put it, and
// the mean of the best correlations is returned.
inline double glyph_likeness(const pensim::Page &page, const Ink &image)
{
    int left = 0, top = 0;
    const Ink line = page_line(page, 4, &left, &top);
    int ix0 = image.width, iy0 = image.height, ix1 = -1, iy1 = -1;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (image.at(x, y)) {
                ix0 = std::min(ix0, x);
                ix1 = std::max(ix1, x);
                iy0 = std::min(iy0, y);
                iy1 = std::max(iy1, y);
            }
    if (ix1 < 0)
        return 0;
    const double scale = (ix1 - ix0 + 1) / (page.lineRight - page.lineLeft);
    double sum = 0;
    int counted = 0;
    for (const pensim::Glyph &g : page.glyphs) {
        if (g.u1 <= g.u0)
            continue;
        const int gx = int(std::floor(g.u0)) - left - 2, gy = int(std::floor(page.lineTop)) - top - 2;
        const int w = int(std::ceil(g.u1 - g.u0)) + 4, h = int(std::ceil(page.lineBottom - page.lineTop)) + 4;
        const int ex = ix0 + int(std::lround((g.u0 - page.lineLeft) * scale)) - 2, ey = iy0 - 2;
        double best = -1;
        for (int oy = -5; oy <= 5; ++oy)
            for (int ox = -5; ox <= 5; ++ox)
                best = std::max(best, patch_ncc(line, gx, gy, w, h, image, ex + ox, ey + oy));
        sum += best;
        ++counted;
    }
    return counted ? sum / counted : 0;
}
