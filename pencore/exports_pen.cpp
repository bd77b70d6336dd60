// Exports: pen presence, information and commands, the camera pen, Bluetooth.
#include "KorviCore.h"

#include "corelog.h"
#include "corestate.h"
#include "device/devicemanager.h"
#include "device/pencommands.h"

using korvi::CoreState;
using korvi::DeviceManager;
using korvi::NotInitialised;

extern "C" {

int IsPenPresent(short *productId)
{
    // The camera pen is not part of this build: the USB pen answers.
    uint16_t product = 0;
    const bool present = CoreState::Get().IsPenPresent(&product);
    if (productId)
        *productId = static_cast<short>(product);
    return present ? KORVI_OK : KORVI_FAILED;
}

int GetPenSerialNumber(char **serial)
{
    if (NotInitialised())
        return KORVI_NOT_INITIALIZED;
    if (!serial)
        return KORVI_FAILED;
    bool ok = false;
    CoreState::Get().WithDeviceManager([&](DeviceManager &m) { ok = m.GetSerialNumber(serial); });
    return ok ? KORVI_OK : KORVI_FAILED;
}

int GetPenVersion(char **version)
{
    if (NotInitialised())
        return KORVI_NOT_INITIALIZED;
    if (!version)
        return KORVI_FAILED;
    bool ok = false;
    CoreState::Get().WithDeviceManager([&](DeviceManager &m) { ok = m.GetVersion(version); });
    return ok ? KORVI_OK : KORVI_FAILED;
}

int EnableInvertBackgroundAutoDetection(int on)
{
    if (NotInitialised())
        return KORVI_NOT_INITIALIZED;
    bool ok = false;
    CoreState::Get().WithDeviceManager(
        [&](DeviceManager &m) { ok = m.InvertBackgroundCommand((on & 0xFF) != 0); });
    return ok ? KORVI_OK : KORVI_FAILED;
}

int GetInvertBackgroundAutoDetection(char *on)
{
    if (NotInitialised())
        return KORVI_NOT_INITIALIZED;
    if (!on)
        return KORVI_FAILED;
    CoreState::Get().WithDeviceManager([&](DeviceManager &m) { *on = m.InvertBackground() ? 1 : 0; });
    return KORVI_OK;
}

int ChangePowerDownSettings(int a, int b, int c)
{
    if (NotInitialised())
        return KORVI_NOT_INITIALIZED;
    return korvi::SendPowerDownSettings(a, b, c) ? KORVI_OK : KORVI_FAILED;
}

unsigned char SendFEDERequest(int command)
{
    return korvi::PenCommand(static_cast<uint8_t>(command & 0xFF)) ? 1 : 0;
}

// The camera pen: its driver is not part of this build, so both fail.

int KorviNestoScanSettings(int)
{
    return KORVI_FAILED;
}

int SetKorviUVCDebugParams(uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, bool)
{
    return KORVI_FAILED;
}

// Bluetooth: its set-up fails at the first step, so no Bluetooth pen exists.

int InitializeBTPenSupport(void)
{
    if (NotInitialised())
        return KORVI_NOT_INITIALIZED;
    return KORVI_FAILED;
}

int UninitializeBTPenSupport(void)
{
    if (NotInitialised())
        return KORVI_NOT_INITIALIZED;
    core_log(kLogDebug, "BT uninitialized");
    return KORVI_OK;
}

int DisconnectBTPen(void)
{
    if (NotInitialised())
        return KORVI_NOT_INITIALIZED;
    return KORVI_OK;
}

int PairBTPen(uint64_t, const wchar_t *)
{
    if (NotInitialised())
        return KORVI_NOT_INITIALIZED;
    core_log(kLogError, "Bluetooth not initialized");
    return KORVI_FAILED;
}

int RemovePair(uint64_t)
{
    if (NotInitialised())
        return KORVI_NOT_INITIALIZED;
    core_log(kLogError, "Bluetooth not initialized");
    return KORVI_FAILED;
}

int RemoveConnectedPair(void)
{
    if (NotInitialised())
        return KORVI_NOT_INITIALIZED;
    korvi::PenCommand(korvi::kCmdRemoveConnectedPair);
    // No Bluetooth pen is connected, so there is no pairing to remove.
    return KORVI_FAILED;
}

int ChangeBTPIN(const uint8_t pin[16])
{
    if (NotInitialised())
        return KORVI_NOT_INITIALIZED;
    if (!pin)
        return KORVI_FAILED;
    return korvi::SendBtPin(pin) ? KORVI_OK : KORVI_FAILED;
}

int PerformInquiry(uint8_t, int *count)
{
    if (NotInitialised())
        return KORVI_NOT_INITIALIZED;
    if (!count)
        return KORVI_FAILED;
    core_log(kLogError, "Bluetooth not initialized");
    *count = 0;
    return KORVI_OK;
}

int GetCurrentBTPenAddress(uint64_t *address)
{
    if (address)
        *address = 0;
    return KORVI_FAILED;
}

int GetBTPenAddress(int, uint64_t *address)
{
    if (NotInitialised())
        return KORVI_NOT_INITIALIZED;
    core_log(kLogError, "Bluetooth not initialized");
    if (address)
        *address = 0;
    return KORVI_FAILED;
}

int DisableBTUntilUSBDisconnect(void)
{
    if (NotInitialised())
        return KORVI_NOT_INITIALIZED;
    return korvi::PenCommand(korvi::kCmdDisableBtUntilUsbUnplugged) ? KORVI_OK : KORVI_FAILED;
}

int GetPenBTStatus(int *)
{
    if (NotInitialised())
        return KORVI_NOT_INITIALIZED;
    core_log(kLogError, "Bluetooth not initialized");
    return KORVI_FAILED;
}

} // extern "C"
