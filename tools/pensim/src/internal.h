// Pieces of the simulator shared between its source files.
#pragma once

#include "pensim/pensim.h"

#include <cmath>
#include <vector>

namespace pensim {

constexpr double kMmPerInch = 25.4;

std::vector<uint32_t> decodeUtf8(const std::string &text);

// The printed line's width (before, text and after) and the height of its
// digits, in pixels at dpi.
struct LineMetrics {
    double widthPx = 0, digitHeightPx = 0;
};
LineMetrics measureLine(const Params &params, int dpi);

// Renders the printed line (and its neighbours) with room of marginU pixels
// left and right of it and marginV pixels above and below its centre line.
Page renderPage(const Params &params, int dpi, double marginU, double marginV);
// The barcode or page image of params instead (pagesource.cpp), with at
// least those margins.
bool hasPageSource(const Params &params);
Page renderPageSource(const Params &params, int dpi, double marginU, double marginV);
// What a page source shows as text: a barcode's data; empty for a page image.
std::string pageSourceText(const Params &params);

// The page's ink coverage, 0 to 1, blurred with a Gaussian of sigma pixels.
struct InkMap {
    int width = 0, height = 0;
    std::vector<float> value;
    float sample(double u, double v) const; // bilinear; outside the page 0
};

inline float InkMap::sample(double u, double v) const
{
    if (!(std::abs(u) < 1e6 && std::abs(v) < 1e6))
        return 0.0f;
    // floor by truncation: much cheaper than the library call in this loop
    int iu = static_cast<int>(u), iv = static_cast<int>(v);
    iu -= u < iu;
    iv -= v < iv;
    const float a = static_cast<float>(u - iu), b = static_cast<float>(v - iv);
    float p00, p10, p01, p11;
    if (iu >= 0 && iv >= 0 && iu + 1 < width && iv + 1 < height) {
        const float *row = value.data() + std::size_t(iv) * width + iu;
        p00 = row[0];
        p10 = row[1];
        p01 = row[width];
        p11 = row[width + 1];
    } else {
        auto at = [&](int x, int y) -> float {
            return (x < 0 || y < 0 || x >= width || y >= height) ? 0.0f : value[std::size_t(y) * width + x];
        };
        p00 = at(iu, iv);
        p10 = at(iu + 1, iv);
        p01 = at(iu, iv + 1);
        p11 = at(iu + 1, iv + 1);
    }
    const float top = p00 + (p10 - p00) * a;
    const float bottom = p01 + (p11 - p01) * a;
    return top + (bottom - top) * b;
}

InkMap blurInk(const Page &page, double sigma);

// One pose of the pen per frame.
struct Pose {
    double s = 0;       // position of the frame centre along the line (page u)
    double lateral = 0; // sideways offset of the centre from the line's centre (page v)
    double angleDeg = 0;
    bool moving = false;
    double travel = 0; // distance travelled along the line since the start
    double lift = 0;   // 0: on the paper, 1: lifted, between: leaving or landing
};

struct MotionPlan {
    std::vector<Pose> poses; // one per frame period, from the scan button going down
    int reversals = 0;
};

MotionPlan planMotion(const Params &params, double sFirst, double sLast, double sMid, double pxPerCm, double periodUs);

// Variations (variation.cpp): the print before the optics, the paper and ink
// under the pen's light after them (the map then holds darkness), the
// threshold's offset at every frame pixel (empty: none), and where the pen was
// when frame k was taken off the clock (offsetUs: how far off).
void checkVariations(const Params &params);
void varyPrint(const Params &params, Page &page);
void varyReflectance(const Params &params, const Page &page, InkMap &ink);
std::vector<float> thresholdTilt(const Params &params, int width, int height);
class Rng;
Pose capturedPose(const Params &params, const MotionPlan &plan, std::size_t k, double periodUs, Rng &rng,
                  double &offsetUs);

} // namespace pensim
