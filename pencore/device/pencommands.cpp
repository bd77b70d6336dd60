/*
 * Sends multi-byte settings to the USB pen as a run of single-byte PenCommand calls between a
 * start and an end command, so the order of the calls is the protocol.
 */
#include "pencommands.h"

#include "corelog.h"
#include "devicemanager.h"

namespace korvi {

bool SendPowerDownSettings(int a, int b, int c)
{
    if (a < 0 || a > 255 || b < 0 || b > 255 || c < 0 || c > 500) {
        core_log(kLogError, "Unable to send power down settings, invalid parameter");
        return false;
    }
    // If the start command fails, no end command is sent, since no sequence was opened.
    if (!PenCommand(kCmdPowerDownStart))
        return false;
    // For c = 500 (0x1F4) the last two bytes are 244 and 1.
    const uint8_t values[] = {uint8_t(a), uint8_t(b), uint8_t(c & 0xFF), uint8_t(c >> 8)};
    for (uint8_t v : values) {
        if (!PenCommand(v)) {
            core_log(kLogError, "Unable to send power down settings");
            PenCommand(kCmdPowerDownEnd);
            return false;
        }
    }
    return PenCommand(kCmdPowerDownEnd);
}

bool SendBtPin(const uint8_t pin[16])
{
    if (!CurrentUsbDevice() || !PenCommand(kCmdPinStart)) {
        core_log(kLogDebug, "Pen must be connected via USB to set PIN");
        return false;
    }
    for (int i = 0; i < 16; ++i) {
        if (!PenCommand(pin[i])) {
            core_log(kLogError, "Unable to send BT PIN");
            // The sequence is closed even after a failed byte; the result stays false whatever
            // this call returns.
            PenCommand(kCmdPinEnd);
            return false;
        }
    }
    if (!PenCommand(kCmdPinEnd)) {
        core_log(kLogDebug, "Pen must be connected via USB to set PIN");
        return false;
    }
    return true;
}

} // namespace korvi
