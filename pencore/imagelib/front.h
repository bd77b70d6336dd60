// The line builder's placement front as motion estimation sees it: started
// with the scan, handed every reference frame with its position, told of gaps,
// and finished (or discarded when the scan failed before finishing).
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
