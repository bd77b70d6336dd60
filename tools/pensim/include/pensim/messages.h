// Writer of pen messages: the little-endian framing that pens and the camera
// pen driver send, and the 4-bit run-length coding of frame pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pensim {

enum MessageId : uint16_t {
    DebugTextId = 0x0000,
    TimeTraceId = 0x0010,
    CoordId = 0x1000,
    FrameId = 0x2000,
    ScanStartId = 0x2001,
    ScanStopId = 0x2002,
    FrameGapId = 0x2006,
    ButtonId = 0x3000,
    BatteryId = 0x6000,
};

constexpr std::size_t kHeaderBytes = 6;
constexpr std::size_t kFrameHeadBytes = 22;     // header and frame head
constexpr std::size_t kMaxUsbMessage = 1060;    // one driver read of a USB pen
constexpr std::size_t kCameraRunBuffer = 10000; // the camera driver's coding buffer
constexpr uint16_t kCameraProtocol = 0x0103;
constexpr uint16_t kCameraPenVersion = 0x0261;
constexpr uint16_t kCameraFrameFlags = 2; // first run black
constexpr uint32_t kCameraFramePeriodUs = 8333;

struct RunData {
    std::vector<uint8_t> bytes;
    bool truncated = false; // the runs did not fit into maxBytes; the rest reads white
};

// Codes width*height pixels (row-major, 1 = black, 0 = white) as 4-bit runs,
// low nibble first. The current colour starts as firstWhite says with a run
// of 0; a run that reaches 15 while the colour continues is written as 15 and
// a new run begins; a colour change right after a 15 writes 15 then 0. The
// coding stops before a nibble that would not fit into maxBytes.
RunData encodeRuns(const uint8_t *pixels, int width, int height, bool firstWhite, std::size_t maxBytes);

// Appends whole messages to a byte buffer (a recorded scan: messages back to back).
class MessageWriter {
public:
    MessageWriter(uint16_t protocolVersion, uint16_t penVersion) : protocol_(protocolVersion), pen_(penVersion) {}

    void header(uint16_t id);
    void scanStart() { header(ScanStartId); }
    void scanStop() { header(ScanStopId); }
    void frameGap() { header(FrameGapId); }
    void button(uint8_t flags);
    // Frame message: timestamp, four information bytes, geometry, flags, run data.
    void frame(uint32_t timestamp, const uint8_t info[4], uint16_t width, uint16_t height, uint16_t flags,
               const std::vector<uint8_t> &runData);
    // NUL-terminated text, type byte, then a value of 1, 2 or 4 bytes (types 0 to 5).
    void debugText(const std::string &text, int8_t type, uint32_t value);
    void timeTrace(const std::vector<uint32_t> &words);
    void coord(const uint32_t values[6]);
    void battery(uint32_t level, bool charging);

    void u8(uint8_t v) { bytes_.push_back(v); }
    void u16(uint16_t v);
    void u32(uint32_t v);

    std::size_t size() const { return bytes_.size(); }
    const std::vector<uint8_t> &bytes() const { return bytes_; }
    std::vector<uint8_t> take() { return std::move(bytes_); }

private:
    uint16_t protocol_;
    uint16_t pen_;
    std::vector<uint8_t> bytes_;
};

} // namespace pensim
