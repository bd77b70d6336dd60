/*
 * Builds pen messages and finds where they end. Numbers are little-endian, and a six-byte header
 * carries the id at offset 4. PenMessageLength takes the length from the id or from a field inside
 * the message, and SplitRecordedScan applies it repeatedly to walk a block.
 */
#include "sim/penmessages.h"

namespace pal::sim {

// Does no bounds check: the caller makes sure that offset + 2 bytes exist, as PenMessageLength
// does before each call.
uint16_t ReadU16(std::span<const uint8_t> data, size_t offset)
{
    return uint16_t(data[offset] | (data[offset + 1] << 8));
}

uint32_t ReadU32(std::span<const uint8_t> data, size_t offset)
{
    // Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more would not
    // fit when shifted by 24.
    return uint32_t(data[offset]) | uint32_t(data[offset + 1]) << 8 | uint32_t(data[offset + 2]) << 16 |
           uint32_t(data[offset + 3]) << 24;
}

void AppendU16(std::vector<uint8_t> &out, uint16_t value)
{
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}

void AppendU32(std::vector<uint8_t> &out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

std::vector<uint8_t> MakePenMessage(uint16_t id, std::span<const uint8_t> body, uint16_t penVersion,
                                    uint16_t protocolVersion)
{
    std::vector<uint8_t> m;
    m.reserve(6 + body.size());
    AppendU16(m, protocolVersion);
    AppendU16(m, penVersion);
    AppendU16(m, id);
    m.insert(m.end(), body.begin(), body.end());
    return m;
}

namespace {

// Debug text: the NUL-terminated text, a type byte and a value whose size the
// type gives; an array type steps one byte, reads the count under the cursor
// there and steps that many elements from the same place.
size_t debugTextLength(std::span<const uint8_t> d)
{
    size_t p = 6;
    while (p < d.size() && d[p] != 0)
        ++p;
    if (p >= d.size())
        return 0;
    ++p; // the NUL
    if (p >= d.size())
        return 0;
    const int8_t type = int8_t(d[p++]);
    size_t element = 0;
    switch (type) {
    case 0:
    case 1:
        return p + 1;
    case 2:
    case 3:
        return p + 2;
    case 4:
    case 5:
        return p + 4;
    case 16:
    case 17:
        element = 1;
        break;
    case 18:
    case 19:
        element = 2;
        break;
    case 20:
    case 21:
        element = 4;
        break;
    default:
        return p + 1;
    }
    // With the text "ab" the NUL is at 8 and the type at 9, so the count is read at 11. Type 18
    // with a count of 3 then gives 11 + 3 * 2 = 17.
    ++p;
    if (p >= d.size())
        return 0;
    return p + size_t(d[p]) * element;
}

} // namespace

size_t PenMessageLength(std::span<const uint8_t> d)
{
    if (d.size() < 6)
        return 0;
    size_t n = 0;
    switch (ReadU16(d, 4)) {
    case kMsgDebugText:
        n = debugTextLength(d);
        break;
    case kMsgTimeTrace:
        n = d.size() >= 10 ? 10 + size_t(ReadU32(d, 6)) : 0;
        break;
    case kMsgCoord:
        n = 30;
        break;
    case kMsgFrame:
        // 22 fixed bytes, then as many as the field at 20 says: a value of 100 makes 122. The size
        // check comes first because the field itself must be there to be read.
        n = d.size() >= 22 ? 22 + size_t(ReadU16(d, 20)) : 0;
        break;
    case kMsgScanStart:
    case kMsgScanStop:
    case kMsgFrameGap:
        n = 6;
        break;
    case kMsgButton:
        n = 7;
        break;
    case kMsgBattery:
        n = 14;
        break;
    case kMsgBtInfo:
        n = 24;
        break;
    default:
        return 0;
    }
    return n <= d.size() ? n : 0;
}

std::optional<std::vector<std::vector<uint8_t>>> SplitRecordedScan(std::span<const uint8_t> block)
{
    std::vector<std::vector<uint8_t>> out;
    size_t at = 0;
    while (at < block.size()) {
        const size_t n = PenMessageLength(block.subspan(at));
        // A zero length would leave the loop standing still, so one bad message rejects the whole
        // block. An empty block gives an empty list, not nullopt.
        if (n == 0)
            return std::nullopt;
        out.emplace_back(block.begin() + long(at), block.begin() + long(at + n));
        at += n;
    }
    return out;
}

} // namespace pal::sim
