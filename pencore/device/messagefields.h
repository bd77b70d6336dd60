// Little-endian fields of a pen message, read at their offset from its start.
#pragma once

#include "penmessage.h"

#include <cstddef>
#include <cstdint>

namespace korvi {

inline uint16_t U16At(const uint8_t *message, size_t offset)
{
    const uint8_t *cursor = message + offset;
    return read_u16_le(&cursor);
}

inline uint32_t U32At(const uint8_t *message, size_t offset)
{
    const uint8_t *cursor = message + offset;
    return read_u32_le(&cursor);
}

// A 48-bit Bluetooth address.
inline uint64_t U48At(const uint8_t *message, size_t offset)
{
    uint64_t value = 0;
    for (int i = 5; i >= 0; --i)
        value = (value << 8) | message[offset + size_t(i)];
    return value;
}

} // namespace korvi
