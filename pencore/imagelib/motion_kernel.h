// Correlation of binary frames for motion estimation.
//
// Frames are nibble-packed: rows of words_per_row 32-bit words, eight pixels a
// word, each nibble 0 (white) or 1 (black). A frame in natural order has pixel
// 0 of a word in the least significant nibble; a reference frame has the order
// within each word reversed (pixel 0 in the most significant nibble), so that
// one 32 x 32 -> 64-bit multiplication of a reference word by a frame word
// counts the coinciding black pixels of eight shifts at once.
//
// A displacement (dx, dy) compares frame pixel (x, y) with reference pixel
// (x + dx, y + dy): a new frame N at (dx, dy) from its reference P holds
// N(x, y) = P(x + dx, y + dy).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int MOTION_MAX_WIDTH = 320;
constexpr int MOTION_MAX_HEIGHT = 240;

struct CorrelationGeometry {
    int width = 0; // pixels, a multiple of 8
    int words_per_row = 0;
    int rows = 0;
};

// Geometry of the frames of every following correlation: width a multiple of
// 8 up to 320 (0 allowed), words_per_row at least width / 8, rows up to 240.
// False (and the geometry left unchanged) when out of these bounds.
bool correlate_set_geometry(int width, int words_per_row, int rows);
const CorrelationGeometry &correlate_geometry();

// Score of a displacement from the coinciding black pixels m and the black
// pixels of reference and frame inside the overlap: 0 when m < 5, else
// m * 65536 / (n_reference + n_frame); identical overlaps score 32768.
int32_t correlation_score(int32_t m, int32_t n_reference, int32_t n_frame);

// Optional per-displacement counts, laid out like the scores.
struct CorrelationCounts {
    int32_t *coinciding = nullptr;
    int32_t *reference_black = nullptr;
    int32_t *frame_black = nullptr;
};

// Score surface of frame against reference over dx0..dx1 and dy0..dy1
// (inclusive, dx0 <= dx1, dy0 <= dy1): scores[(dy - dy0) * (dx1 - dx0 + 1) + dx - dx0].
// Displacements without overlap score 0.
void correlate_frames(const uint32_t *reference, const uint32_t *frame, int dx0, int dx1, int dy0, int dy1,
                      int32_t *scores, const CorrelationCounts *counts = nullptr);

struct CorrelationPeak {
    bool found = false; // some displacement has at least 5 coinciding pixels
    int32_t score = 0;
    int dx = 0;
    int dy = 0;
};

// The best displacement of a window: rows by increasing dy, cells by
// increasing dx; of equal maxima the one nearest the window's centre wins
// (the first of those at equal distance); displacements with fewer than 5
// coinciding pixels are skipped.
CorrelationPeak correlate_best(const uint32_t *reference, const uint32_t *frame, int dx0, int dx1, int dy0, int dy1);

// Where between whole pixels the best displacement of a window lies: the
// scores of its four neighbours fitted with two straight flanks along each
// axis (the overlap of sharp-edged print falls off linearly with the shift),
// in 1/256 pixel, -128 to 128.
struct SubPixel {
    int x = 0, y = 0;
};
SubPixel correlate_subpixel(const uint32_t *reference, const uint32_t *frame, const CorrelationPeak &peak);

// Reverses the order of the eight nibbles of a word.
uint32_t reverse_nibbles(uint32_t word);
void reverse_frame_words(uint32_t *frame, size_t words);

// A copy of a width x rows frame in natural order for matching: a black
// pixel none of whose eight neighbours is black becomes white, a white pixel
// all of whose eight neighbours are black becomes black (outside the frame
// counts as white). Print never leaves such single pixels; sensor noise does,
// and the specks of two frames never coincide, so they only weaken a match.
void clean_specks(const uint32_t *frame, int width, int rows, uint32_t *out);

// Every other pixel of every other row of a width x rows frame in natural
// order: (width / 16) * 8 pixels by rows / 2 rows, width / 16 words a row.
void downsample_half(const uint32_t *frame, int width, int rows, uint32_t *half);
