// Black pixels of the frames over bare paper: what noise and uneven light do
// to a sweep, measured against the printed page.
#pragma once

#include "pensim/pensim.h"

#include <algorithm>
#include <cmath>
#include <vector>

struct PaperDark {
    double middle = 0, corners = 0; // shares in the middle of the frames and in their corners
    std::vector<double> perFrame;   // share over each whole frame
};

// Paper is bare where the page has no ink within 4 pixels; the corners are
// the pixels nearer the frame's corners than nine tenths of the way out.
inline PaperDark paperDark(const pensim::Scan &scan)
{
    long middle = 0, middleBlack = 0, corners = 0, cornersBlack = 0;
    PaperDark out;
    const int W = scan.truth.frameWidth, H = scan.truth.frameHeight;
    for (std::size_t k = 0; k < scan.frames.size(); ++k) {
        const pensim::FrameTruth &ft = scan.truth.frames[k];
        const double a = ft.angleDeg * M_PI / 180;
        long paper = 0, black = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const int u = int(std::lround(ft.originU - x * std::sin(a) + y * std::cos(a)));
                const int v = int(std::lround(ft.originV + x * std::cos(a) + y * std::sin(a)));
                bool bare = true;
                for (int d = -4; d <= 4 && bare; d += 2)
                    bare = scan.page.at(u + d, v) == 0 && scan.page.at(u, v + d) == 0;
                if (!bare)
                    continue;
                const bool dark = scan.frames[k].black(x, y);
                ++paper;
                black += dark;
                const double r = std::hypot((x - W / 2.0) / (W / 2.0), (y - H / 2.0) / (H / 2.0)) / std::sqrt(2.0);
                if (r < 0.4) {
                    ++middle;
                    middleBlack += dark;
                } else if (r > 0.9) {
                    ++corners;
                    cornersBlack += dark;
                }
            }
        out.perFrame.push_back(double(black) / std::max(1L, paper));
    }
    out.middle = double(middleBlack) / std::max(1L, middle);
    out.corners = double(cornersBlack) / std::max(1L, corners);
    return out;
}
