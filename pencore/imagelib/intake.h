// Frame intake: decodes each accepted frame's run data into a nibble-packed
// frame, optionally cleans it with a 5x5 majority filter, and queues it. The
// first ten frames of a scan are a warm-up that fixes the effective frame
// height and the first filter decision; from then on each new frame pushes
// the oldest one on to motion estimation.
//
// A decoded frame is H rows of W / 8 32-bit words, eight pixels a word with
// pixel 0 in the least significant nibble, 1 = black, 0 = white.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imagelib.h"
#include "scanresult.h"

// Constants that the first frame's height fixes for a scan.
struct FrameGeometry {
    int resolution;      // dpi
    int chunk_margin;    // blend margin of the line builder
    int mirrored_sensor; // settings field 5
};
FrameGeometry frame_geometry_for_height(int height);

int frame_intake_start(ScanSettings *settings);
// Takes ownership of run_buffer (a block from imglib_alloc holding length bytes
// of run data, rounded up to whole words with the last word zeroed).
int frame_intake(uint32_t *run_buffer, size_t length, int first_colour, uint32_t timestamp);
int frame_intake_gap(void);
int frame_intake_finish(ScanResult *result);
bool frame_intake_active(void);

// Decodes run data (32-bit words, length bytes, of which at most 5000 are
// read) into a new frame of width x height pixels. first_colour is the
// colour of the first run (0 black, 1 white). *rows receives the rows the
// runs reached. Null when out of memory, or when width is 0 or not a
// multiple of 8.
uint32_t *decode_frame_runs(const uint32_t *runs, size_t length, int first_colour, int width, int height,
                            bool barcode_mode, int *rows);

// A filtered copy of frame in *filtered, and the number of pixels changed;
// -1 when out of memory (then *filtered is left null).
int majority_filter_5x5(const uint32_t *frame, int width, int height, uint32_t **filtered);

// Where intake hands its frames; motion estimation unless a test puts its own
// receiver here. Null restores motion estimation.
struct MotionSink {
    int (*start)(ScanSettings *settings);
    int (*track)(uint32_t *frame, uint32_t timestamp);
    void (*gap)(void);
    int (*finish)(ScanResult *result);
};
void frame_intake_set_motion_sink(const MotionSink *sink);
