// Variations of the print and the pen: the ways real slips and real pens
// depart from the nominal print (one font file, one glyph height and pitch,
// continuous ink of one weight, clean white paper) and the nominal pen (its
// nominal magnification, one threshold, even across the frame, frames taken
// on the clock). Each is a named axis with a range that real printing and
// real pens reach; a value applies on top of any scenario or condition.
//
// They act at four places of the simulation: the parameters (sizes, font,
// threshold, blur, the print's skew), the printed page before the optics
// (the printer's raster, toner spread, glyphs off their cells, dirt), the
// page under the pen's light after the optics (tinted paper, faded ink) and
// the sensor (a threshold that drifts across the frame, capture times off
// the clock). With every variation neutral nothing of the simulation
// changes, bit for bit.
#include "internal.h"
#include "random.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>

namespace pensim {

namespace {

constexpr double kPi = 3.14159265358979323846;
const char kSharpFont[] = "/usr/share/fonts/opentype/ocr-b/OCRBS.otf";

// Every length on the paper becomes m times as many sensor pixels; the
// optics' blur, in sensor pixels, stays.
void magnify(Params &p, double m)
{
    p.glyphHeightMm *= m;
    p.pitchCpi /= m;
    p.textSizePt *= m;
    p.neighbourSpacingMm *= m;
    p.neighbourSizePt *= m;
    p.barcodeModuleMm *= m;
    p.startMarginMm *= m;
    p.endMarginMm *= m;
    p.wanderMm *= m;
    p.offsetMm *= m;
    p.handWanderMm *= m;
    p.liftLandMm *= m;
    for (double &v : p.speedsCmS)
        v *= m;
}

struct Axis {
    VariationInfo info;
    std::function<void(Params &, double)> apply;
};

const std::vector<Axis> &axes()
{
    static const std::vector<Axis> table = {
        {{"glyph-height",
          "mm",
          "height of the code line's digits (printers print 2.2 to 2.8 mm)",
          2.5,
          1.8,
          3.2,
          {2.2, 2.35, 2.65, 2.8},
          true},
         [](Params &p, double v) { p.glyphHeightMm = v; }},
        {{"pitch",
          "%",
          "the pitch off 10 characters per inch (a printer's scaling, +-2%)",
          0,
          -4,
          4,
          {-2, -1, 1, 2},
          true},
         [](Params &p, double v) { p.pitchCpi /= 1 + v / 100; }},
        {{"magnification",
          "%",
          "the pen's true magnification off its nominal resolution (+-5%)",
          0,
          -8,
          8,
          {-5, -2.5, 2.5, 5}},
         [](Params &p, double v) { magnify(p, 1 + v / 100); }},
        {{"font", "", "another drawing of the code-line font: 1 its sharp-cornered cut", 0, 0, 1, {1}, true},
         [](Params &p, double v) {
             if (v >= 0.5)
                 p.codeFont = kSharpFont;
         }},
        {{"print-raster", "dpi", "the printer's own raster of dots (0: continuous ink)", 0, 0, 2400, {1200, 600, 300}},
         [](Params &p, double v) { p.printRasterDpi = v; }},
        {{"ink-spread",
          "mm",
          "toner spread: every stroke edge moved out (+, bold) or in (-, thin)",
          0,
          -0.1,
          0.1,
          {-0.06, -0.03, 0.03, 0.06}},
         [](Params &p, double v) { p.inkSpreadMm = v; }},
        {{"threshold", "", "the ink coverage the sensor reads as black", 0.5, 0.25, 0.75, {0.35, 0.42, 0.58, 0.65}},
         [](Params &p, double v) { p.threshold = v; }},
        {{"blur",
          "px",
          "the optics' blur (sigma in sensor pixels) instead of the hand's",
          0.65,
          0,
          3,
          {0.3, 1.0, 1.3, 1.6}},
         [](Params &p, double v) { p.blurSigmaPx = v; }},
        {{"paper",
          "",
          "the paper's reflectance under the pen's light: orange, red, grey recycled paper (mottled)",
          1,
          0.5,
          1,
          {0.9, 0.8, 0.7, 0.6}},
         [](Params &p, double v) { p.paperReflectance = v; }},
        {{"ink", "", "the ink's reflectance: faded, grey or coloured print (uneven)", 0, 0, 0.45, {0.1, 0.2, 0.3, 0.4}},
         [](Params &p, double v) { p.inkReflectance = v; }},
        {{"specks", "%", "share of the paper under dark specks of dirt and toner", 0, 0, 3, {0.1, 0.3, 0.6, 1.0}},
         [](Params &p, double v) { p.specks = v / 100; }},
        {{"glyph-jitter",
          "mm",
          "each glyph off its cell by up to this much, across and along (impact printers)",
          0,
          0,
          0.2,
          {0.03, 0.06, 0.1}},
         [](Params &p, double v) { p.glyphJitterMm = v; }},
        {{"print-skew",
          "deg",
          "the print turned on the slip, the pen swept along the slip's edge",
          0,
          -2,
          2,
          {0.25, 0.5, -0.5, 1.0}},
         [](Params &p, double v) {
             p.driftDeg += v;
             p.rotationDeg += v;
         }},
        {{"threshold-tilt",
          "",
          "the sensor's threshold drifting across the frame, from one side to the other",
          0,
          0,
          0.4,
          {0.1, 0.2, 0.3}},
         [](Params &p, double v) { p.thresholdTilt = v; }},
        {{"frame-jitter",
          "us",
          "capture times off the frame clock (sigma; the stamps stay on the clock)",
          0,
          0,
          4000,
          {500, 1000, 2000, 3000}},
         [](Params &p, double v) { p.frameJitterUs = v; }},
    };
    return table;
}

// Smooth noise of about unit amplitude: values on a grid of cells, joined
// bilinearly.
class Mottle {
public:
    Mottle(Rng &rng, int width, int height, double cellPx)
        : cell_(std::max(1.0, cellPx)), cols_(int(width / cell_) + 2), rows_(int(height / cell_) + 2)
    {
        grid_.resize(std::size_t(cols_) * rows_);
        for (float &g : grid_)
            g = static_cast<float>(rng.range(-1, 1));
    }
    float at(int u, int v) const
    {
        const double x = u / cell_, y = v / cell_;
        const int i = std::min(cols_ - 2, int(x)), j = std::min(rows_ - 2, int(y));
        const float a = float(x - i), b = float(y - j);
        const float *r0 = &grid_[std::size_t(j) * cols_ + i], *r1 = r0 + cols_;
        return (r0[0] * (1 - a) + r0[1] * a) * (1 - b) + (r1[0] * (1 - a) + r1[1] * a) * b;
    }

private:
    double cell_;
    int cols_, rows_;
    std::vector<float> grid_;
};

double pxPerMm(const Page &page)
{
    return page.dpi / kMmPerInch;
}

void refreshLineBox(Page &page)
{
    if (page.glyphs.empty())
        return;
    page.lineLeft = page.lineTop = 1e9;
    page.lineRight = page.lineBottom = -1e9;
    for (const Glyph &g : page.glyphs) {
        page.lineLeft = std::min(page.lineLeft, g.u0);
        page.lineTop = std::min(page.lineTop, g.v0);
        page.lineRight = std::max(page.lineRight, g.u1);
        page.lineBottom = std::max(page.lineBottom, g.v1);
    }
}

// Each glyph of the line moved off its cell, with its anti-aliased rim.
void jitterGlyphs(const Params &p, Page &page, Rng &rng)
{
    const double most = p.glyphJitterMm * pxPerMm(page);
    for (Glyph &g : page.glyphs) {
        const double du = rng.range(-most, most), dv = rng.range(-most, most);
        const int u0 = std::max(0, int(g.u0) - 3), v0 = std::max(0, int(g.v0) - 3);
        const int u1 = std::min(page.width - 1, int(g.u1) + 4), v1 = std::min(page.height - 1, int(g.v1) + 4);
        const int w = u1 - u0 + 1, h = v1 - v0 + 1;
        std::vector<float> copy(std::size_t(w) * h);
        for (int v = v0; v <= v1; ++v)
            for (int u = u0; u <= u1; ++u)
                copy[std::size_t(v - v0) * w + (u - u0)] = page.ink[std::size_t(v) * page.width + u];
        auto at = [&](int x, int y) -> float {
            return (x < 0 || y < 0 || x >= w || y >= h) ? 0.0f : copy[std::size_t(y) * w + x];
        };
        for (int v = v0; v <= v1; ++v)
            for (int u = u0; u <= u1; ++u) {
                const double x = u - u0 - du, y = v - v0 - dv;
                const int ix = int(std::floor(x)), iy = int(std::floor(y));
                const float a = float(x - ix), b = float(y - iy);
                const float value = (at(ix, iy) * (1 - a) + at(ix + 1, iy) * a) * (1 - b) +
                                    (at(ix, iy + 1) * (1 - a) + at(ix + 1, iy + 1) * a) * b;
                page.ink[std::size_t(v) * page.width + u] = uint8_t(std::lround(std::clamp(value, 0.0f, 255.0f)));
            }
        g.u0 += du;
        g.u1 += du;
        g.v0 += dv;
        g.v1 += dv;
    }
    refreshLineBox(page);
}

// The print as a printer's raster: square dots on a grid of its resolution,
// each set where the ink covers its centre half or more; every page pixel
// then holds the share of it that set dots cover.
void rasterise(const Params &p, Page &page)
{
    const double g = page.dpi / p.printRasterDpi; // dot pitch in page pixels
    const int cols = int(std::ceil(page.width / g)) + 1, rows = int(std::ceil(page.height / g)) + 1;
    std::vector<uint8_t> dots(std::size_t(cols) * rows, 0);
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < cols; ++i) {
            // The dot's centre in page pixel coordinates (pixel centres at integers).
            const double u = (i + 0.5) * g - 0.5, v = (j + 0.5) * g - 0.5;
            const int iu = int(std::floor(u)), iv = int(std::floor(v));
            const double a = u - iu, b = v - iv;
            const double c = (page.at(iu, iv) * (1 - a) + page.at(iu + 1, iv) * a) * (1 - b) +
                             (page.at(iu, iv + 1) * (1 - a) + page.at(iu + 1, iv + 1) * a) * b;
            dots[std::size_t(j) * cols + i] = c >= 127.5;
        }
    for (int v = 0; v < page.height; ++v)
        for (int u = 0; u < page.width; ++u) {
            // Pixel (u, v) spans [u, u + 1) x [v, v + 1) in dot-grid units of g.
            double area = 0;
            const int i0 = int(std::floor(u / g)), i1 = int(std::floor((u + 1) / g));
            const int j0 = int(std::floor(v / g)), j1 = int(std::floor((v + 1) / g));
            for (int j = j0; j <= std::min(j1, rows - 1); ++j) {
                const double oy = std::min(v + 1.0, (j + 1) * g) - std::max(double(v), j * g);
                if (oy <= 0)
                    continue;
                for (int i = i0; i <= std::min(i1, cols - 1); ++i) {
                    if (!dots[std::size_t(j) * cols + i])
                        continue;
                    const double ox = std::min(u + 1.0, (i + 1) * g) - std::max(double(u), i * g);
                    if (ox > 0)
                        area += ox * oy;
                }
            }
            page.ink[std::size_t(v) * page.width + u] = uint8_t(std::lround(255 * std::min(1.0, area)));
        }
}

double normalCdf(double x)
{
    return 0.5 * std::erfc(-x / std::sqrt(2.0));
}

// Toner spread: every edge of the ink moved by delta pixels (out when
// positive), with the corners rounded as spreading toner rounds them. The
// print is blurred and cut at the level that a straight edge reaches delta
// pixels out, then given an anti-aliased rim of one pixel again.
void spreadInk(const Params &p, Page &page)
{
    const double delta = p.inkSpreadMm * pxPerMm(page);
    const double sigma = std::max(0.8, std::abs(delta) / 2);
    const double effective = std::sqrt(sigma * sigma + 1.0 / 12);
    const double level = normalCdf(-delta / effective);
    const double perPixel = effective * std::sqrt(2 * kPi) * std::exp(delta * delta / (2 * effective * effective));
    const InkMap blurred = blurInk(page, sigma);
    for (std::size_t i = 0; i < page.ink.size(); ++i) {
        const double c = 0.5 + (blurred.value[i] - level) * perPixel;
        page.ink[i] = uint8_t(std::lround(255 * std::clamp(c, 0.0, 1.0)));
    }
}

// Dark specks of dirt and toner, 0.03 to 0.12 mm across, of varying darkness.
void addSpecks(const Params &p, Page &page, Rng &rng)
{
    const double px = pxPerMm(page);
    const double meanArea = kPi * std::pow(0.07 * px, 2);
    const long count = std::lround(p.specks * page.width * page.height / meanArea);
    for (long k = 0; k < count; ++k) {
        const double cu = rng.range(0, page.width), cv = rng.range(0, page.height);
        const double r = rng.range(0.03, 0.12) * px / 2 * std::sqrt(2.0);
        const double darkness = rng.range(0.6, 1.0);
        for (int v = int(cv - r - 1); v <= int(cv + r + 1); ++v)
            for (int u = int(cu - r - 1); u <= int(cu + r + 1); ++u) {
                if (u < 0 || v < 0 || u >= page.width || v >= page.height)
                    continue;
                const double cover = std::clamp(r + 0.5 - std::hypot(u - cu, v - cv), 0.0, 1.0) * darkness;
                uint8_t &dst = page.ink[std::size_t(v) * page.width + u];
                dst = std::max(dst, uint8_t(std::lround(255 * cover)));
            }
    }
}

} // namespace

const std::vector<VariationInfo> &variations()
{
    static const std::vector<VariationInfo> infos = [] {
        std::vector<VariationInfo> out;
        for (const Axis &a : axes())
            out.push_back(a.info);
        return out;
    }();
    return infos;
}

void vary(Params &params, std::string_view name, double value)
{
    for (const Axis &a : axes()) {
        if (name != a.info.name)
            continue;
        if (!(value >= a.info.low && value <= a.info.high))
            throw std::invalid_argument("the variation " + std::string(name) + " lies between " +
                                        std::to_string(a.info.low) + " and " + std::to_string(a.info.high));
        if (a.info.codeLineFont && !params.textFont.empty())
            throw std::invalid_argument("the variation " + std::string(name) +
                                        " acts on the code line's font only, not on a line set in another font");
        a.apply(params, value);
        params.varied.emplace_back(name, value);
        return;
    }
    throw std::invalid_argument("unknown variation: " + std::string(name));
}

void checkVariations(const Params &p)
{
    if (!(p.printRasterDpi == 0 || (p.printRasterDpi >= 100 && p.printRasterDpi <= 4800)))
        throw Error("the print's raster must be 0 or lie between 100 and 4800 dpi");
    if (!(std::abs(p.inkSpreadMm) <= 0.3) || !(p.glyphJitterMm >= 0 && p.glyphJitterMm <= 0.5))
        throw Error("the ink's spread must lie within 0.3 mm, the glyphs' jitter between 0 and 0.5 mm");
    if (!(p.specks >= 0 && p.specks <= 0.05))
        throw Error("specks may cover between 0 and 5% of the paper");
    if (!(p.paperReflectance > 0.3 && p.paperReflectance <= 1) ||
        !(p.inkReflectance >= 0 && p.inkReflectance < p.paperReflectance - 0.2))
        throw Error("the paper must reflect more than 0.3, the ink at least 0.2 less than the paper");
    if (!(p.thresholdTilt >= 0 && p.thresholdTilt <= 0.5) || !(p.frameJitterUs >= 0 && p.frameJitterUs <= 5000))
        throw Error("the threshold's tilt must lie between 0 and 0.5, the frame jitter between 0 and 5000 us");
}

void varyPrint(const Params &p, Page &page)
{
    Rng rng(p.seed, StreamVariation);
    if (p.glyphJitterMm > 0)
        jitterGlyphs(p, page, rng);
    if (p.printRasterDpi > 0)
        rasterise(p, page);
    if (p.inkSpreadMm != 0)
        spreadInk(p, page);
    if (p.specks > 0)
        addSpecks(p, page, rng);
}

void varyReflectance(const Params &p, const Page &page, InkMap &ink)
{
    if (p.paperReflectance == 1 && p.inkReflectance == 0)
        return;
    // Paper mottled by its fibres (recycled paper), ink uneven where it fades.
    Rng rng(p.seed, StreamPaper);
    const double px = pxPerMm(page);
    const Mottle fibres(rng, ink.width, ink.height, 0.4 * px), fading(rng, ink.width, ink.height, 0.25 * px);
    const float paperMottle = p.paperReflectance < 1 ? 0.04f : 0.0f;
    for (int v = 0; v < ink.height; ++v)
        for (int u = 0; u < ink.width; ++u) {
            float &value = ink.value[std::size_t(v) * ink.width + u];
            const float paper = float(p.paperReflectance) * (1 + paperMottle * fibres.at(u, v));
            const float inked = float(p.inkReflectance) * (1 + 0.5f * fading.at(u, v));
            value = 1 - (paper * (1 - value) + inked * value);
        }
}

std::vector<float> thresholdTilt(const Params &p, int width, int height)
{
    if (p.thresholdTilt == 0)
        return {};
    // From one side of the frame to the other in a direction drawn from the seed.
    Rng rng(p.seed, StreamTilt);
    const double angle = rng.range(0, 2 * kPi), cx = std::cos(angle), cy = std::sin(angle);
    const double reach = std::abs(cx) * (width - 1) + std::abs(cy) * (height - 1);
    std::vector<float> out(std::size_t(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out[std::size_t(y) * width + x] =
                float(p.thresholdTilt * ((x - (width - 1) / 2.0) * cx + (y - (height - 1) / 2.0) * cy) /
                      std::max(1.0, reach));
    return out;
}

Pose capturedPose(const Params &p, const MotionPlan &plan, std::size_t k, double periodUs, Rng &rng, double &offsetUs)
{
    offsetUs = 0;
    if (p.frameJitterUs == 0 || plan.poses.size() < 2)
        return plan.poses[k];
    offsetUs = std::clamp(p.frameJitterUs * rng.normal(), -0.45 * periodUs, 0.45 * periodUs);
    const double f = offsetUs / periodUs;
    const std::size_t a = f >= 0 ? k : (k > 0 ? k - 1 : k);
    const std::size_t b = f >= 0 ? std::min(k + 1, plan.poses.size() - 1) : k;
    const double t = f >= 0 ? f : (k > 0 ? 1 + f : 0);
    const Pose &pa = plan.poses[a], &pb = plan.poses[b];
    Pose out = plan.poses[k];
    out.s = pa.s + (pb.s - pa.s) * t;
    out.lateral = pa.lateral + (pb.lateral - pa.lateral) * t;
    out.angleDeg = pa.angleDeg + (pb.angleDeg - pa.angleDeg) * t;
    out.travel = pa.travel + (pb.travel - pa.travel) * t;
    return out;
}

} // namespace pensim
