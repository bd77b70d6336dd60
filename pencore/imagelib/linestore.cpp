// Run records of the line store: writing them from a frame buffer and reading
// their headers back.
#include "linestore.h"

#include <cstring>

#include "imglib_alloc.h"

namespace {

// Writing byte by byte gives the same layout on any host byte order and needs no alignment of p;
// bits above the low 16 are dropped.
void put16(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void put32(uint8_t *p, uint32_t v)
{
    put16(p, v & 0xFFFF);
    put16(p + 2, v >> 16);
}

uint32_t get16(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

uint32_t get32(const uint8_t *p)
{
    return get16(p) | get16(p + 2) << 16;
}

bool fits_i16(int v)
{
    return v >= -32768 && v <= 32767;
}

// Collects nibbles into words written straight into the store; stops (and
// says so) where the block ends.
class NibbleWriter {
public:
    NibbleWriter(uint8_t *at, uint8_t *end) : at_(at), end_(end) {}
    // v must be 0 to 15, or it would spill into the neighbouring nibbles. After a false the word
    // stays full, so the caller must stop.
    bool put(uint32_t v)
    {
        word_ |= v << (4 * filled_);
        if (++filled_ == 8)
            return flush();
        return true;
    }
    // Pads a part-filled word with zeros; a full one was already flushed, so record sizes stay
    // multiples of 4.
    bool finish() { return filled_ == 0 || flush(); }
    uint8_t *at() const { return at_; }

private:
    bool flush()
    {
        if (end_ - at_ < 4)
            return false;
        put32(at_, word_);
        at_ += 4;
        word_ = 0;
        filled_ = 0;
        return true;
    }

    uint8_t *at_;
    uint8_t *end_;
    uint32_t word_ = 0;
    int filled_ = 0;
};

} // namespace

bool store_open(LineStore &store, size_t capacity)
{
    // Any block still held is forgotten here, not freed, so close the store first. If allocation
    // fails, capacity stays 0 and every append returns STORE_FULL.
    store = LineStore{};
    store.data = static_cast<uint8_t *>(imglib_alloc(capacity));
    if (!store.data)
        return false;
    std::memset(store.data, 0, capacity);
    store.capacity = capacity;
    return true;
}

void store_close(LineStore &store)
{
    imglib_free(store.data);
    store = LineStore{};
}

StoreWrite store_append(LineStore &store, int y, int x, const uint8_t *src, size_t stride, int lines, int pixels,
                        long *offset)
{
    // An empty record takes just its 12 header bytes, and src is not read.
    if (lines <= 0 || pixels <= 0)
        lines = pixels = 0;
    // The position just past the record must fit too, not only its start.
    if (!fits_i16(y) || !fits_i16(x) || !fits_i16(y + lines) || !fits_i16(x + pixels) || lines > 0xFFFF ||
        pixels > 0xFFFF)
        return STORE_FULL;
    if (store.capacity - store.used < STORE_HEADER_BYTES)
        return STORE_FULL;
    uint8_t *const head = store.data + store.used;
    NibbleWriter out(head + STORE_HEADER_BYTES, store.data + store.capacity);
    for (int l = 0; l < lines; ++l) {
        const uint8_t *line = src + l * stride;
        for (int i = 0; i < pixels;) {
            const uint32_t count = line[i] >> 4;
            if (count == 0)
                return STORE_BAD_PIXEL;
            // Rounds down, so 15 needs every frame to have seen white: byte 0x43 gives 15 * 3 / 4
            // = 11, 0x44 gives 15.
            const uint32_t white = 15 * (line[i] & 0xF) / count;
            if (white < 15) {
                if (!out.put(white))
                    return STORE_FULL;
                ++i;
                continue;
            }
            // A run of white pixels, at most 16, within this line.
            int run = 1;
            // The cap of 16 keeps run - 1 within a nibble: 20 white pixels become 15, 15, 15, 3.
            while (run < 16 && i + run < pixels) {
                const uint32_t c = line[i + run] >> 4;
                if (c == 0 || 15 * (line[i + run] & 0xF) / c != 15)
                    break;
                ++run;
            }
            if (!out.put(15) || !out.put(uint32_t(run - 1)))
                return STORE_FULL;
            i += run;
        }
    }
    if (!out.finish())
        return STORE_FULL;

    // The header, the link and used change only once all nibbles fit, so a failed append leaves
    // the chain intact and the next one overwrites its leftovers.
    put32(head, 0);
    put16(head + 4, uint32_t(y) & 0xFFFF);
    put16(head + 6, uint32_t(x) & 0xFFFF);
    put16(head + 8, uint32_t(lines));
    put16(head + 10, uint32_t(pixels));
    const long at = long(store.used);
    if (store.last != STORE_NO_RECORD)
        put32(store.data + store.last, uint32_t(at));
    store.last = at;
    store.used = size_t(out.at() - store.data);
    *offset = at;
    return STORE_WRITTEN;
}

RunRecord store_record(const LineStore &store, long offset)
{
    const uint8_t *p = store.data + offset;
    RunRecord r;
    r.offset = offset;
    const uint32_t next = get32(p);
    // Offset 0 is the first record, which nothing links to, so 0 can mark the end.
    r.next = next == 0 ? STORE_NO_RECORD : long(next);
    // The cast restores the sign: 0xFFFF reads back as -1.
    r.y = int16_t(get16(p + 4));
    r.x = int16_t(get16(p + 6));
    r.lines = int(get16(p + 8));
    r.pixels = int(get16(p + 10));
    // Points into the store's own block, so it is valid only until store_close.
    r.data = p + STORE_HEADER_BYTES;
    return r;
}
