// The device-bus capture backend: the capture devices plugged into the
// device bus (the simulated camera pens), listed by their video-input
// interfaces in plug order (the device set can fail as a test sets up);
// arrival and removal are the bus's own notices. The backend is a shared
// object that lives as long as the process; UseBackend makes it the active
// one.
#pragma once

#include "camera/capture.h"

#include <memory>

namespace pal::camera {

std::shared_ptr<CaptureBackend> DeviceBusBackend();

} // namespace pal::camera
