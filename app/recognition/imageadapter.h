// The grey image as the barcode reader sees it: the adapter owns a copy of
// the bytes and shows them as 8-bit luminances, one byte a pixel, rows of
// width bytes.
#pragma once

#include <ZXing/ImageView.h>

#include <cstdint>
#include <vector>

class ImageAdapter {
public:
    ImageAdapter(const uint8_t *image, int width, int height)
        : pixels_(image, image + static_cast<size_t>(width) * height), width_(width), height_(height)
    {
    }
    ZXing::ImageView view() const { return {pixels_.data(), width_, height_, ZXing::ImageFormat::Lum, width_, 1}; }
    // Paper for ink and ink for paper.
    void invert()
    {
        for (uint8_t &p : pixels_)
            p = uint8_t(255 - p);
    }

private:
    std::vector<uint8_t> pixels_;
    int width_;
    int height_;
};
