// The baseline JPEG decoder: a frame from memory to 24-bit RGB. Frames
// without Huffman tables decode with the standard tables; a greyscale frame
// gives three equal bytes a pixel.
#pragma once

#include "bwconvert.h"

#include <cstddef>
#include <cstdint>

namespace nesto {

class JpegDecoder {
public:
    JpegDecoder() = default;
    ~JpegDecoder();
    JpegDecoder(const JpegDecoder &) = delete;
    JpegDecoder &operator=(const JpegDecoder &) = delete;

    // False, with out left empty, when the data is not a decodable frame. A
    // frame decoded whole with a warning (stray bytes between its segments,
    // a damaged block) is taken; one whose data ends early is not.
    bool decode(const uint8_t *data, size_t size, ColourImage *out);

private:
    void *handle_ = nullptr;
};

} // namespace nesto
