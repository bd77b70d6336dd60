// The line store: one preallocated block of run records that holds the
// scanned strip as the line builder uncovers it, read back by the skew
// estimators and the rasteriser.
//
// A record, little endian: u32 offset of the next record (0 for the last; the
// first record lies at offset 0), i16 y (index along the scan of its first
// line), i16 x (position across the scan of each line's first pixel), u16
// lines, u16 pixels per line (both 0 for an empty record), then whiteness
// nibbles in 32-bit words, eight a word from the least significant, lines one
// after another. A nibble 0..14 is one pixel of that whiteness; 15 followed by
// n is 1 + n pixels of whiteness 15 (white runs never cross the end of a
// line). The last word is filled up with zero nibbles.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr long STORE_NO_RECORD = -1;
constexpr size_t STORE_HEADER_BYTES = 12;

struct LineStore {
    uint8_t *data = nullptr;
    size_t capacity = 0;
    size_t used = 0;             // bytes of records written
    long last = STORE_NO_RECORD; // offset of the last record
};

// Header of the record at offset.
struct RunRecord {
    long offset;
    long next; // STORE_NO_RECORD after the last
    int y, x;
    int lines, pixels;
    const uint8_t *data; // first word of its nibbles
};

// A block of capacity bytes from imglib_alloc, zeroed; false when out of memory.
bool store_open(LineStore &store, size_t capacity);
void store_close(LineStore &store);

enum StoreWrite {
    STORE_WRITTEN = 0,
    STORE_FULL,      // the record does not fit (room or 16-bit position): nothing written
    STORE_BAD_PIXEL, // a pixel seen by no frame: nothing written
};

// Appends a record of `lines` lines of `pixels` pixels taken from a frame
// buffer of count/white bytes (high nibble: frames that saw the pixel, low
// nibble: how many saw it white), first pixel at src, lines stride bytes
// apart. A record with no lines or no pixels is written empty. *offset
// receives the record's offset when written.
StoreWrite store_append(LineStore &store, int y, int x, const uint8_t *src, size_t stride, int lines, int pixels,
                        long *offset);

RunRecord store_record(const LineStore &store, long offset);

// Walks one record's nibbles line by line as runs of one whiteness.
class RecordRuns {
public:
    explicit RecordRuns(const RunRecord &record) : p_(record.data), pixels_(record.pixels) {}
    // Next run of the current line: false at the end of the line (the next
    // call starts the next line). *count pixels of whiteness *value.
    bool next(int *value, int *count)
    {
        if (done_ >= pixels_) {
            done_ = 0;
            return false;
        }
        int v = nibble();
        int n = 1;
        if (v == 15)
            n = 1 + nibble();
        if (n > pixels_ - done_)
            n = pixels_ - done_;
        done_ += n;
        *value = v;
        *count = n;
        return true;
    }

private:
    int nibble()
    {
        if (left_ == 0) {
            word_ = uint32_t(p_[0]) | uint32_t(p_[1]) << 8 | uint32_t(p_[2]) << 16 | uint32_t(p_[3]) << 24;
            p_ += 4;
            left_ = 8;
        }
        const int v = int(word_ & 0xF);
        word_ >>= 4;
        --left_;
        return v;
    }

    const uint8_t *p_;
    int pixels_;
    int done_ = 0;
    uint32_t word_ = 0;
    int left_ = 0;
};
