// The line builder's placement front as motion estimation sees it: started
// with the scan, handed every reference frame with its position, told of gaps,
// and finished (or discarded when the scan failed before finishing). It holds
// the latest placements in a ring, judges from them whether the motion is
// steady and feeds the frames it keeps to the line builder (linebuild.h). One
// front for the process, as there is one scan at a time.
//
// A frame handed to front_place is H rows of W / 8 32-bit words (W and H are
// fields 1 and 2 of the settings given to front_start), eight pixels a word
// with the order reversed within each word: pixel 0 in the most significant
// nibble, 1 = black, 0 = white. Its ownership passes with the call, also when
// the call fails; it goes back through imglib_free. (x, y) is the frame's
// position in full-resolution pixels: a frame placed at (x, y) after one at
// (x0, y0) holds in pixel (u, v) what the earlier one holds in pixel
// (u + x - x0, v + y - y0).
#pragma once

#include <cstdint>

#include "imagelib.h"
#include "scanresult.h"

int front_start(ScanSettings *settings);
int front_place(uint32_t *frame, int x, int y);
void front_gap(void);
// Fills the image part of result (width, height, byte width and size, pixels,
// scan direction); the motion statistics in it are already set and stay.
int front_finish(ScanResult *result);
// Drops every frame and buffer the front and the builder hold, without an
// image: the scan failed before it could be finished.
void front_discard(void);

// The front's ring of recent placements, and the steadiness below which the
// motion counts as stable.
constexpr int FRONT_RING = 5;
constexpr int64_t FRONT_STABLE_BELOW = 30001;

// What tests may look at.
struct FrontView {
    int inserted;
    int countdown;
    bool stable_seen;
    int deferred;
    int direction;
    bool builder_started;
};
FrontView front_view(void);

// Called with the position motion estimation gave each frame the front hands
// to the builder, in painting order; null stops.
void front_set_paint_observer(void (*observer)(int x, int y));
