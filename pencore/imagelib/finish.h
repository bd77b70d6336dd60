// Finishing a scan: the line store is sampled across a path of unit steps,
// one image column per step, with bilinear weights on the 0..15 whiteness;
// the raster is then turned into the output image (blank ends, orientation,
// 1, 4 or 8 bits per pixel, the post filter, line extraction, widening).
#pragma once

#include <cstdint>

#include "imagelib.h"
#include "linestore.h"
#include "scanresult.h"

// One unit step of the path in 16.16: along the scan (sine of the writing
// angle) and across it (cosine).
struct PathStep {
    int32_t along;
    int32_t across;
};

// What the rasteriser needs to know of the strip: the length of a store line
// (W when the pen moved across frame rows, H when along them), the frame's
// extent along the scan (H, or W), and whether a frame gap came before the
// first or after the last placement (then that end keeps its pixels).
struct StripShape {
    int line_length;
    int extent;
    bool start_gap;
    bool end_gap;
};

// Bounds of the line buffer: at most this many bytes.
constexpr long LINE_BUFFER_LIMIT = 0xFFFFF;
// Lines beyond either end of the store that a column may reach.
constexpr int LINE_TABLE_MARGIN = 200;

// Where the path begins, in 16.16: the centre of the first column. The
// skew estimator places it on the line it found, so that the line runs along
// the middle rows of the image.
struct PathStart {
    int64_t along;
    int64_t across;
};

// The start of the first frame's middle line: along 0 when the scan ran
// towards increasing along positions (forward), else the frame's far end;
// across half the line length. The estimators place their paths from there.
PathStart frame_start(const StripShape &shape, bool forward);

// Frame positions a skew estimator keeps to place its path.
constexpr int FRAME_ORIGINS = 64;

// Moves the path's start across so that the path runs through the mean of
// the frames' middles: the pen is aimed at the line, so on average the line
// lies under the middle of the frames. From the middle of the first frame's
// first line, the path of a pen turned against the line would lie
// H/2 * tan(angle) beside the line, and a sweep that drifts off the line
// would keep the line where the first frame saw it. origins are frame
// positions (the line builder's totals), at most FRAME_ORIGINS; *spread gets
// the largest distance across of a frame's middle from the moved path (16.16).
PathStart centre_on_frames(const PathStep *path, int steps, PathStart start, bool forward, const StripShape &shape,
                           const int (*origins)[2], int count, int64_t *spread);

// Samples the store along the path from start (forward: the scan ran towards
// increasing along positions) and converts the raster into result. Frees the
// store in every case. Returns a ScanCode.
int finish_scan_image(const PathStep *path, int steps, const PathStart &start, const ScanSettings *settings,
                      bool forward, LineStore *store, const StripShape &shape, ScanResult *result);

// The sampled strip: columns of samples, one byte (0..15) a sample, one column
// after another.
struct Raster {
    int columns = 0;
    int samples = 0;
    uint8_t *values = nullptr; // from imglib_alloc; convert_output frees it
    int extent = 0;            // frame extent along the scan
    bool start_gap = false;
    bool end_gap = false;
    bool forward = false;
};

// Blank ends, orientation, output format, post filter, line extraction and
// widening. Frees the raster's values. Returns a ScanCode; the image made
// before a failing filter stays in result.
int convert_output(const ScanSettings *settings, Raster &raster, ScanResult *result);
