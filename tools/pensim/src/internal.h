// Pieces of the simulator shared between its source files.
#pragma once

#include "pensim/pensim.h"

#include <vector>

namespace pensim {

constexpr double kMmPerInch = 25.4;

std::vector<uint32_t> decodeUtf8(const std::string &text);

// Renders the printed line (and its neighbours) with room of marginU pixels
// left and right of it and marginV pixels above and below its centre line.
Page renderPage(const Params &params, int dpi, double marginU, double marginV);

// The page's ink coverage, 0 to 1, blurred with a Gaussian of sigma pixels.
struct InkMap {
    int width = 0, height = 0;
    std::vector<float> value;
    float sample(double u, double v) const;  // bilinear; outside the page 0
};
InkMap blurInk(const Page &page, double sigma);

// One pose of the pen per frame.
struct Pose {
    double s = 0;         // position of the frame centre along the line (page u)
    double lateral = 0;   // sideways offset of the centre from the line's centre (page v)
    double angleDeg = 0;
    bool moving = false;
};

struct MotionPlan {
    std::vector<Pose> poses;  // one per frame period, from the scan button going down
    int reversals = 0;
};

MotionPlan planMotion(const Params &params, double sFirst, double sLast, double sMid,
                      double pxPerCm, double periodUs);

} // namespace pensim
