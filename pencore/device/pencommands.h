// Command sequences to the USB pen, built from single command bytes.
#pragma once

#include <cstdint>

namespace korvi {

enum PenCommandByte : uint8_t {
    kCmdInvertBackgroundOff = 7,
    kCmdInvertBackgroundOn = 8,
    kCmdRequestPenInfo = 35,
    kCmdDisableBtUntilUsbUnplugged = 36,
    kCmdPinStart = 37,
    kCmdPinEnd = 38,
    kCmdPowerDownStart = 39,
    kCmdPowerDownEnd = 40,
    kCmdRemoveConnectedPair = 41,
    kCmdAfterConnect = 186,
};

// 39, a, b, low and high byte of c, 40. a and b must lie in 0..255, c in
// 0..500. The closing 40 is sent after a failure in the middle too.
bool SendPowerDownSettings(int a, int b, int c);
// 37, the 16 PIN bytes unchanged, 38.
bool SendBtPin(const uint8_t pin[16]);

} // namespace korvi
