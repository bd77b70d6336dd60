// The barcode symbology decoders over arbitrary edge sets: positions that
// repeat, fall back or grow huge, any kind and mask, any number of sequences.
// Input: u16 mask (0xFFFF: all), then sequences of a kind byte, a u16 edge
// count and that many signed u16 steps between edges (256 to the pixel).
#include "barcode.h"
#include "imglib_alloc.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    size_t at = 0;
    auto u16 = [&] {
        const uint16_t v = uint16_t(data[at] | (data[at + 1] << 8));
        at += 2;
        return v;
    };
    const uint16_t maskBits = u16();
    const int mask = maskBits == 0xFFFF ? -1 : int(maskBits);
    std::vector<std::vector<int>> positions;
    std::vector<barcode_edge_sequence> items(BARCODE_MAX_SEQUENCES);
    int total = 0;
    while (positions.size() < size_t(BARCODE_MAX_SEQUENCES) && at + 3 <= size) {
        const int kind = data[at++] & 1;
        const size_t count = u16();
        std::vector<int> p;
        int64_t position = 0;
        for (size_t k = 0; k < count && at + 2 <= size; ++k) {
            p.push_back(int(position));
            position += int64_t(int16_t(u16())) * 16;
            // Let positions wrap over the whole int range now and then.
            if (position > INT32_MAX || position < INT32_MIN)
                position = int32_t(uint32_t(position));
        }
        positions.push_back(std::move(p));
        items[positions.size() - 1] = {int(positions.back().size()), kind, positions.back().data()};
        total += int(positions.back().size()) + 2;
    }
    barcode_edges edges{int(positions.size()), total, items.data()};
    char *text = nullptr;
    int length = -1, symbology = -1;
    const int result = barcode_decode_edges(&edges, mask, &text, &length, &symbology);
    if (result == 0) {
        if (!text || length <= 0 || length > 999 || std::strlen(text) > size_t(length) || symbology < 1 ||
            symbology > 11)
            __builtin_trap();
    } else {
        if (text || length != 0 || symbology != 0 || (result != 3 && result != 4))
            __builtin_trap();
    }
    imglib_free(text);
    return 0;
}
