// The symbology decoders of the barcode reader. Each works on a private copy
// of one edge sequence (positions in 1/4096 pixel, the first 0) that it may
// mirror to read the code backwards, and starts at the first rising edge.
#pragma once

#include "barcode.h"

#include <cstdint>

// Text buffers of the decoders: 999 characters and the terminating zero.
constexpr int BARCODE_TEXT_MAX = 1000;

// The private copy of one sequence.
class EdgeCopy {
public:
    EdgeCopy() = default;
    ~EdgeCopy();
    EdgeCopy(const EdgeCopy &) = delete;
    EdgeCopy &operator=(const EdgeCopy &) = delete;

    // False when the copy cannot be allocated.
    bool take(const barcode_edge_sequence *sequence);
    // Reads the code from the other end: position i becomes last - position(n-1-i).
    void mirror();
    int first_rising() const { return kind == 1 ? 0 : 1; }

    int n = 0;
    int kind = 0;
    int *pos = nullptr;
};

// Whole modules of a measure against a reference of count modules
// (measure * count + reference / 2) / reference; the reference must be positive.
inline int64_t modules(int64_t measure, int count, int64_t reference)
{
    return (measure * count + reference / 2) / reference;
}

// EAN/UPC.
int ean_digit(const int *p, int right, int *digit, int *parity);
int decode_ean_upc(const barcode_edge_sequence *sequence, int mode, char *text);
// Code 128.
int code128_symbol(const int *p);
int decode_code128(const barcode_edge_sequence *sequence, int *length, char *text);
// Code 39.
int code39_char(const int *positions, int index, int n, int *check);
int decode_code39(const barcode_edge_sequence *sequence, int *length, char *text, int check);
// Interleaved 2 of 5.
int itf_pair(const int *q, int *first, int *second);
int decode_itf(const barcode_edge_sequence *sequence, int *length, char *text);

// Symbology masks and codes.
enum : int {
    BARCODE_MASK_EAN8 = 0x2,
    BARCODE_MASK_EAN13 = 0x4,
    BARCODE_MASK_UPCE = 0x8,
    BARCODE_MASK_CODE128 = 0x10,
    BARCODE_MASK_CODE39 = 0x20,
    BARCODE_MASK_ITF = 0x40,
    BARCODE_MASK_EAN13_ADDON2 = 0x80,
    BARCODE_MASK_EAN13_ADDON5 = 0x100,
    BARCODE_MASK_CODE39_CHECK = 0x200,
    BARCODE_MASK_UPCE_ADDON2 = 0x400,
    BARCODE_MASK_UPCE_ADDON5 = 0x800,
};

enum : int {
    SYMBOLOGY_EAN8 = 1,
    SYMBOLOGY_EAN13 = 2,
    SYMBOLOGY_UPCE = 3,
    SYMBOLOGY_CODE128 = 4,
    SYMBOLOGY_CODE39 = 5,
    SYMBOLOGY_ITF = 6,
    SYMBOLOGY_EAN13_ADDON2 = 7,
    SYMBOLOGY_EAN13_ADDON5 = 8,
    SYMBOLOGY_UPCE_ADDON2 = 10,
    SYMBOLOGY_UPCE_ADDON5 = 11,
};
