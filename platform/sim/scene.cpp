/*
 * Renders by mapping backwards: each camera pixel is taken to a page point through the grid of the
 * pose, and the ink coverage is sampled there. RenderCameraFrame and WindowCoverage share gridFor
 * and InkPage::sample, so at the same pose their pixels see the same page points. Lighting and
 * noise enter only in the rendered frame.
 */
#include "sim/scene.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pal::camera {

namespace {

struct Grid {
    double ux, uy; // page step of one camera column
    double vx, vy; // page step of one camera row
    double u0, v0; // page point of camera pixel (0, 0)
};

Grid gridFor(const Pose &pose)
{
    const double a = pose.angleDeg * std::numbers::pi / 180.0;
    Grid g{-std::sin(a), std::cos(a), std::cos(a), std::sin(a), 0, 0};
    // The pose's origin belongs to window pixel (0, 0), so the grid steps back 40 columns and 32
    // rows. At angle 0 a column moves v and a row moves u, which gives u0 = originU - 32 and v0 =
    // originV - 40.
    g.u0 = pose.originU - kWindowX * g.ux - kWindowY * g.vx;
    g.v0 = pose.originV - kWindowX * g.uy - kWindowY * g.vy;
    return g;
}

// A stateless integer hash. Each step can be undone, so different inputs give different results,
// and neighbouring pixels get unrelated noise.
uint32_t mix(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7FEB352D;
    x ^= x >> 15;
    x *= 0x846CA68B;
    x ^= x >> 16;
    return x;
}

} // namespace

double InkPage::sample(double u, double v) const
{
    // Floor, not truncation, keeps the fractions in 0 to 1 left of and above the page too: -0.25
    // gives cell -1 and fraction 0.75.
    const double fu = std::floor(u), fv = std::floor(v);
    const int iu = int(fu), iv = int(fv);
    const double du = u - fu, dv = v - fv;
    auto at = [&](int x, int y) -> double {
        if (x < 0 || y < 0 || x >= width || y >= height)
            return 0;
        return coverage[size_t(y) * width + x];
    };
    const double top = at(iu, iv) * (1 - du) + at(iu + 1, iv) * du;
    const double bottom = at(iu, iv + 1) * (1 - du) + at(iu + 1, iv + 1) * du;
    return top * (1 - dv) + bottom * dv;
}

RgbImage RenderCameraFrame(const InkPage &page, const Pose &pose, const Optics &optics, int frame)
{
    RgbImage image(kCameraWidth, kCameraHeight);
    const Grid g = gridFor(pose);
    const double cx = kCameraWidth / 2.0, cy = kCameraHeight / 2.0;
    const double corner = cx * cx + cy * cy;
    const double spotX = cx + 60, spotY = cy;
    for (int r = 0; r < kCameraHeight; ++r) {
        for (int c = 0; c < kCameraWidth; ++c) {
            // 0 at the centre and 1 at pixel (0, 0), where the default falloff leaves 0.65 of the
            // light.
            const double d2 = ((c - cx) * (c - cx) + (r - cy) * (r - cy)) / corner;
            double light = 1.0 - optics.falloff * d2;
            if (optics.spot > 0) {
                const double s2 = ((c - spotX) * (c - spotX) + (r - spotY) * (r - spotY)) / (50.0 * 50.0);
                light += optics.spot * std::exp(-s2);
            }
            const double cover = page.sample(g.u0 + c * g.ux + r * g.vx, g.v0 + c * g.uy + r * g.vy) / 255.0;
            const double paper = optics.inverted ? optics.ink : optics.paper;
            const double ink = optics.inverted ? optics.paper : optics.ink;
            const double level = (paper + (ink - paper) * cover) * light;
            uint8_t *px = image.at(c, r);
            for (int k = 0; k < 3; ++k) {
                double value = level;
                if (optics.noise > 0) {
                    // The noise depends only on seed, frame number, pixel and channel, so the same
                    // arguments render the same image again.
                    const uint32_t h = mix(optics.seed * 0x9E3779B9u ^ uint32_t(frame) * 0x85EBCA6Bu ^
                                           uint32_t((r * kCameraWidth + c) * 3 + k));
                    // The low 16 bits are mapped to -1 to 1 and then scaled by the noise
                    // amplitude.
                    value += (double(h & 0xFFFF) / 65535.0 * 2 - 1) * optics.noise;
                }
                // Spot and noise can push the value outside a byte, so it is clamped before the
                // cast, which would otherwise wrap.
                px[k] = uint8_t(std::clamp(std::lround(value), 0L, 255L));
            }
        }
    }
    return image;
}

std::vector<uint8_t> WindowCoverage(const InkPage &page, const Pose &pose, int x0, int y0, int width, int height)
{
    std::vector<uint8_t> out(size_t(width) * size_t(height));
    const Grid g = gridFor(pose);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int c = x + x0, r = y + y0;
            const double cover = page.sample(g.u0 + c * g.ux + r * g.vx, g.v0 + c * g.uy + r * g.vy);
            out[size_t(y) * size_t(width) + size_t(x)] = uint8_t(std::clamp(std::lround(cover), 0L, 255L));
        }
    return out;
}

RgbImage UniformFrame(uint8_t grey)
{
    return RgbImage(kCameraWidth, kCameraHeight, grey);
}

} // namespace pal::camera
