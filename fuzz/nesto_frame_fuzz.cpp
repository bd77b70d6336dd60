// The camera pen driver over arbitrary camera samples: the frame counter is
// read and patched, the sample decoded, the frame converted in each of the
// three windows and the frame-callback conversion, and coded as a frame
// message whose run data must stay inside its buffer and decode to the frame.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "bwconvert.h"
#include "jpegdecoder.h"
#include "runlength.h"

namespace {

// One static instance serves all inputs, so the kept dark decision, the frame counts and the last
// fitted surface carry over from one input to the next, and a result can depend on the inputs
// before it.
struct Windows {
    std::unique_ptr<nesto::BWSettings> settings[3];
    std::unique_ptr<nesto::BWWork> work[3];
    nesto::RawConversion raw;
    nesto::JpegDecoder decoder;
    Windows()
    {
        for (int t = 0; t < 3; ++t) {
            settings[t] = nesto::CreateBWSettingsForType(t);
            work[t] = nesto::CreateBWWorkBuffers(*settings[t]);
        }
    }
};

// The pixels the run data gives, 1 = black.
std::vector<uint8_t> decode_runs(const uint8_t *runs, size_t length, int width, int height)
{
    std::vector<uint8_t> pixels(size_t(width) * size_t(height), 0);
    size_t at = 0;
    bool white = false;
    // Each byte holds two run lengths, low nibble first, and the first run is black. A nibble of
    // 15 leaves the colour as it is, so longer runs are chained: 0x3F gives 15 and then 3, one run
    // of 18 pixels, before the colour changes.
    for (size_t i = 0; i < length * 2; ++i) {
        const int v = (runs[i / 2] >> (4 * (i % 2))) & 0x0F;
        for (int k = 0; k < v && at < pixels.size(); ++k)
            pixels[at++] = white ? 0 : 1;
        if (v < 15)
            white = !white;
    }
    return pixels;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Windows windows;
    std::vector<uint8_t> sample(data, data + size);
    // Must come before decoding, since it puts the frame size back into the header. It writes to
    // the sample, hence the copy of the const input.
    const int counter = nesto::ReadAndPatchFrameCounter(sample.data(), sample.size());
    if (counter < -1 || counter > 0xFFFF)
        __builtin_trap();
    nesto::ColourImage image;
    if (!windows.decoder.decode(sample.data(), sample.size(), &image))
        return 0;
    if (image.pixels.size() != size_t(image.width) * size_t(image.height) * 3)
        __builtin_trap();
    for (int t = 0; t < 3; ++t) {
        nesto::BWSettings &s = *windows.settings[t];
        std::optional<nesto::Bits> bits;
        const int code = nesto::ConvertJpegFrameToBW(&image, &s, windows.work[t].get(), &bits);
        const bool camera = image.width == 320 && image.height == 240;
        // A frame without contrast still answers 0 and leaves bits empty, so the code depends on
        // the image size alone.
        if (code != (camera ? 0 : -99))
            __builtin_trap();
        if (bits && bits->size() != size_t(s.outputBytes))
            __builtin_trap();
        bool truncated = false;
        const std::vector<uint8_t> piece =
            nesto::EncodeFrameRle(bits, s.outputWidth, s.outputHeight, s.outputRowBytes, counter, &truncated);
        if (!bits) {
            if (piece.size() != 6)
                __builtin_trap();
            continue;
        }
        const size_t runs = piece[20] | piece[21] << 8;
        if (runs == 0 || runs > nesto::kRunBufferBytes || piece.size() != 22 + runs)
            __builtin_trap();
        // Only run data that was not cut short is expected to give back each pixel of the frame.
        if (!truncated) {
            const std::vector<uint8_t> pixels = decode_runs(piece.data() + 22, runs, s.outputWidth, s.outputHeight);
            for (int y = 0; y < s.outputHeight; ++y)
                for (int x = 0; x < s.outputWidth; ++x) {
                    const bool black =
                        !((*bits)[size_t(y) * size_t(s.outputRowBytes) + size_t(x / 8)] >> (7 - x % 8) & 1);
                    if (black != (pixels[size_t(y) * size_t(s.outputWidth) + size_t(x)] != 0))
                        __builtin_trap();
                }
        }
    }
    nesto::RawConversionResult raw;
    // An odd counter, or the -1 of a missing one, gives frame index 1; an even one gives 0, which
    // restarts the per-scan count.
    if (windows.raw.convert(image.pixels.data(), image.pixels.size(), counter & 1 ? 1 : 0, &raw) == 0 && raw.bits &&
        raw.bits->size() != 30u * 176u)
        __builtin_trap();
    return 0;
}
