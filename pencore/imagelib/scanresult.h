// What finishing a scan hands back to the scan-stop handler: the finished
// pixels and the motion statistics. Zeroed before finishing; pixels, when
// set, come from imglib_alloc and pass into the ScanImage.
#pragma once

#include <cstdint>

struct ScanResult {
    int width;
    int height;
    int byte_width;
    int byte_size;
    uint8_t *pixels;
    int pixel_mode; // pixels per byte: 8 = 1 bit, 2 = 4 bits, 1 = 8 bits
    int scan_direction;
    int nr_direction_changes;
    int max_speed;
    int max_acc;
    int average_speed;
    int nr_frames;
};
