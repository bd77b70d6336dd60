// The scan stream's pieces: pen messages (protocol 0x0103, pen version
// 0x0261, little endian) and the 4-bit run-length coding of a frame.
#pragma once

#include "bwconvert.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace nesto {

inline constexpr uint16_t kProtocolVersion = 0x0103;
inline constexpr uint16_t kPenVersion = 0x0261;
inline constexpr uint16_t kFrameMessageId = 0x2000;
inline constexpr uint16_t kFrameFlags = 2; // the first run is black
inline constexpr uint32_t kFramePeriodMicros = 8333;
inline constexpr size_t kRunBufferBytes = 10000;
inline constexpr size_t kFrameHeadBytes = 22;

// Button pressed, scan start, frame gap.
inline constexpr std::array<uint8_t, 19> kStreamHeader{0x03, 0x01, 0x61, 0x02, 0x00, 0x30, 0x01, 0x03, 0x01, 0x61,
                                                       0x02, 0x01, 0x20, 0x03, 0x01, 0x61, 0x02, 0x06, 0x20};
// Frame gap, button released, scan stop.
inline constexpr std::array<uint8_t, 19> kStreamTrailer{0x03, 0x01, 0x61, 0x02, 0x06, 0x20, 0x03, 0x01, 0x61, 0x02,
                                                        0x00, 0x30, 0x00, 0x03, 0x01, 0x61, 0x02, 0x02, 0x20};
// A frame without contrast.
inline constexpr std::array<uint8_t, 6> kFrameGap{0x03, 0x01, 0x61, 0x02, 0x06, 0x20};

// Run data of width x height pixels of the bits (rows of rowBytes bytes):
// runs from black, a run that reaches 15 while the colour goes on is written
// as 15 and continued, a change of colour right after a 15 writes a 0. The
// coding stops at the buffer's end (truncated is then set): the pixels not
// reached read white.
std::vector<uint8_t> EncodeRuns(const uint8_t *bits, int width, int height, int rowBytes,
                                size_t maxBytes = kRunBufferBytes, bool *truncated = nullptr);

// The frame message for the bits, or the frame gap when there are none.
std::vector<uint8_t> EncodeFrameRle(const std::optional<Bits> &bits, int width, int height, int rowBytes,
                                    int frameIndex, bool *truncated = nullptr);

} // namespace nesto
