/*
 * Builds USB interface paths and hands out process-wide instance numbers, starting at 1, to tell
 * devices apart.
 */
#include "sim/ids.h"

#include <atomic>
#include <cstdio>

namespace pal::sim {

std::string UsbInterfacePath(uint16_t vendorId, uint16_t productId, uint32_t instance, const Guid &interfaceClass)
{
    char text[96];
    // Ids are padded to four lowercase hex digits: 0x104 becomes 0104.
    std::snprintf(text, sizeof text, "\\\\?\\usb#vid_%04x&pid_%04x#6&2f4a1c&0&%u#", vendorId, productId, instance);
    return text + interfaceClass.toString();
}

uint32_t NextUsbInstance()
{
    static std::atomic<uint32_t> next{1};
    return next++;
}

} // namespace pal::sim
