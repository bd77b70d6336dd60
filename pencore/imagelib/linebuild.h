// The line builder: paints each reference frame against the previous one,
// appends the strip the new frame no longer covers to the line store, steps
// the skew estimator for every painted frame and at the end has the store
// rasterised along the estimator's path. The placement front (front.h) feeds
// it. One builder for the process, as there is one scan at a time; it owns
// its frame buffers and the store until the scan is finished or discarded.
//
// Frame buffers hold one byte a pixel: high nibble = frames that saw the pixel
// (1..15), low nibble = how many of them saw it white; a fresh black pixel is
// 0x10, a white one 0x11.
#pragma once

#include <cstddef>
#include <cstdint>

#include "front.h"
#include "linestore.h"

// The store: a frame's worth of bytes and this much more; frames are painted
// while it holds at most STORE_PAINT_LIMIT bytes.
constexpr size_t STORE_EXTRA = 300024;
constexpr size_t STORE_PAINT_LIMIT = 299999;

// direction: 1 (the pen moves across frame rows), 2 (along them), or 0 when
// undecided, which is built as 1 and reported as 0. Returns a ScanCode.
int builder_start(const ScanSettings *settings, int direction);
// Takes ownership of frame (as front_place receives it). Returns a ScanCode.
int builder_add_frame(uint32_t *frame, int x, int y);
void builder_gap(bool after_last);
int builder_finish(ScanResult *result);
void builder_discard(void);

// What tests may look at.
struct BuilderView {
    bool started;
    int direction;       // as reported
    int build_direction; // 1 or 2
    bool placed;
    int origin_x, origin_y;
    int total_x, total_y;
    bool painting_ended; // the store took no more
    const LineStore *store;
};
BuilderView builder_view(void);
