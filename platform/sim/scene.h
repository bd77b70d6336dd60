// What the camera pen sees: a printed page, given as ink coverage, through
// the pen's optics (uneven lighting, a light spot, noise, or light print on
// dark paper).
//
// The camera's 320 x 240 frame holds the black-and-white window of the
// driver (240 x 176 at column 40, row 32). Window pixel (x, y) - column x of
// row y - sees the page point
//     origin + x * (-sin a, cos a) + y * (cos a, sin a)
// with the pose's origin and angle a, in page pixels; the other camera
// pixels continue that grid around the window.
#pragma once

#include "sim/mjpeg.h"

#include <cstdint>
#include <vector>

namespace pal::camera {

struct InkPage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> coverage; // 0 paper to 255 ink, row-major
    // Coverage at a page point, bilinear; outside the page, paper.
    double sample(double u, double v) const;
};

struct Pose {
    double originU = 0;
    double originV = 0;
    double angleDeg = 0;
};

struct Optics {
    double paper = 215;    // grey of the paper at the centre of the frame (per channel)
    double ink = 45;       // grey of full ink at the centre
    double falloff = 0.35; // the corners get this much less light (quadratic)
    double spot = 0;       // extra light of a spot right of the centre, 0 to 1
    double noise = 2;      // uniform noise, +- this per channel
    bool inverted = false; // light print on dark paper: paper and ink swap their grey
    uint32_t seed = 1;
};

inline constexpr int kCameraWidth = 320;
inline constexpr int kCameraHeight = 240;
inline constexpr int kWindowX = 40;
inline constexpr int kWindowY = 32;
inline constexpr int kWindowWidth = 240;
inline constexpr int kWindowHeight = 176;

// The camera's frame at the pose; frame makes the noise differ between frames.
RgbImage RenderCameraFrame(const InkPage &page, const Pose &pose, const Optics &optics, int frame);
// The page's coverage under each pixel of a window of the camera's frame
// (width x height at x, y; row-major), at the pose of the frame.
std::vector<uint8_t> WindowCoverage(const InkPage &page, const Pose &pose, int x = kWindowX, int y = kWindowY,
                                    int width = kWindowWidth, int height = kWindowHeight);
// A frame of one grey level.
RgbImage UniformFrame(uint8_t grey);

} // namespace pal::camera
