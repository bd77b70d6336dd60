/*
 * Packs black-and-white pixels into run lengths of four bits and builds binary messages in one
 * growing buffer. Each message method first writes the same three 16-bit header words, then its
 * own fields, with multi-byte numbers low byte first. Nothing here clears the buffer, so
 * successive messages follow one another in call order. The frame message takes run bytes already
 * packed and puts their count in front of them.
 */
#include "pensim/messages.h"

namespace pensim {

namespace {

// Packs nibbles low nibble first and refuses a nibble that would need a byte
// beyond the limit.
class NibbleSink {
public:
    // Values must be at most 15, since put does not mask them. Once a put is refused nothing is
    // stored, and the bytes before it stay available.
    explicit NibbleSink(std::size_t maxBytes) : max_(maxBytes) {}
    bool put(uint8_t v)
    {
        if (high_) {
            out_.back() = static_cast<uint8_t>(out_.back() | (v << 4));
        } else {
            if (out_.size() >= max_)
                return false;
            out_.push_back(v);
        }
        high_ = !high_;
        return true;
    }
    std::vector<uint8_t> take() { return std::move(out_); }

private:
    std::size_t max_;
    std::vector<uint8_t> out_;
    bool high_ = false;
};

} // namespace

// Colours alternate from firstWhite, so a first pixel of the other colour yields a leading run of
// 0. A 15 means the same colour goes on: 20 white then 3 black give 15, 5, 3, packed as 0x5F 0x03.
RunData encodeRuns(const uint8_t *pixels, int width, int height, bool firstWhite, std::size_t maxBytes)
{
    NibbleSink sink(maxBytes);
    RunData result;
    const long count = static_cast<long>(width) * height;
    bool colourWhite = firstWhite;
    int run = 0;
    bool ok = true;
    for (long i = 0; i < count && ok; ++i) {
        const bool white = pixels[i] == 0;
        if (white == colourWhite && run < 15) {
            ++run;
            continue;
        }
        ok = sink.put(static_cast<uint8_t>(run));
        // A run of exactly 15 needs a 0 after it, or the next run would count as the same colour.
        if (ok && run == 15 && white != colourWhite)
            ok = sink.put(0);
        colourWhite = white;
        run = 1;
    }
    if (ok && count > 0)
        ok = sink.put(static_cast<uint8_t>(run));
    result.truncated = !ok;
    result.bytes = sink.take();
    return result;
}

void MessageWriter::u16(uint16_t v)
{
    bytes_.push_back(static_cast<uint8_t>(v & 0xFF));
    bytes_.push_back(static_cast<uint8_t>(v >> 8));
}

void MessageWriter::u32(uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes_.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
}

void MessageWriter::header(uint16_t id)
{
    u16(protocol_);
    u16(pen_);
    u16(id);
}

void MessageWriter::button(uint8_t flags)
{
    header(ButtonId);
    u8(flags);
}

void MessageWriter::frame(uint32_t timestamp, const uint8_t info[4], uint16_t width, uint16_t height, uint16_t flags,
                          const std::vector<uint8_t> &runData)
{
    header(FrameId);
    u32(timestamp);
    for (int i = 0; i < 4; ++i)
        u8(info[i]);
    u16(width);
    u16(height);
    u16(flags);
    u16(static_cast<uint16_t>(runData.size()));
    bytes_.insert(bytes_.end(), runData.begin(), runData.end());
}

// The text ends at a zero byte, and type decides whether value takes one, two or four bytes.
void MessageWriter::debugText(const std::string &text, int8_t type, uint32_t value)
{
    header(DebugTextId);
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    u8(0);
    u8(static_cast<uint8_t>(type));
    if (type == 2 || type == 3)
        u16(static_cast<uint16_t>(value));
    else if (type == 4 || type == 5)
        u32(value);
    else
        u8(static_cast<uint8_t>(value));
}

void MessageWriter::timeTrace(const std::vector<uint32_t> &words)
{
    header(TimeTraceId);
    // The length counts bytes, not words: 3 words give 12.
    u32(static_cast<uint32_t>(words.size() * 4));
    for (uint32_t w : words)
        u32(w);
}

void MessageWriter::coord(const uint32_t values[6])
{
    header(CoordId);
    for (int i = 0; i < 6; ++i)
        u32(values[i]);
}

void MessageWriter::battery(uint32_t level, bool charging)
{
    header(BatteryId);
    u32(level);
    u32(charging ? 1 : 0);
}

} // namespace pensim
