/*
 * Turns a black-and-white frame into one message of the scan stream. EncodeFrameRle lets
 * EncodeRuns walk the pixels row by row, and each finished run goes to a NibbleWriter that packs
 * two runs into a byte. The message head is filled in afterwards, because it carries the size of
 * the run data. Runs cross row ends, so a reader needs the width to find the rows again.
 */
#include "runlength.h"

namespace nesto {

namespace {

class NibbleWriter {
public:
    NibbleWriter(std::vector<uint8_t> &out, size_t maxBytes) : out_(out), max_(maxBytes) {}
    // False when the buffer is full.
    bool put(int run)
    {
        // The first run of a pair takes the low half of its byte: runs 3 and 5 give 0x53. The high
        // half needs no new byte, so only a low half can meet the limit.
        if (high_) {
            out_.back() |= uint8_t(run << 4);
            high_ = false;
            return true;
        }
        if (out_.size() >= max_)
            return false;
        out_.push_back(uint8_t(run));
        high_ = true;
        return true;
    }

private:
    std::vector<uint8_t> &out_;
    const size_t max_;
    bool high_ = false;
};

void put16(std::vector<uint8_t> &v, size_t at, uint32_t value)
{
    v[at] = uint8_t(value);
    v[at + 1] = uint8_t(value >> 8);
}

} // namespace

std::vector<uint8_t> EncodeRuns(const uint8_t *bits, int width, int height, int rowBytes, size_t maxBytes,
                                bool *truncated)
{
    std::vector<uint8_t> out;
    NibbleWriter writer(out, maxBytes);
    bool cut = false;
    bool white = false; // the current colour: runs start black
    int run = 0;
    for (int y = 0; y < height && !cut; ++y) {
        const uint8_t *row = bits + size_t(y) * size_t(rowBytes);
        for (int x = 0; x < width; ++x) {
            const bool pixelWhite = (row[x / 8] >> (7 - x % 8)) & 1;
            if (pixelWhite == white && run < 15) {
                ++run;
                continue;
            }
            // 15 black pixels and then a white one write 15 and 0, so the next run counts as
            // white; 20 black ones write 15 and 5.
            if (!writer.put(run) || (run == 15 && pixelWhite != white && !writer.put(0))) {
                cut = true;
                break;
            }
            white = pixelWhite;
            run = 1;
        }
    }
    // The last run is still open here; an image without pixels gives a single 0.
    if (!cut && !writer.put(run))
        cut = true;
    if (truncated)
        *truncated = cut;
    return out;
}

std::vector<uint8_t> EncodeFrameRle(const std::optional<Bits> &bits, int width, int height, int rowBytes,
                                    int frameIndex, bool *truncated)
{
    if (truncated)
        *truncated = false;
    if (!bits)
        return std::vector<uint8_t>(kFrameGap.begin(), kFrameGap.end());
    const std::vector<uint8_t> runs = EncodeRuns(bits->data(), width, height, rowBytes, kRunBufferBytes, truncated);
    std::vector<uint8_t> piece(kFrameHeadBytes, 0);
    put16(piece, 0, kProtocolVersion);
    put16(piece, 2, kPenVersion);
    put16(piece, 4, kFrameMessageId);
    // Counted from 1: frame 0 is stamped 8333, frame 2 24999.
    const uint32_t timestamp = uint32_t(frameIndex + 1) * kFramePeriodMicros;
    piece[6] = uint8_t(timestamp);
    piece[7] = uint8_t(timestamp >> 8);
    piece[8] = uint8_t(timestamp >> 16);
    piece[9] = uint8_t(timestamp >> 24);
    put16(piece, 14, uint32_t(width));
    put16(piece, 16, uint32_t(height));
    put16(piece, 18, kFrameFlags);
    put16(piece, 20, uint32_t(runs.size()));
    piece.insert(piece.end(), runs.begin(), runs.end());
    return piece;
}

} // namespace nesto
