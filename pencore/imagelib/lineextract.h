// Line extraction: cuts a finished 1-bit scan down to the printed line nearest
// its middle. A sweep over one line also catches parts of the lines above and
// below it. This finds the black 8-connected components, groups them into
// candidate lines, chooses the line nearest the middle, adds the pieces that
// belong to it (accents, punctuation, broken strokes) and replaces the image by
// a crop that holds only those components, with white around them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "scanresult.h"

// A line one of whose own glyphs (components of the chosen tree, or of all
// kept when few are; not bars) reaches the image's top or bottom row (the
// rows inside the border, which the post filter whitens) was not held whole:
// the crop is then left white.
// Returns a ScanCode: 0 when the image was cropped or left as it is, 6 when it
// is not 1 bit per pixel (or its rows cannot hold its width), 1 when memory
// runs out or the component table fills, 5 for no result at all.
// On every failure the image is left unchanged. A crop replaces the pixels,
// the height and the byte size; the width stays.
int extract_text_line(ScanResult *result);

namespace lineextract {

constexpr int kMaxComponents = 4096; // one table of 0x28000 bytes
constexpr int kMaxTrees = 20;        // candidate lines that get a record
constexpr int kFewComponents = 11;   // fewer than this in the band: keep them all
constexpr size_t kFirstQueue = 512;  // flood queue entries before it first grows

// One black 8-connected component. Means are of its pixels, truncated.
struct Component {
    uint32_t mean_x, mean_y;
    uint32_t count;
    uint32_t min_x, min_y;
    uint32_t width, height;  // of its box
    uint32_t area;           // width * height
    uint32_t seed_x, seed_y; // its first pixel in raster order
};
static_assert(sizeof(Component) == 40, "4096 records fill 0x28000 bytes");

// A candidate line (a tree of components) as the joining test sees it.
// Boxes are half open: x0 <= x < x1, y0 <= y < y1.
struct TreeBox {
    uint32_t mean_y;
    uint64_t pixels;
    uint32_t members;
    uint32_t x0, x1, y0, y1;
};

// Whether tree k joins the chosen tree m, given the last tree rejected so far
// (null: none yet) and the typical component height h.
bool joins_chosen(const TreeBox &m, const TreeBox &k, const TreeBox *last_rejected, uint32_t h);

// What extraction decided on the way, for tests.
struct Trace {
    int components = 0;    // kept by the density rule
    size_t peak_queue = 0; // longest the flood queue got
    uint32_t typical_area = 0, typical_height = 0, typical_width = 0, typical_count = 0;
    bool band_top_found = false, band_bottom_found = false;
    int band_top = 0, band_bottom = 0;
    std::vector<Component> band; // components left by the band, in raster order
    std::vector<int> tree;       // per band component: the index of its tree's root
    int trees = 0;               // trees when grouping stopped
    int chosen = -1;             // root of the chosen tree
    std::vector<int> kept;       // band components chosen for the crop
    bool clipped = false;        // the line reached the image's edge: the crop is white
    int crop_top = 0, crop_bottom = 0;
};

// extract_text_line, recording its decisions in trace when that is not null.
int extract(ScanResult *result, Trace *trace);

} // namespace lineextract
