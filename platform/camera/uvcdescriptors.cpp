/*
 * Walks the descriptor bytes once, front to back, stepping by each descriptor's own length byte.
 * An interface descriptor sets or clears the current VideoControl interface, and class-specific
 * descriptors become units only while one is set, so byte order decides which interface owns a
 * unit. Units gathered before a malformed descriptor are still returned.
 */
#include "camera/uvcdescriptors.h"

namespace pal::camera {

namespace {

constexpr uint8_t kInterfaceDescriptor = 0x04;
constexpr uint8_t kClassSpecificInterface = 0x24;
constexpr uint8_t kVideoClass = 0x0E;
constexpr uint8_t kVideoControlSubclass = 0x01;
constexpr uint16_t kCameraTerminalType = 0x0201;

// The bytes 01 02 give 0x0201; the caller must have checked that both are there.
uint16_t le16(const uint8_t *p)
{
    return uint16_t(p[0] | p[1] << 8);
}

Guid usbGuid(const uint8_t *p)
{
    Guid g;
    // Widened before the shift, since a top byte of 0x80 or more shifted by 24 would not fit an
    // int.
    g.data1 = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    g.data2 = le16(p + 4);
    g.data3 = le16(p + 6);
    for (size_t i = 0; i < 8; ++i)
        g.data4[i] = p[8 + i];
    return g;
}

} // namespace

std::vector<UvcUnit> ParseVideoControlUnits(std::span<const uint8_t> d)
{
    std::vector<UvcUnit> units;
    int videoControl = -1; // the VideoControl interface being walked, -1 outside one
    size_t at = 0;
    while (at + 2 <= d.size()) {
        const size_t length = d[at];
        // A length of 0 would never advance the walk, and 1 leaves no room for the type byte read
        // below.
        if (length < 2 || at + length > d.size())
            break;
        const uint8_t *p = d.data() + at;
        const uint8_t type = p[1];
        if (type == kInterfaceDescriptor) {
            if (length < 9)
                break;
            // Any other interface resets this to -1, because video streaming interfaces use type
            // 0x24 too, with subtypes that mean something else.
            videoControl = p[5] == kVideoClass && p[6] == kVideoControlSubclass ? p[2] : -1;
        } else if (type == kClassSpecificInterface && videoControl >= 0 && length >= 4) {
            UvcUnit unit;
            unit.id = p[3];
            unit.interfaceNumber = videoControl;
            bool known = true;
            switch (p[2]) {
            case 0x02: // input terminal
                unit.kind = length >= 6 && le16(p + 4) == kCameraTerminalType ? UvcUnit::Kind::CameraTerminal
                                                                              : UvcUnit::Kind::InputTerminal;
                break;
            case 0x03:
                unit.kind = UvcUnit::Kind::OutputTerminal;
                break;
            case 0x04:
                unit.kind = UvcUnit::Kind::Selector;
                break;
            case 0x05:
                unit.kind = UvcUnit::Kind::Processing;
                break;
            case 0x06: // id, then the 16 bytes of the GUID; shorter is not an extension unit
                // The GUID starts at offset 4, so 4 + 16 = 20 bytes are needed.
                known = length >= 20;
                if (known) {
                    unit.kind = UvcUnit::Kind::Extension;
                    unit.guid = usbGuid(p + 4);
                }
                break;
            case 0x07:
                unit.kind = UvcUnit::Kind::Encoding;
                break;
            default: // the header and what is not a terminal or unit
                known = false;
            }
            if (known)
                units.push_back(unit);
        }
        at += length;
    }
    return units;
}

} // namespace pal::camera
