/*
 * Saves the rendered page and the sampled frames as 8-bit greyscale PNG files through QImage. The
 * page and frame writers first turn ink into darkness in a tightly packed buffer, then pass it to
 * a common writer that reports failure as false.
 */
#include "pensim/images.h"

#include <QImage>
#include <QString>

#include <vector>

namespace pensim {

bool writeGreyPng(const std::string &path, int width, int height, const uint8_t *grey)
{
    QImage image(width, height, QImage::Format_Grayscale8);
    if (image.isNull())
        return false;
    // Copied row by row because QImage pads its rows to multiples of 4 bytes: a row of 10 pixels
    // takes 12 there, but 10 in grey.
    for (int y = 0; y < height; ++y) {
        uchar *row = image.scanLine(y);
        for (int x = 0; x < width; ++x)
            row[x] = grey[std::size_t(y) * width + x];
    }
    return image.save(QString::fromStdString(path), "PNG");
}

bool writePagePng(const std::string &path, const Page &page)
{
    std::vector<uint8_t> grey(page.ink.size());
    for (std::size_t i = 0; i < grey.size(); ++i)
        grey[i] = static_cast<uint8_t>(255 - page.ink[i]);
    return writeGreyPng(path, page.width, page.height, grey.data());
}

bool writeFramePng(const std::string &path, const Frame &frame)
{
    std::vector<uint8_t> grey(frame.pixels.size());
    // Frame pixels are ink or no ink, so a nonzero value of whatever size becomes full black.
    for (std::size_t i = 0; i < grey.size(); ++i)
        grey[i] = frame.pixels[i] ? 0 : 255;
    return writeGreyPng(path, frame.width, frame.height, grey.data());
}

} // namespace pensim
