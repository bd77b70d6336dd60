// Pen messages: the little-endian header, the message ids, the frame body and
// the lengths the scan image library consumes for each message.
#pragma once

#include <cstddef>
#include <cstdint>

// Protocol versions the scan image library accepts (inclusive).
constexpr uint16_t PEN_PROTOCOL_MIN = 0x0100;
constexpr uint16_t PEN_PROTOCOL_MAX = 0x0103;

constexpr size_t PEN_HEADER_LEN = 6;
constexpr size_t PEN_FRAME_HEAD_LEN = 22; // header + 16-byte frame head
constexpr size_t PEN_COORD_LEN = 30;      // header + six u32
constexpr size_t PEN_BUTTON_LEN = 7;      // header + flags byte
constexpr size_t PEN_BATTERY_LEN = 14;    // header + level u32 + charging u32
constexpr size_t PEN_TIME_TRACE_HEAD_LEN = 10;

// The largest message of a USB pen (one driver read).
constexpr size_t MAX_USB_MSG_LEN = 1060;
// Run data the camera pen driver codes at most per frame.
constexpr size_t MAX_CAMERA_RUN_DATA = 10000;
// Run data the scan image library decodes at most; later bytes are skipped.
constexpr size_t MAX_DECODED_RUN_DATA = 5000;

enum PenMessageId : uint16_t {
    DEBUG_TEXT_MSG_ID = 0x0000,
    TIME_TRACE_MSG_ID = 0x0010,
    COORD_MSG_ID = 0x1000,
    FRAME_MSG_ID = 0x2000,
    SCAN_START_MSG_ID = 0x2001,
    SCAN_STOP_MSG_ID = 0x2002,
    FRAME_GAP_MSG_ID = 0x2006,
    BUTTON_MSG_ID = 0x3000,
    UNNAMED_5000_MSG_ID = 0x5000,
    BATTERY_MSG_ID = 0x6000,
    BT_INFO_MSG_ID = 0x7001,
};

// Button flag bits of BUTTON_MSG_ID (set while pressed).
constexpr uint8_t PEN_BUTTON_SCAN = 0x01;
constexpr uint8_t PEN_BUTTON_FUNCTION = 0x02;

// Cursor readers: assemble the value least significant byte first and advance
// the cursor by 2 or 4 bytes.
uint16_t read_u16_le(const uint8_t **cursor);
uint32_t read_u32_le(const uint8_t **cursor);

// Size in bytes of the typed value of a DEBUG_TEXT_MSG_ID for its type byte,
// and whether the type is an array (a count byte, then elements of that size).
struct DebugValueType {
    int element_size;
    bool array;
};
DebugValueType debug_text_value_type(int8_t type);

// Length the scan image library consumes for the message at msg, header
// included, as a fully handled message: DEBUG_TEXT up to the end of its
// typed value, TIME_TRACE 10 + n, COORD 30, FRAME 22 + run-data length,
// BUTTON 7, BATTERY 14, everything else 6. Returns false when the header, or
// any byte the message declares, lies beyond the available bytes; then
// *length is left unchanged. Reads nothing beyond available.
bool pen_message_length(const uint8_t *msg, size_t available, size_t *length);
