/*
 * Encodes an image with TurboJPEG and then edits the finished byte stream, segment by segment,
 * into a camera frame. EncodeCameraFrame fixes the order: encode, pad the start of frame to its
 * place, drop Huffman tables if asked, write the counter. Insertions and erasures move offsets, so
 * each edit walks the segments afresh and takes no offset from an earlier step.
 */
#include "sim/mjpeg.h"

#include <turbojpeg.h>

namespace pal::camera {

namespace {

// One marker segment in front of the scan: its offset and total size.
struct Segment {
    size_t offset;
    size_t size;
    uint8_t marker;
};

// The segments from behind the start of image up to and including the start
// of scan; empty when the data is not a JPEG.
std::vector<Segment> segments(const std::vector<uint8_t> &jpeg)
{
    std::vector<Segment> out;
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        return out;
    size_t p = 2;
    while (p + 4 <= jpeg.size() && jpeg[p] == 0xFF) {
        const uint8_t marker = jpeg[p + 1];
        const size_t length = size_t(jpeg[p + 2]) << 8 | jpeg[p + 3];
        // The length field counts its own two bytes but not the marker, so a segment spans 2 +
        // length bytes. A length below 2 or one that runs past the data ends the walk, and the
        // segments found so far are kept.
        if (length < 2 || p + 2 + length > jpeg.size())
            break;
        out.push_back({p, 2 + length, marker});
        if (marker == 0xDA)
            break;
        p += 2 + length;
    }
    return out;
}

} // namespace

std::vector<uint8_t> EncodeJpeg(const RgbImage &image, int quality, bool grey)
{
    // The encoder reads width * height * 3 bytes, so a shorter pixel buffer is turned away here.
    if (image.width <= 0 || image.height <= 0 || image.pixels.size() < size_t(image.width) * image.height * 3)
        return {};
    tjhandle handle = tjInitCompress();
    if (!handle)
        return {};
    std::vector<uint8_t> greyPixels;
    const unsigned char *source = image.pixels.data();
    int format = TJPF_RGB;
    if (grey) {
        greyPixels.resize(size_t(image.width) * image.height);
        for (size_t i = 0; i < greyPixels.size(); ++i)
            greyPixels[i] = image.pixels[i * 3];
        source = greyPixels.data();
        format = TJPF_GRAY;
    }
    // With a null buffer and size 0, TurboJPEG allocates the output itself; it has to be released
    // with tjFree once it is copied.
    unsigned char *out = nullptr;
    unsigned long size = 0;
    std::vector<uint8_t> result;
    if (tjCompress2(handle, source, image.width, 0, image.height, format, &out, &size, grey ? TJSAMP_GRAY : TJSAMP_422,
                    quality, TJFLAG_ACCURATEDCT) == 0)
        result.assign(out, out + size);
    tjFree(out);
    tjDestroy(handle);
    return result;
}

long FindStartOfFrame(const std::vector<uint8_t> &jpeg)
{
    for (const Segment &s : segments(jpeg))
        if (s.marker == 0xC0)
            return long(s.offset);
    return -1;
}

bool PadStartOfFrameTo(std::vector<uint8_t> &jpeg, size_t offset)
{
    const auto list = segments(jpeg);
    const long sof = FindStartOfFrame(jpeg);
    if (list.empty() || sof < 0)
        return false;
    // Behind an application segment that opens the file (JFIF), else behind
    // the start of image.
    size_t at = 2;
    if (list.front().marker >= 0xE0 && list.front().marker <= 0xEF && list.front().offset < size_t(sof))
        at = list.front().offset + list.front().size;
    // The inserted segment needs 4 bytes for marker and length, and its 16-bit length field limits
    // it to 2 + 65535 bytes. A start of frame already at offset also gives false.
    if (offset < size_t(sof) + 4 || offset - size_t(sof) > 65537)
        return false;
    const size_t pad = offset - size_t(sof);
    std::vector<uint8_t> comment(pad, 0x20);
    comment[0] = 0xFF;
    comment[1] = 0xFE;
    // For a start of frame at 158 and a target of 590, pad is 432 and the length field 430,
    // written as 01 AE.
    comment[2] = uint8_t((pad - 2) >> 8);
    comment[3] = uint8_t(pad - 2);
    jpeg.insert(jpeg.begin() + long(at), comment.begin(), comment.end());
    return true;
}

void StripHuffmanTables(std::vector<uint8_t> &jpeg)
{
    const auto list = segments(jpeg);
    // Back to front, so that the offsets of the segments still to be visited stay valid.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if (it->marker == 0xC4)
            jpeg.erase(jpeg.begin() + long(it->offset), jpeg.begin() + long(it->offset + it->size));
}

bool WriteFrameCounter(std::vector<uint8_t> &jpeg, int counter)
{
    const long sof = FindStartOfFrame(jpeg);
    if (sof < 0 || size_t(sof) + 9 > jpeg.size())
        return false;
    // The height follows the marker (2 bytes), the length (2) and the precision (1), high byte
    // first: 300 is written as 01 2C.
    jpeg[size_t(sof) + 5] = uint8_t(counter >> 8);
    jpeg[size_t(sof) + 6] = uint8_t(counter);
    return true;
}

std::vector<uint8_t> EncodeCameraFrame(const RgbImage &image, int counter, JpegForm form, int quality)
{
    std::vector<uint8_t> jpeg = EncodeJpeg(image, quality, form == JpegForm::CameraGrey);
    if (jpeg.empty() || form == JpegForm::Plain)
        return jpeg;
    if (!PadStartOfFrameTo(jpeg, kCameraStartOfFrameOffset))
        return {};
    if (form == JpegForm::CameraNoHuffman)
        StripHuffmanTables(jpeg);
    WriteFrameCounter(jpeg, counter & 0xFFFF);
    return jpeg;
}

} // namespace pal::camera
