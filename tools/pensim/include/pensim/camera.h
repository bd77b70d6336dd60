// The camera pen's own view of a simulated sweep: the motion-JPEG frames the
// simulated camera pen would send while the pen follows the sweep's poses
// over the printed page (platform/camera renders and encodes them).
#pragma once

#include "pensim/pensim.h"

#include <cstdint>
#include <vector>

namespace pensim {

// One camera frame per frame of the sweep that reaches the driver (a frame
// the camera loses is left out), in order; the frame counter is the frame's
// index. The scan's style must be a camera style of 240 x 176 frames.
std::vector<std::vector<uint8_t>> cameraFrames(const Scan &scan);

} // namespace pensim
