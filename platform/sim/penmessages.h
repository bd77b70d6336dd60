// Pen messages as the simulated pen sends them: building them, and splitting
// a recorded scan (messages back to back) into single messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace pal::sim {

enum : uint16_t {
    kMsgDebugText = 0x0000,
    kMsgTimeTrace = 0x0010,
    kMsgCoord = 0x1000,
    kMsgFrame = 0x2000,
    kMsgScanStart = 0x2001,
    kMsgScanStop = 0x2002,
    kMsgFrameGap = 0x2006,
    kMsgButton = 0x3000,
    kMsgBattery = 0x6000,
    kMsgBtInfo = 0x7001,
};

inline constexpr size_t kMaxUsbMessage = 1060;
inline constexpr uint16_t kProtocolVersion = 0x0103;

uint16_t ReadU16(std::span<const uint8_t> data, size_t offset);
uint32_t ReadU32(std::span<const uint8_t> data, size_t offset);
void AppendU16(std::vector<uint8_t> &out, uint16_t value);
void AppendU32(std::vector<uint8_t> &out, uint32_t value);

// Header (protocol version, pen version, id) and body.
std::vector<uint8_t> MakePenMessage(uint16_t id, std::span<const uint8_t> body, uint16_t penVersion,
                                    uint16_t protocolVersion = kProtocolVersion);

// The length of the message at the start of data as its id and its own
// fields say; 0 when the id's length is not known or the message does not fit
// in data.
size_t PenMessageLength(std::span<const uint8_t> data);

// The messages of a recorded scan, in order; nullopt when the block does not
// consist of whole messages of known ids.
std::optional<std::vector<std::vector<uint8_t>>> SplitRecordedScan(std::span<const uint8_t> block);

} // namespace pal::sim
