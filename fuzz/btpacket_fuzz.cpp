// The framing of packets on a Bluetooth pen link, over any byte stream. The
// first byte sets the size of the pieces the stream arrives in (1 to 256
// bytes); the rest is the stream. Every packet delivered must be whole and
// checked, and the packets must not depend on how the stream was cut.
#include "device/bluetoothdevice.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using Packets = std::vector<std::vector<uint8_t>>;

Packets frame(const uint8_t *data, size_t size, size_t piece)
{
    Packets out;
    korvi::BtPacketFramer framer;
    for (size_t at = 0; at < size; at += piece) {
        const size_t n = size - at < piece ? size - at : piece;
        framer.Feed(data + at, n, [&](const uint8_t *record, size_t length) {
            const korvi::BtPacketHeader header = korvi::ParseBtPacketHeader(record);
            if (length > korvi::kBtMaxPayload || header.payloadLength != length ||
                korvi::BtChecksum(record + korvi::kBtHeaderSize, length) != header.checksum)
                __builtin_trap();
            out.emplace_back(record + korvi::kBtHeaderSize, record + korvi::kBtHeaderSize + length);
        });
    }
    if (framer.Delivered() != out.size())
        __builtin_trap();
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t piece = size_t(data[0]) + 1;
    const Packets cut = frame(data + 1, size - 1, piece);
    const Packets whole = frame(data + 1, size - 1, size);
    if (cut != whole)
        __builtin_trap();
    return 0;
}
