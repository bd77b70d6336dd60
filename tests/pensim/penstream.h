// An independent reader of recorded scans for the simulator's tests: walks the
// pen messages by their ids and decodes frame runs nibble by nibble.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace penstream {

inline uint16_t u16(const uint8_t *p)
{
    return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t u32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct Message {
    std::size_t offset = 0, length = 0;
    uint16_t protocol = 0, pen = 0, id = 0;
    const uint8_t *at = nullptr; // first byte of the message
};

struct FrameMsg {
    uint32_t timestamp;
    uint8_t info[4];
    uint16_t width, height, flags, length;
    const uint8_t *runs;
};

// Length of the message at p (avail bytes left), from its id and body; nullopt
// for an unknown id or a message that runs past the end.
inline std::optional<std::size_t> messageLength(const uint8_t *p, std::size_t avail)
{
    if (avail < 6)
        return std::nullopt;
    std::size_t len = 0;
    switch (u16(p + 4)) {
    case 0x2001:
    case 0x2002:
    case 0x2006:
        len = 6;
        break;
    case 0x3000:
        len = 7;
        break;
    case 0x1000:
        len = 30;
        break;
    case 0x6000:
        len = 14;
        break;
    case 0x0010:
        if (avail < 10)
            return std::nullopt;
        len = 10 + u32(p + 6);
        break;
    case 0x2000:
        if (avail < 22)
            return std::nullopt;
        len = 22 + u16(p + 20);
        break;
    case 0x0000: {
        std::size_t i = 6;
        while (i < avail && p[i] != 0)
            ++i;
        if (i + 2 > avail)
            return std::nullopt;
        const int8_t type = int8_t(p[i + 1]);
        const std::size_t value = (type == 2 || type == 3) ? 2 : (type == 4 || type == 5) ? 4 : 1;
        len = i + 2 + value;
        break;
    }
    default:
        return std::nullopt;
    }
    return len <= avail ? std::optional<std::size_t>(len) : std::nullopt;
}

// Every message of the buffer; stops at the first one it cannot read (ok false).
struct Walk {
    std::vector<Message> messages;
    bool ok = true;
};

inline Walk walk(const std::vector<uint8_t> &dat)
{
    Walk w;
    std::size_t off = 0;
    while (off < dat.size()) {
        const auto len = messageLength(dat.data() + off, dat.size() - off);
        if (!len) {
            w.ok = false;
            break;
        }
        Message m;
        m.offset = off;
        m.length = *len;
        m.at = dat.data() + off;
        m.protocol = u16(m.at);
        m.pen = u16(m.at + 2);
        m.id = u16(m.at + 4);
        w.messages.push_back(m);
        off += *len;
    }
    return w;
}

inline FrameMsg frame(const Message &m)
{
    FrameMsg f;
    f.timestamp = u32(m.at + 6);
    for (int i = 0; i < 4; ++i)
        f.info[i] = m.at[10 + i];
    f.width = u16(m.at + 14);
    f.height = u16(m.at + 16);
    f.flags = u16(m.at + 18);
    f.length = u16(m.at + 20);
    f.runs = m.at + 22;
    return f;
}

// Pixels (1 = black) of width * height from 4-bit runs, low nibble first: a
// nibble of 0 to 14 paints that many pixels and flips the colour, 15 paints 15
// and keeps it. Pixels the runs do not reach stay white; runs beyond are ignored.
inline std::vector<uint8_t> decodeRuns(const uint8_t *runs, std::size_t length, int width, int height, bool firstWhite)
{
    const std::size_t count = std::size_t(width) * height;
    std::vector<uint8_t> pixels(count, 0);
    std::size_t pos = 0;
    bool white = firstWhite;
    for (std::size_t i = 0; i < 2 * length; ++i) {
        const int v = (i % 2 == 0) ? (runs[i / 2] & 0x0F) : (runs[i / 2] >> 4);
        for (int k = 0; k < v; ++k, ++pos)
            if (pos < count)
                pixels[pos] = white ? 0 : 1;
        if (v != 15)
            white = !white;
    }
    return pixels;
}

inline std::vector<uint8_t> decodeFrame(const FrameMsg &f)
{
    return decodeRuns(f.runs, f.length, f.width, f.height, (f.flags & 1) != 0);
}

} // namespace penstream
