// The units of a video-class camera read from arbitrary USB descriptors:
// nothing is read beyond the bytes given, and every unit found stands in a
// descriptor of its own inside them.
#include "camera/uvcdescriptors.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto units = pal::camera::ParseVideoControlUnits({data, size});
    // A terminal or unit takes at least four bytes of its own.
    if (units.size() > size / 4)
        std::abort();
    for (const pal::camera::UvcUnit &unit : units)
        if (unit.interfaceNumber < 0 || unit.interfaceNumber > 255)
            std::abort();
    return 0;
}
