// Motion-JPEG frames as the camera pen sends them.
//
// The pen's firmware puts a running frame counter into the height field of
// each frame's start-of-frame header, which sits at byte 590 of every frame
// (the encoder's comment segment pads the header to there). Frames usually
// come without Huffman tables: the decoder uses the standard ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pal::camera {

// 24-bit pixels, 3 bytes each, rows from the top.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
    RgbImage() = default;
    RgbImage(int w, int h, uint8_t fill = 0) : width(w), height(h), pixels(size_t(w) * h * 3, fill) {}
    uint8_t *at(int x, int y) { return pixels.data() + (size_t(y) * width + x) * 3; }
    const uint8_t *at(int x, int y) const { return pixels.data() + (size_t(y) * width + x) * 3; }
};

inline constexpr size_t kCameraStartOfFrameOffset = 590;

enum class JpegForm {
    Camera,          // start of frame at 590, counter in the height field, Huffman tables kept
    CameraNoHuffman, // the same without the Huffman table segments
    CameraGrey,      // a one-component frame, otherwise as Camera
    Plain,           // as the encoder writes it: true height, start of frame elsewhere
};

// A baseline JPEG of the image (4:2:2 colour, or greyscale from the first
// byte of each pixel); empty when the encoder fails.
std::vector<uint8_t> EncodeJpeg(const RgbImage &image, int quality, bool grey);
// The camera's frame of the image with the counter (0 to 65535).
std::vector<uint8_t> EncodeCameraFrame(const RgbImage &image, int counter, JpegForm form = JpegForm::Camera,
                                       int quality = 85);

// Offset of the baseline start-of-frame marker (FF C0), or -1.
long FindStartOfFrame(const std::vector<uint8_t> &jpeg);
// Inserts a comment segment behind the first segment after the start of image,
// so that the start of frame moves to offset; false when it cannot.
bool PadStartOfFrameTo(std::vector<uint8_t> &jpeg, size_t offset);
// Drops every Huffman table segment in front of the scan.
void StripHuffmanTables(std::vector<uint8_t> &jpeg);
// Writes the counter into the start of frame's height field; false without one.
bool WriteFrameCounter(std::vector<uint8_t> &jpeg, int counter);

} // namespace pal::camera
