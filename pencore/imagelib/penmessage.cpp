#include "penmessage.h"

#include <cstring>

uint16_t read_u16_le(const uint8_t **cursor)
{
    const uint8_t *p = *cursor;
    *cursor = p + 2;
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t read_u32_le(const uint8_t **cursor)
{
    const uint8_t *p = *cursor;
    *cursor = p + 4;
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

DebugValueType debug_text_value_type(int8_t type)
{
    switch (type) {
    case 0:
    case 1:
        return {1, false};
    case 2:
    case 3:
        return {2, false};
    case 4:
    case 5:
        return {4, false};
    case 16:
    case 17:
        return {1, true};
    case 18:
    case 19:
        return {2, true};
    case 20:
    case 21:
        return {4, true};
    default:
        return {1, false};
    }
}

namespace {

// DEBUG_TEXT_MSG_ID: NUL-terminated text, a type byte, the typed value. For an
// array the reader steps over one byte, takes the byte under the cursor as
// the element count n and steps over n elements from there.
bool debug_text_length(const uint8_t *msg, size_t available, size_t *length)
{
    const uint8_t *text = msg + PEN_HEADER_LEN;
    const void *nul = std::memchr(text, 0, available - PEN_HEADER_LEN);
    if (!nul)
        return false;
    size_t pos = static_cast<size_t>(static_cast<const uint8_t *>(nul) - msg) + 1;
    if (pos >= available)
        return false;
    const DebugValueType vt = debug_text_value_type(static_cast<int8_t>(msg[pos]));
    ++pos;
    if (vt.array) {
        ++pos;                // the byte stepped over first
        if (pos >= available) // the count byte must be there to be read
            return false;
        pos += static_cast<size_t>(msg[pos]) * static_cast<size_t>(vt.element_size);
    } else {
        pos += static_cast<size_t>(vt.element_size);
    }
    if (pos > available)
        return false;
    *length = pos;
    return true;
}

} // namespace

bool pen_message_length(const uint8_t *msg, size_t available, size_t *length)
{
    if (!msg || available < PEN_HEADER_LEN)
        return false;
    const uint8_t *cursor = msg + 4;
    const uint16_t id = read_u16_le(&cursor);
    uint64_t need = PEN_HEADER_LEN;
    switch (id) {
    case DEBUG_TEXT_MSG_ID:
        return debug_text_length(msg, available, length);
    case TIME_TRACE_MSG_ID:
        if (available < PEN_TIME_TRACE_HEAD_LEN)
            return false;
        need = PEN_TIME_TRACE_HEAD_LEN + static_cast<uint64_t>(read_u32_le(&cursor));
        break;
    case COORD_MSG_ID:
        need = PEN_COORD_LEN;
        break;
    case FRAME_MSG_ID: {
        if (available < PEN_FRAME_HEAD_LEN)
            return false;
        const uint8_t *len_at = msg + 20;
        need = PEN_FRAME_HEAD_LEN + read_u16_le(&len_at);
        break;
    }
    case BUTTON_MSG_ID:
        need = PEN_BUTTON_LEN;
        break;
    case BATTERY_MSG_ID:
        need = PEN_BATTERY_LEN;
        break;
    default:
        // Scan start, stop and gap have no body; the bodies of 0x5000,
        // BT_INFO and unknown ids are not read and only the header is taken.
        break;
    }
    if (need > available)
        return false;
    *length = static_cast<size_t>(need);
    return true;
}
