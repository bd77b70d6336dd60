// The camera pen's extension unit: register writes and reads, the button
// register, the EEPROM and the pen's identity texts in it. One request at a
// time, so that none falls between the two halves of a register read or into
// an EEPROM access.
#include "driver.h"

#include "timing.h"

#include <cstdlib>
#include <cstring>

namespace nesto {

namespace {

// The extension unit's one property: a 64-byte buffer of a register request.
constexpr pal::Guid kXuPropertySet{0xDD880F8A, 0x1CBA, 0x4954, {0x8A, 0x25, 0xF7, 0x87, 0x59, 0x67, 0xF0, 0xF7}};
constexpr uint32_t kXuPropertyId = 2;
constexpr uint32_t kXuBufferSize = 64;

constexpr uint8_t kButtonRegister = 0x22;
constexpr uint8_t kEepromAddressHigh = 0xB1;
constexpr uint8_t kEepromAddressLow = 0xB2;
constexpr uint8_t kEepromData = 0xB3;
constexpr uint8_t kEepromDataRead = 0xB4;
constexpr uint8_t kEepromCommand = 0xB8;
constexpr int kIdentityStatus = 0x3012;
constexpr int kSerialStart = 0x3018;
constexpr int kVersionStart = 0x30AC;

// Accepts the ASCII digits and the codes 0x40 to 0x46. ReadIdentity reads a byte again when it
// falls outside these ranges.
bool validIdentityByte(uint8_t b)
{
    return (b >= 0x30 && b <= 0x39) || (b >= 0x40 && b <= 0x46);
}

} // namespace

// ---- extension unit -----------------------------------------------------------

bool App::XuRequest(bool set, uint8_t *data)
{
    // The shared pointer is copied under connMutex_, so the filter lives through the request even
    // if source_ changes, and the lock is not held during the device call.
    std::shared_ptr<pal::camera::CaptureFilter> filter;
    {
        std::lock_guard lock(connMutex_);
        filter = source_;
    }
    const int node = node_;
    if (!filter || node < 0)
        return false;
    pal::camera::KsNodeProperty property{kXuPropertySet, kXuPropertyId,
                                         pal::camera::kKsPropertyTopology |
                                             (set ? pal::camera::kKsPropertySet : pal::camera::kKsPropertyGet),
                                         uint32_t(node), 0};
    uint32_t returned = 0;
    return filter->KsProperty(property, data, kXuBufferSize, &returned);
}

bool App::WriteXuRegister(int bank, int reg, int value)
{
    if (node_ < 0)
        return true;
    std::lock_guard lock(xuMutex_);
    // Byte 0 is the bank, byte 1 the register and byte 3 the value; the rest stays zero.
    uint8_t data[kXuBufferSize] = {};
    data[0] = uint8_t(bank);
    data[1] = uint8_t(reg);
    data[3] = uint8_t(value);
    return XuRequest(true, data);
}

bool App::ReadXuRegister(int bank, int reg, uint8_t *value)
{
    if (node_ < 0)
        return false;
    std::lock_guard lock(xuMutex_);
    uint8_t data[kXuBufferSize] = {};
    // A read takes two requests: a set that names the register, with 0x80 added to the bank, then
    // a get that brings the value in byte 3. Register 0x22 of bank 0 is asked for with 0x80, 0x22.
    // The lock covers both, since another request in between would change the register being read.
    data[0] = uint8_t(bank + 0x80);
    data[1] = uint8_t(reg);
    if (!XuRequest(true, data))
        return false;
    std::memset(data, 0, sizeof data);
    if (!XuRequest(false, data))
        return false;
    if (value)
        *value = data[3];
    return true;
}

// Answers the register byte, or a negative code: -4 without a node, -3 when the set fails, -2 when
// the get fails.
int App::ReadButtonRegister()
{
    if (node_ < 0)
        return -4;
    std::unique_lock lock(xuMutex_);
    uint8_t data[kXuBufferSize] = {};
    data[0] = 0x80;
    data[1] = kButtonRegister;
    if (!XuRequest(true, data)) {
        // The lock is given up first, so the disconnect does not run with the register lock held.
        // Clearing node_ makes later register calls return at once.
        lock.unlock();
        node_ = -1;
        DisconnectCamera(Origin::IfConnected);
        return -3;
    }
    std::memset(data, 0, sizeof data);
    if (!XuRequest(false, data)) {
        node_ = -1;
        return -2;
    }
    return data[3];
}

// The register calls lock xuMutex_ again on the same thread, so it has to be a recursive mutex.
// The outer lock keeps address, data and command together.
bool App::WriteEepromByte(int address, int value)
{
    std::lock_guard lock(xuMutex_);
    // The address goes out in two bytes: 0x3018 becomes 0x30 and 0x18, as WriteXuRegister keeps
    // the low eight bits.
    WriteXuRegister(0, kEepromAddressHigh, address >> 8);
    WriteXuRegister(0, kEepromAddressLow, address);
    WriteXuRegister(0, kEepromData, value);
    WriteXuRegister(0, kEepromCommand, 1);
    uint8_t status = 0;
    for (int poll = 0; poll < 3; ++poll) {
        ReadXuRegister(0, kEepromCommand, &status);
        if (status == 0) {
            // Makes the next EEPROM read wait for the settle time first.
            eepromJustWritten_ = true;
            return true;
        }
    }
    return false;
}

bool App::ReadEepromByte(int address, uint8_t *value)
{
    const Timing t = timing();
    // The exchange clears the flag, so only one read after a write pays for the wait. It sleeps
    // before locking, which leaves the registers free for other threads.
    if (eepromJustWritten_.exchange(false))
        pal::Sleep(t.eepromSettle);
    std::lock_guard lock(xuMutex_);
    WriteXuRegister(0, kEepromAddressHigh, address >> 8);
    WriteXuRegister(0, kEepromAddressLow, address);
    WriteXuRegister(0, kEepromCommand, 2);
    uint8_t status = 0;
    for (int poll = 0; poll < 3; ++poll) {
        ReadXuRegister(0, kEepromCommand, &status);
        if (status == 0) {
            ReadXuRegister(0, kEepromDataRead, value);
            return true;
        }
        pal::Sleep(t.eepromPoll);
    }
    return false;
}

int App::ReadIdentity(bool serial, char **out)
{
    // Twelve characters and a terminator, which the zeroed memory already provides.
    char *text = static_cast<char *>(std::calloc(13, 1));
    if (!text)
        return 1;
    uint8_t status = 0;
    if (!ReadEepromByte(kIdentityStatus, &status)) {
        std::free(text);
        return 1;
    }
    // Bit 7 set refuses both texts; bit 0 clear refuses only the serial number. A status of 0x00
    // therefore lets the version be read but answers 4 for the serial.
    if ((status & 0x80) || (serial && !(status & 0x01))) {
        std::free(text);
        return 4;
    }
    const int start = serial ? kSerialStart : kVersionStart;
    for (int i = 0; i < 12; ++i) {
        // Counts anew for each character: nine bad readings are tolerated, the tenth gives up the
        // whole text.
        int bad = 0;
        for (;;) {
            uint8_t byte = 0;
            if (!ReadEepromByte(start + i, &byte)) {
                std::free(text);
                return 1;
            }
            if (validIdentityByte(byte)) {
                text[i] = char(byte);
                break;
            }
            if (++bad >= 10) {
                std::free(text);
                return 1;
            }
        }
    }
    *out = text;
    return 0;
}

} // namespace nesto
