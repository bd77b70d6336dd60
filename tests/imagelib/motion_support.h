// Test helpers for motion estimation: a recorder standing where the line
// builder receives reference frames, and a per-pixel correlation to check the
// kernel against.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "imagelib_support.h"
#include "motion.h"

// Pixels of a frame whose word order is reversed (pixel 0 in the most
// significant nibble), as the line builder receives them.
inline Pixels unpack_reversed(const uint32_t *words, int width, int height)
{
    Pixels p(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            p.at(x, y) =
                static_cast<uint8_t>((words[static_cast<size_t>(y) * (width / 8) + x / 8] >> (4 * (7 - x % 8))) & 0xF);
    return p;
}

// Packs pixels into a frame as intake delivers it (natural order), from imglib_alloc.
inline uint32_t *pack_frame(const Pixels &p)
{
    const int words = p.width / 8;
    uint32_t *out = static_cast<uint32_t *>(imglib_alloc(sizeof(uint32_t) * words * p.height));
    for (int y = 0; y < p.height; ++y)
        for (int w = 0; w < words; ++w) {
            uint32_t v = 0;
            for (int k = 0; k < 8; ++k)
                v |= uint32_t(p.at(w * 8 + k, y) & 1) << (4 * k);
            out[y * words + w] = v;
        }
    return out;
}

// Stands where the line builder receives reference frames.
struct FrontRecorder {
    struct Placement {
        int x, y;
        Pixels frame;
    };
    static inline std::vector<Placement> placed;
    static inline std::vector<std::string> events; // start, place, gap, finish, discard
    static inline ScanSettings *settings = nullptr;
    static inline int fail_place_at = -1; // index of the placement that fails
    static inline int place_code = SCAN_OK;
    static inline int finish_code = SCAN_OK;

    static void reset()
    {
        placed.clear();
        events.clear();
        settings = nullptr;
        fail_place_at = -1;
        place_code = SCAN_OK;
        finish_code = SCAN_OK;
    }
    static int start(ScanSettings *s)
    {
        settings = s;
        events.push_back("start");
        return SCAN_OK;
    }
    static int place(uint32_t *frame, int x, int y)
    {
        placed.push_back({x, y, unpack_reversed(frame, settings->frame_width, settings->frame_height)});
        imglib_free(frame);
        events.push_back("place");
        return int(placed.size()) - 1 == fail_place_at ? place_code : SCAN_OK;
    }
    static void gap() { events.push_back("gap"); }
    static int finish(ScanResult *)
    {
        events.push_back("finish");
        return finish_code;
    }
    static void discard() { events.push_back("discard"); }
    static constexpr FrontSink sink{start, place, gap, finish, discard};
};

// Counts of one displacement, pixel by pixel: frame pixel (x, y) against
// reference pixel (x + dx, y + dy).
struct PlainCounts {
    int m = 0, n_reference = 0, n_frame = 0;
};

inline PlainCounts plain_correlation(const Pixels &reference, const Pixels &frame, int dx, int dy)
{
    PlainCounts c;
    const int y0 = std::max(0, -dy), y1 = std::min(frame.height, reference.height - dy);
    const int x0 = std::max(0, -dx), x1 = std::min(frame.width, reference.width - dx);
    for (int y = y0; y < y1; ++y) {
        const uint8_t *r = reference.px.data() + size_t(y + dy) * reference.width + dx;
        const uint8_t *f = frame.px.data() + size_t(y) * frame.width;
        int m = 0, nr = 0, nf = 0;
        for (int x = x0; x < x1; ++x) {
            m += r[x] & f[x];
            nr += r[x];
            nf += f[x];
        }
        c.m += m;
        c.n_reference += nr;
        c.n_frame += nf;
    }
    return c;
}

inline int plain_score(const PlainCounts &c)
{
    return c.m < 5 ? 0 : int(int64_t(c.m) * 65536 / (c.n_reference + c.n_frame));
}
