// PNG pictures of a simulated scan: the page, single frames, a grey image.
#pragma once

#include "pensim/pensim.h"

#include <string>

namespace pensim {

// Grey pixels, 0 black to 255 white, row-major; false when the file cannot be written.
bool writeGreyPng(const std::string &path, int width, int height, const uint8_t *grey);
// The page as printed (ink black on white paper).
bool writePagePng(const std::string &path, const Page &page);
// A frame as sampled (black ink on white), rows top to bottom.
bool writeFramePng(const std::string &path, const Frame &frame);

} // namespace pensim
