#include "jpegdecoder.h"

#include <turbojpeg.h>

#include <cstring>

namespace nesto {

namespace {
// Larger frames than a camera could send are refused before any allocation.
constexpr int kMaxDimension = 4096;
// A header or frame read that ended with a warning only has read it whole
// (stray bytes between segments, say), unless the warning says that image
// data ran out and was filled in.
bool decodedDespiteWarning(void *handle)
{
    if (tjGetErrorCode(handle) != TJERR_WARNING)
        return false;
    const char *text = tjGetErrorStr2(handle);
    return !text || !strcasestr(text, "premature end");
}
} // namespace

JpegDecoder::~JpegDecoder()
{
    if (handle_)
        tjDestroy(handle_);
}

bool JpegDecoder::decode(const uint8_t *data, size_t size, ColourImage *out)
{
    *out = ColourImage{};
    if (!data || size == 0 || size > 0x7FFFFFFF)
        return false;
    if (!handle_ && !(handle_ = tjInitDecompress()))
        return false;
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    bool ok = (tjDecompressHeader3(handle_, data, static_cast<unsigned long>(size), &width, &height, &subsampling,
                                   &colourspace) == 0 ||
               decodedDespiteWarning(handle_)) &&
              width > 0 && height > 0 && width <= kMaxDimension && height <= kMaxDimension;
    if (ok) {
        out->pixels.resize(size_t(width) * size_t(height) * 3);
        ok = tjDecompress2(handle_, data, static_cast<unsigned long>(size), out->pixels.data(), width, 0, height,
                           TJPF_RGB, TJFLAG_ACCURATEDCT) == 0 ||
             decodedDespiteWarning(handle_);
    }
    if (!ok) {
        // A handle that failed on a header may fail the next good frame: start afresh.
        tjDestroy(handle_);
        handle_ = nullptr;
        *out = ColourImage{};
        return false;
    }
    out->width = width;
    out->height = height;
    return true;
}

} // namespace nesto
