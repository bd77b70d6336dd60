/*
 * Turns the poses of a simulated sweep into encoded camera frames, rendering each frame that was
 * not dropped from the page's ink and encoding it before the next.
 */
#include "pensim/camera.h"

#include "sim/mjpeg.h"
#include "sim/scene.h"

namespace pensim {

std::vector<std::vector<uint8_t>> cameraFrames(const Scan &scan)
{
    if (scan.truth.frameWidth != pal::camera::kWindowWidth || scan.truth.frameHeight != pal::camera::kWindowHeight)
        throw Error("camera frames need a sweep of 240 x 176 frames");
    pal::camera::InkPage page;
    page.width = scan.page.width;
    page.height = scan.page.height;
    page.coverage = scan.page.ink;
    std::vector<std::vector<uint8_t>> frames;
    for (const FrameTruth &f : scan.truth.frames) {
        if (f.fate == Fate::Dropped)
            continue;
        const pal::camera::Pose pose{f.originU, f.originV, f.angleDeg};
        const pal::camera::RgbImage image = pal::camera::RenderCameraFrame(page, pose, {}, f.index);
        // The counter keeps the low 16 bits, so index 65536 becomes 0; a dropped frame leaves a
        // gap in it.
        frames.push_back(pal::camera::EncodeCameraFrame(image, f.index & 0xFFFF));
    }
    return frames;
}

} // namespace pensim
