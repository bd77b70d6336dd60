// Fixtures of the barcode decoder's tests: module patterns written by zint,
// edge sequences made from them, pen frames swept over a printed symbol, and
// a capture of the decoder's debug texts.
#pragma once

#include "barcode.h"
#include "imglib_alloc.h"
#include "procmsg.h"

#include "pensim/messages.h"

#include <zint.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace bctest {

// Modules of a symbol, true = bar.
using Modules = std::vector<bool>;

// The modules zint writes for the data (row 0; every row of these 1-D
// symbols is the same). option_2 as zint takes it (Code 39: 1 = check character).
inline Modules zintModules(int symbology, const std::string &data, int option2 = 0)
{
    std::unique_ptr<zint_symbol, void (*)(zint_symbol *)> symbol(ZBarcode_Create(), ZBarcode_Delete);
    symbol->symbology = symbology;
    symbol->option_2 = option2;
    const int result = ZBarcode_Encode(symbol.get(), reinterpret_cast<const unsigned char *>(data.data()),
                                       static_cast<int>(data.size()));
    EXPECT_LT(result, ZINT_ERROR) << symbol->errtxt;
    Modules m;
    for (int x = 0; x < symbol->width; ++x)
        m.push_back((symbol->encoded_data[0][x >> 3] >> (x & 7)) & 1);
    return m;
}

inline Modules quiet(int modules)
{
    return Modules(size_t(modules), false);
}

inline Modules operator+(Modules a, const Modules &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Modules reversed(Modules m)
{
    std::reverse(m.begin(), m.end());
    return m;
}

// A strip of random bars and spaces of 1 to 3 modules, a bar first.
inline Modules randomBars(int elements, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> width(1, 3);
    Modules m;
    for (int e = 0; e < elements; ++e)
        m.insert(m.end(), size_t(width(rng)), e % 2 == 0);
    return m;
}

// One edge sequence as the tracker hands it over.
struct Sequence {
    int kind = 0;
    std::vector<int> positions;
};

// The edges between bars and spaces at px pixels per module, each moved by
// up to jitter pixels, in 1/4096 pixel relative to the first.
inline Sequence edgesOf(const Modules &m, double px, double jitter = 0.0, uint32_t seed = 1)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> shift(-jitter, jitter);
    Sequence s;
    bool previous = false;
    bool first = true;
    for (size_t x = 0; x <= m.size(); ++x) {
        const bool bar = x < m.size() && m[x];
        if (bar == previous)
            continue;
        if (first)
            s.kind = bar ? 1 : 0;
        first = false;
        s.positions.push_back(static_cast<int>(std::lround((double(x) * px + shift(rng)) * 4096.0)));
        previous = bar;
    }
    const int origin = s.positions.empty() ? 0 : s.positions[0];
    for (int &p : s.positions)
        p -= origin;
    return s;
}

struct Decoded {
    int result = -1;
    std::string text;
    int length = 0;
    int symbology = 0;
};

// barcode_decode_edges over sequences held by the test.
inline Decoded decode(std::vector<Sequence> sequences, int mask = -1)
{
    std::vector<barcode_edge_sequence> items(BARCODE_MAX_SEQUENCES);
    barcode_edges edges{static_cast<int>(sequences.size()), 0, items.data()};
    for (size_t i = 0; i < sequences.size(); ++i) {
        items[i] = {static_cast<int>(sequences[i].positions.size()), sequences[i].kind, sequences[i].positions.data()};
        edges.total += items[i].count + 2;
    }
    Decoded d;
    char *text = nullptr;
    d.result = barcode_decode_edges(&edges, mask, &text, &d.length, &d.symbology);
    if (text)
        d.text.assign(text, size_t(d.length));
    imglib_free(text);
    return d;
}

// The texts the decoder's threads print, in order.
class DebugCapture {
public:
    DebugCapture()
    {
        lines().clear();
        dbg_set_sink(&DebugCapture::sink);
    }
    ~DebugCapture() { dbg_set_sink(nullptr); }
    std::vector<std::string> take()
    {
        std::lock_guard lock(mutex());
        return std::move(lines());
    }
    int count(const std::string &prefix)
    {
        std::lock_guard lock(mutex());
        return static_cast<int>(std::count_if(lines().begin(), lines().end(), [&](const std::string &l) {
            return l.compare(0, prefix.size(), prefix) == 0;
        }));
    }

private:
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<std::string> &lines()
    {
        static std::vector<std::string> l;
        return l;
    }
    static void sink(const char *text)
    {
        std::lock_guard lock(mutex());
        lines().emplace_back(text);
    }
};

// A frame record of the feed: header and data in one block.
using FrameRecord = std::vector<uint8_t>;

inline FrameRecord frameRecord(uint32_t format, uint32_t timestamp, const std::vector<uint8_t> &data)
{
    FrameRecord r(sizeof(barcode_frame) + data.size());
    const barcode_frame head{format, timestamp, static_cast<uint32_t>(data.size())};
    std::memcpy(r.data(), &head, sizeof head);
    if (!data.empty())
        std::memcpy(r.data() + sizeof head, data.data(), data.size());
    return r;
}

// Pixels of a W x H frame, row-major, 1 = ink.
struct Pixels {
    int width = 0, height = 0;
    std::vector<uint8_t> ink;
};

// Run data of the frame, first run ink, as a pen codes it.
inline FrameRecord runsRecord(const Pixels &p, uint32_t timestamp)
{
    const pensim::RunData runs = pensim::encodeRuns(p.ink.data(), p.width, p.height, false, size_t(1) << 20);
    return frameRecord(BARCODE_FEED_RUNS, timestamp, runs.bytes);
}

// The frame packed to bits, row after row, least significant bit first.
inline FrameRecord bitsRecord(const Pixels &p, uint32_t timestamp)
{
    std::vector<uint8_t> bits((p.ink.size() + 7) / 8, 0);
    for (size_t i = 0; i < p.ink.size(); ++i) {
        if (p.ink[i])
            bits[i >> 3] |= uint8_t(1u << (i & 7));
    }
    return frameRecord(BARCODE_FEED_BITS, timestamp, bits);
}

// A symbol printed with px pixels per module, its bars across the page. A
// frame sees the page around the point u along the symbol: its rows run
// along the symbol, so that a bar shows as a band of rows; the frame is
// turned by tilt degrees against the bars.
inline Pixels sampleFrame(const Modules &m, double px, int width, int height, double u, double tiltDeg = 0.0)
{
    Pixels p{width, height, std::vector<uint8_t>(size_t(width) * height, 0)};
    const double t = tiltDeg * M_PI / 180.0;
    const double c = std::cos(t), s = std::sin(t);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double along = u + (y + 0.5 - height / 2.0) * c + (x + 0.5 - width / 2.0) * s;
            const double module = std::floor(along / px);
            if (module >= 0 && module < double(m.size()) && m[size_t(module)])
                p.ink[size_t(y) * width + x] = 1;
        }
    }
    return p;
}

// A sweep over the symbol: frames from where the profile first reaches the
// symbol to where it has left it, steps of step +- jitter pixels.
struct Sweep {
    double px = 3.0;
    int width = 240, height = 176;
    double step = 15.0;
    double jitter = 2.0;
    double tilt = 0.0;
    uint32_t seed = 1;
    uint32_t firstTimestamp = 8333;
    bool backwards = false;
};

inline std::vector<FrameRecord> sweepFrames(const Modules &m, const Sweep &sw)
{
    std::mt19937 rng(sw.seed);
    std::uniform_real_distribution<double> wobble(-sw.jitter, sw.jitter);
    const double reach = std::min(sw.width, sw.height) / 2.0 + 4.0;
    const double begin = -reach, end = double(m.size()) * sw.px + reach;
    std::vector<FrameRecord> frames;
    uint32_t ts = sw.firstTimestamp;
    for (double u = begin; u <= end; u += sw.step + wobble(rng)) {
        const double at = sw.backwards ? end - (u - begin) : u;
        frames.push_back(runsRecord(sampleFrame(m, sw.px, sw.width, sw.height, at, sw.tilt), ts));
        ts += 8333;
    }
    return frames;
}

} // namespace bctest
