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
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <pensim/images.h>
#include <pensim/pensim.h>

#include "front.h"
#include "imagelib.h"
#include "imglib_alloc.h"
#include "imglib_state.h"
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
    int index; // into scan.frames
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

// A simulated sweep of the scan matrices: a scenario of the simulator (or a
// condition drawn from the seed) with the fields that are not 0 overriding
// its pose and print. Rows name the fields they set:
// {.name = "usb800-drift", .scenario = "easy", .style = pensim::Style::Usb800, .seed = 18, .drift = 2}.
struct SweepCase {
    const char *name;
    const char *scenario = nullptr;
    pensim::Style style = pensim::Style::Camera;
    uint32_t seed = 1;
    const char *condition = nullptr; // a sweep drawn from the seed, in place of the scenario
    const char *text = nullptr;      // the printed line; none: the scenario's
    double rotation = 0, twist = 0, wander = 0, drift = 0;
    double glyph_mm = 0;
    double start_mm = 0; // frame centre before the first glyph at the start (and after the last at the end)
};

inline std::ostream &operator<<(std::ostream &os, const SweepCase &c)
{
    return os << c.name;
}

inline pensim::Params params_of(const SweepCase &c)
{
    const char *text = c.text ? c.text : "";
    pensim::Params p = c.condition ? pensim::condition(c.condition, c.style, c.seed, text)
                                   : pensim::scenario(c.scenario, c.style, c.seed, text);
    if (c.rotation != 0)
        p.rotationDeg = c.rotation;
    if (c.twist != 0)
        p.twistDeg = c.twist;
    if (c.wander != 0)
        p.wanderMm = c.wander;
    if (c.drift != 0)
        p.driftDeg = c.drift;
    if (c.glyph_mm != 0)
        p.glyphHeightMm = c.glyph_mm;
    if (c.start_mm != 0)
        p.startMarginMm = p.endMarginMm = c.start_mm;
    return p;
}

// The length of the strip the library can build: from the first to the last
// sent frame that shows ink (frames of blank paper cannot be placed), plus
// one frame's extent along the scan.
inline double inked_travel(const pensim::Scan &scan)
{
    const bool turned = pensim::styleInfo(scan.params.style).sensorTurned;
    double x = 0, y = 0, first_x = 0, first_y = 0, last_x = 0, last_y = 0;
    bool seen = false;
    int previous = -1;
    for (size_t i = 0; i < scan.truth.frames.size(); ++i) {
        const pensim::FrameTruth &f = scan.truth.frames[i];
        if (f.fate != pensim::Fate::Sent)
            continue;
        if (previous >= 0) {
            double dx = 0, dy = 0;
            true_step(scan.truth.frames[size_t(previous)], f, turned, &dx, &dy);
            x += dx;
            y += dy;
        }
        previous = int(i);
        if (!f.ink)
            continue;
        if (!seen) {
            first_x = x;
            first_y = y;
            seen = true;
        }
        last_x = x;
        last_y = y;
    }
    return std::hypot(last_x - first_x, last_y - first_y) + scan.truth.frameHeight;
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

// The line builder's image of a scan from the simulator's true poses, handed
// straight to the front (reference frames picked as motion estimation picks
// them) with the settings given and the frame size and sensor of the scan's
// pen; the placements it made. An empty image, and the test failed, when the
// front gives none.
inline Ink true_pose_ink(const pensim::Scan &scan, ScanSettings s, std::vector<Placement> *placed = nullptr)
{
    s.frame_width = scan.truth.frameWidth;
    s.frame_height = scan.truth.frameHeight;
    s.mirrored_sensor = scan.truth.expected.mirroredSensor;
    imglib_state().chunk_margin = scan.truth.expected.chunkMargin;
    EXPECT_EQ(front_start(&s), SCAN_OK);
    if (!scan.truth.expected.startBlank)
        front_gap();
    const std::vector<Placement> placements = true_placements(scan);
    for (const Placement &p : placements)
        EXPECT_EQ(front_place(reversed_frame(scan.frames[size_t(p.index)], s.frame_height), p.x, p.y), SCAN_OK);
    if (!scan.truth.expected.endBlank)
        front_gap();
    if (placed)
        *placed = placements;
    ScanResult r{};
    EXPECT_EQ(front_finish(&r), SCAN_OK);
    EXPECT_NE(r.pixels, nullptr);
    if (!r.pixels)
        return Ink();
    EXPECT_EQ(r.scan_direction, 1);
    const Ink ink = ink_of(r);
    imglib_free(r.pixels);
    return ink;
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

// Where a person can look at the images: build/<preset>/scans/<name>.png.
inline std::string scan_png_path(const std::string &name)
{
#ifdef KORVI_DATA_DIR
    const std::filesystem::path dir = std::filesystem::path(KORVI_DATA_DIR).parent_path() / "scans";
#else
    const std::filesystem::path dir = std::filesystem::current_path() / "scans";
#endif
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
    int x0, y0, x1, y1; // box, inclusive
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

// Normalised cross-correlation of two equal-sized patches.
inline double patch_ncc(const Ink &a, int ax, int ay, const Ink &b, int bx, int by, int w, int h)
{
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    const double n = double(w) * h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double va = a.at(ax + x, ay + y), vb = b.at(bx + x, by + y);
            sa += va;
            sb += vb;
            saa += va * va;
            sbb += vb * vb;
            sab += va * vb;
        }
    const double da = saa - sa * sa / n, db = sbb - sb * sb / n;
    return (da <= 0 || db <= 0) ? 0 : (sab - sa * sb / n) / std::sqrt(da * db);
}

// What a person checks on a scanned line, against the printed page: the
// glyph-sized ink components in reading order, one for each printed glyph;
// their shapes; the scale along the line; the baseline.
struct LineMeasure {
    size_t printed = 0;   // glyphs with ink on the page
    size_t found = 0;     // glyph-sized components in the image
    double likeness = 0;  // mean correlation of each glyph's shape with its component
    double scale = 0;     // image distance per printed distance along the line
    double misplaced = 0; // the largest distance of a glyph from its place on that scale
    // The digits' bottoms, each against its printed place: the largest distance
    // from their fitted line, the rise of that line over the printed line's
    // length, and the largest distance over any four neighbouring digits.
    double baseline_spread = 0;
    double baseline_tilt = 0;
    double baseline_local = 0;
    double baseline_interior = 0; // the spread of the digits more than 200 pixels from the line's ends
};

inline LineMeasure measure_line(const pensim::Page &page, const Ink &image)
{
    LineMeasure m;
    std::vector<const pensim::Glyph *> glyphs;
    double tallest = 0;
    for (const pensim::Glyph &g : page.glyphs)
        if (g.u1 > g.u0) {
            glyphs.push_back(&g);
            tallest = std::max(tallest, g.v1 - g.v0);
        }
    std::vector<Component> found;
    for (const Component &c : components(image))
        if (c.height() >= tallest * 0.3)
            found.push_back(c);
    std::sort(found.begin(), found.end(), [](const Component &a, const Component &b) { return a.cx < b.cx; });
    m.printed = glyphs.size();
    m.found = found.size();
    if (m.found != m.printed || m.found < 3)
        return m;

    int left = 0, top = 0;
    const Ink line = page_line(page, 4, &left, &top);
    std::vector<double> u, x, bottom_x, bottom_y, inner_x, inner_y;
    double sum = 0;
    for (size_t i = 0; i < glyphs.size(); ++i) {
        const pensim::Glyph &g = *glyphs[i];
        const Component &c = found[i];
        u.push_back((g.u0 + g.u1) / 2);
        x.push_back(c.x0 + c.width() / 2.0);
        // Where a digit's bottom lies against where it was printed.
        if (g.ch >= '0' && g.ch <= '9') {
            bottom_x.push_back(c.cx);
            bottom_y.push_back(c.y1 - (g.v1 - page.lineTop));
            if (g.u0 - page.lineLeft > 200 && page.lineRight - g.u1 > 200) {
                inner_x.push_back(bottom_x.back());
                inner_y.push_back(bottom_y.back());
            }
        }
        const int gx = int(std::floor(g.u0)) - left, gy = int(std::floor(g.v0)) - top;
        const int w = std::max(int(std::ceil(g.u1 - g.u0)), c.width()) + 2;
        const int h = std::max(int(std::ceil(g.v1 - g.v0)), c.height()) + 2;
        double best = -1;
        for (int oy = -3; oy <= 3; ++oy)
            for (int ox = -3; ox <= 3; ++ox)
                best = std::max(best, patch_ncc(line, gx - 1, gy - 1, image, c.x0 - 1 + ox, c.y0 - 1 + oy, w, h));
        sum += best;
    }
    m.likeness = sum / double(glyphs.size());
    double intercept = 0;
    fit_line(u, x, &m.scale, &intercept);
    for (size_t i = 0; i < u.size(); ++i)
        m.misplaced = std::max(m.misplaced, std::abs(x[i] - (m.scale * u[i] + intercept)));
    if (bottom_x.size() >= 3) {
        double slope = 0;
        fit_line(bottom_x, bottom_y, &slope, &intercept);
        for (size_t i = 0; i < bottom_x.size(); ++i)
            m.baseline_spread = std::max(m.baseline_spread, std::abs(bottom_y[i] - (slope * bottom_x[i] + intercept)));
        m.baseline_tilt = slope * (page.lineRight - page.lineLeft);
        if (inner_x.size() >= 3) {
            fit_line(inner_x, inner_y, &slope, &intercept);
            for (size_t i = 0; i < inner_x.size(); ++i)
                m.baseline_interior =
                    std::max(m.baseline_interior, std::abs(inner_y[i] - (slope * inner_x[i] + intercept)));
        }
        for (size_t i = 0; i + 4 <= bottom_x.size(); ++i) {
            const std::vector<double> bx(bottom_x.begin() + long(i), bottom_x.begin() + long(i) + 4);
            const std::vector<double> by(bottom_y.begin() + long(i), bottom_y.begin() + long(i) + 4);
            fit_line(bx, by, &slope, &intercept);
            for (size_t k = 0; k < 4; ++k)
                m.baseline_local = std::max(m.baseline_local, std::abs(by[k] - (slope * bx[k] + intercept)));
        }
    }
    return m;
}

// What every finished strip of a printed line shows: as wide as the strip
// that was built (travel: its length) and as high as the pen's strip; in the
// line (the strip, or the part of it a test measures) every printed glyph as
// one component, upright and in reading order (the glyphs look like the
// printed ones, far more than when the image is mirrored or turned upside
// down), at the printed scale. The measure, for the bounds of the baseline
// that each test sets.
inline LineMeasure expect_printed_strip(const pensim::Scan &scan, const Ink &strip, double travel,
                                        const Ink *line = nullptr)
{
    EXPECT_NEAR(strip.width, travel, 0.03 * travel) << "width against travel plus frame height";
    EXPECT_EQ(strip.height, scan.truth.expected.imageHeightNoExtraction);
    const Ink &measured = line ? *line : strip;
    const LineMeasure m = measure_line(scan.page, measured);
    if (m.found != m.printed) {
        ADD_FAILURE() << "every printed glyph is one component of the image: " << m.found << " of " << m.printed;
        return m;
    }
    EXPECT_GT(m.likeness, 0.8);
    EXPECT_GT(m.likeness, measure_line(scan.page, mirrored(measured)).likeness + 0.3);
    EXPECT_GT(m.likeness, measure_line(scan.page, upside_down(measured)).likeness + 0.2);
    EXPECT_NEAR(m.scale, 1.0, 0.03) << "glyph pitch against the printed pitch";
    return m;
}

// A part of an image, for looking at closely.
inline Ink crop(const Ink &in, int x0, int y0, int w, int h)
{
    Ink out(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out.ref(x, y) = in.at(x0 + x, y0 + y);
    return out;
}

// A frame as the line builder receives it, each pixel from ink(u, v) (true =
// black); null when the allocation fails.
template <class InkAt> uint32_t *frame_of(int width, int height, InkAt ink)
{
    const int words = width / 8;
    auto *out = static_cast<uint32_t *>(imglib_alloc(sizeof(uint32_t) * size_t(words) * size_t(height)));
    for (int v = 0; out && v < height; ++v)
        for (int w = 0; w < words; ++w) {
            uint32_t word = 0;
            for (int k = 0; k < 8; ++k)
                word |= uint32_t(ink(w * 8 + k, v) ? 1 : 0) << (4 * (7 - k));
            out[size_t(v) * words + w] = word;
        }
    return out;
}

// The line store read back nibble by nibble, straight from the record format:
// the whiteness of every strip point a record holds, and how many records
// hold it.
struct DenseStore {
    int x0 = 0, y0 = 0, width = 0, height = 0;
    std::vector<int> value; // -1 where no record holds the point
    std::vector<int> writes;
    int records = 0;
    bool inside(int x, int y) const { return x >= x0 && y >= y0 && x < x0 + width && y < y0 + height; }
    int at(int x, int y) const { return inside(x, y) ? value[size_t(y - y0) * width + (x - x0)] : -1; }
    int writes_at(int x, int y) const { return inside(x, y) ? writes[size_t(y - y0) * width + (x - x0)] : 0; }
};

inline DenseStore decode_store(const uint8_t *data, size_t used)
{
    struct Rec {
        int y, x, lines, pixels;
        size_t at;
    };
    auto u16 = [&](size_t at) { return uint32_t(data[at]) | uint32_t(data[at + 1]) << 8; };
    std::vector<Rec> recs;
    int x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
    for (size_t at = 0; used > 0;) {
        const Rec r{int16_t(u16(at + 4)), int16_t(u16(at + 6)), int(u16(at + 8)), int(u16(at + 10)), at + 12};
        recs.push_back(r);
        if (r.lines > 0 && r.pixels > 0) {
            x0 = std::min(x0, r.x);
            y0 = std::min(y0, r.y);
            x1 = std::max(x1, r.x + r.pixels);
            y1 = std::max(y1, r.y + r.lines);
        }
        const size_t next = u16(at) | u16(at + 2) << 16;
        if (next == 0)
            break;
        EXPECT_GT(next, at) << "records are chained in the order they were written";
        at = next;
    }
    DenseStore d;
    d.records = int(recs.size());
    if (x0 > x1)
        return d;
    d.x0 = x0;
    d.y0 = y0;
    d.width = x1 - x0;
    d.height = y1 - y0;
    d.value.assign(size_t(d.width) * d.height, -1);
    d.writes.assign(size_t(d.width) * d.height, 0);
    for (const Rec &r : recs) {
        size_t nibble = 0;
        auto next = [&]() {
            const uint8_t b = data[r.at + nibble / 2];
            const int v = (nibble % 2) ? b >> 4 : b & 0xF;
            ++nibble;
            return v;
        };
        for (int l = 0; l < r.lines; ++l)
            for (int i = 0; i < r.pixels;) {
                int v = next(), n = 1;
                if (v == 15)
                    n = 1 + next();
                EXPECT_LE(i + n, r.pixels) << "a white run ends with its line";
                for (int k = 0; k < n && i < r.pixels; ++k, ++i) {
                    const size_t p = size_t(r.y + l - d.y0) * d.width + (r.x + i - d.x0);
                    d.value[p] = v;
                    ++d.writes[p];
                }
            }
    }
    return d;
}

// Default settings for a scan of frames of the given size, line extraction off.
inline ScanSettings scan_settings(int width, int height)
{
    ScanSettings *made = scan_settings_create();
    ScanSettings s = *made;
    scan_settings_destroy(&made);
    s.frame_width = width;
    s.frame_height = height;
    s.mirrored_sensor = 0;
    s.line_extraction = 0;
    return s;
}

// A pseudo-random number, the same for the same seed.
inline uint32_t mix(uint32_t v)
{
    v ^= v >> 16;
    v *= 0x7feb352dU;
    v ^= v >> 15;
    v *= 0x846ca68bU;
    v ^= v >> 16;
    return v;
}

// Ink of a page of random dots, the same for every frame that sees a point.
inline bool dots(int x, int y)
{
    return mix(uint32_t(x) * 7919u + uint32_t(y) * 104729u + 17u) % 5 == 0;
}

// A frame of the dotted page at (x, y).
inline uint32_t *page_frame(int x, int y, int width, int height)
{
    return frame_of(width, height, [&](int u, int v) { return dots(x + u, y + v); });
}

// Positions after a start at (0, 0), one step after another.
inline std::vector<std::pair<int, int>> walk(const std::vector<std::pair<int, int>> &steps)
{
    std::vector<std::pair<int, int>> out;
    int x = 0, y = 0;
    for (const auto &[dx, dy] : steps) {
        x += dx;
        y += dy;
        out.emplace_back(x, y);
    }
    return out;
}

// `times` copies of one step.
inline std::vector<std::pair<int, int>> repeat(std::pair<int, int> step, int times)
{
    return std::vector<std::pair<int, int>>(size_t(times), step);
}

// Step lists one after another.
template <class... Parts> inline std::vector<std::pair<int, int>> join(const Parts &...parts)
{
    std::vector<std::pair<int, int>> out;
    (out.insert(out.end(), parts.begin(), parts.end()), ...);
    return out;
}
