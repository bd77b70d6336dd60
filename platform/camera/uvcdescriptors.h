// The units of a USB video-class device, read from its raw USB descriptors
// (the sysfs "descriptors" file: the device descriptor followed by the
// descriptors of its configurations).
//
// Every terminal and unit of each VideoControl interface is listed in
// descriptor order with its id; an extension unit also with its GUID (the
// GUID comes in USB byte order: the first three fields little endian).
// The descriptors are outside input: a truncated or malformed descriptor ends
// the walk, and nothing is read beyond the bytes given.
#pragma once

#include "pal/guid.h"

#include <cstdint>
#include <span>
#include <vector>

namespace pal::camera {

struct UvcUnit {
    enum class Kind { InputTerminal, CameraTerminal, OutputTerminal, Selector, Processing, Extension, Encoding };
    Kind kind = Kind::InputTerminal;
    uint8_t id = 0;
    int interfaceNumber = -1; // of the VideoControl interface that holds it
    Guid guid;                // extension units only
};

std::vector<UvcUnit> ParseVideoControlUnits(std::span<const uint8_t> descriptors);

} // namespace pal::camera
