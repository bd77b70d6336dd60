// Exports: pen presence, information and commands, the camera pen, Bluetooth.
#include "KorviCore.h"

#include "camerapen.h"
#include "corelog.h"
#include "corestate.h"
#include "device/bluetoothsupport.h"
#include "device/devicemanager.h"
#include "device/pencommands.h"

using korvi::CoreState;
using korvi::DeviceManager;
using korvi::NotInitialised;

extern "C" {

// Has no initialised check and never answers KORVI_NOT_INITIALIZED. productId is optional, and
// when given it is written even if no pen is present.
int IsPenPresent(short *productId)
{
    // Starts at 0 so that the host gets a defined value when IsPenPresent does not fill it in.
    uint16_t product = 0;
    const bool present = CoreState::Get().IsPenPresent(&product);
    // The cast keeps the bits but not the sign: product 0x8001 reaches the host as -32767, and a
    // cast back to an unsigned 16-bit type restores it.
    if (productId)
        *productId = static_cast<short>(product);
    return present ? KORVI_OK : KORVI_FAILED;
}

int GetPenSerialNumber(char **serial)
{
    // Here the library's state is tested before the pointer, so a null argument before
    // initialisation gives KORVI_NOT_INITIALIZED, the reverse of registerCallback's order.
    if (NotInitialised())
        return KORVI_NOT_INITIALIZED;
    if (!serial)
        return KORVI_FAILED;
    return CoreState::Get().GetPenSerialNumber(serial) ? KORVI_OK : KORVI_FAILED;
}

int GetPenVersion(char **version)
{
    if (NotInitialised())
        return KORVI_NOT_INITIALIZED;
    if (!version)
        return KORVI_FAILED;
    return CoreState::Get().GetPenVersion(version) ? KORVI_OK : KORVI_FAILED;
}

int EnableInvertBackgroundAutoDetection(int on)
{
    if (NotInitialised())
        return KORVI_NOT_INITIALIZED;
    bool ok = false;
    // Only the low byte of on counts: 1 and 0xFF switch the detection on, 0x100 switches it off.
    // The command's result leaves the lambda through ok.
    CoreState::Get().WithDeviceManager([&](DeviceManager &m) { ok = m.InvertBackgroundCommand((on & 0xFF) != 0); });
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
    // Answers 1 or 0, not a KORVI code, and has no initialised check. Only the low byte is sent:
    // 0x1FE goes out as 0xFE.
    return korvi::PenCommand(static_cast<uint8_t>(command & 0xFF)) ? 1 : 0;
}

// The camera pen's tuning, passed to its driver in any state of the library.

int KorviNestoScanSettings(int type)
{
    return korvi::camerapen::ScanSettings(type);
}

int SetKorviUVCDebugParams(uint8_t v1, uint8_t v2, uint8_t v3, uint8_t v4, uint8_t v5, uint8_t v6, uint8_t v7,
                           bool smallFrames)
{
    // The array lives only until this export returns, so DebugParams must not keep its address.
    const uint8_t values[7] = {v1, v2, v3, v4, v5, v6, v7};
    return korvi::camerapen::DebugParams(values, smallFrames);
}

// Bluetooth: the set-up finds no Bluetooth stack on this system and fails,
// so no Bluetooth pen exists and the answers below are those without one.

namespace {
// A Bluetooth link's threads call the host's pen callbacks; from inside one
// the link cannot be ended or restarted (a thread would wait for itself).
bool RefusedInsideCallback(const char *what)
{
    // The refusal needs both conditions: without Bluetooth there is no link thread that could wait
    // for itself, so a call from inside a USB pen's callback goes ahead.
    if (!korvi::BluetoothInitialised() || !korvi::InsideDeviceCallback())
        return false;
    core_logf(kLogError, "%s refused: called from a pen callback", what);
    return true;
}
} // namespace

int InitializeBTPenSupport(void)
{
    if (NotInitialised())
        return KORVI_NOT_INITIALIZED;
    if (RefusedInsideCallback("InitializeBTPenSupport"))
        return KORVI_FAILED;
    bool ok = false;
    // Listening starts only when the set-up has succeeded, because && stops at the first failure;
    // either failure leaves ok false.
    CoreState::Get().WithDeviceManager(
        [&](DeviceManager &m) { ok = korvi::InitializeBluetooth(m) && korvi::StartBluetoothListen(); });
    return ok ? KORVI_OK : KORVI_FAILED;
}

int UninitializeBTPenSupport(void)
{
    if (NotInitialised())
        return KORVI_NOT_INITIALIZED;
    // Has to come before UninitializeBluetooth, which ends the link whose thread may be running
    // this very call.
    if (RefusedInsideCallback("UninitializeBTPenSupport"))
        return KORVI_FAILED;
    korvi::UninitializeBluetooth();
    return KORVI_OK;
}

int DisconnectBTPen(void)
{
    if (NotInitialised())
        return KORVI_NOT_INITIALIZED;
    if (RefusedInsideCallback("DisconnectBTPen"))
        return KORVI_FAILED;
    // Having no device is no error: there is nothing to disconnect, and the host still gets
    // KORVI_OK.
    if (const auto device = korvi::CurrentBtDevice())
        device->Disconnect();
    return KORVI_OK;
}

int PairBTPen(uint64_t address, const wchar_t *pin)
{
    if (NotInitialised())
        return KORVI_NOT_INITIALIZED;
    // The device is looked up before the pin is tested, so without Bluetooth a null pin is logged
    // as missing initialisation, not just refused.
    const auto device = korvi::CurrentBtDevice();
    if (!device) {
        core_log(kLogError, "Bluetooth not initialized");
        return KORVI_FAILED;
    }
    if (!pin || RefusedInsideCallback("PairBTPen"))
        return KORVI_FAILED;
    return device->Pair(address, pin) ? KORVI_OK : KORVI_FAILED;
}

int RemovePair(uint64_t address)
{
    if (NotInitialised())
        return KORVI_NOT_INITIALIZED;
    const auto device = korvi::CurrentBtDevice();
    if (!device) {
        core_log(kLogError, "Bluetooth not initialized");
        return KORVI_FAILED;
    }
    return device->RemovePair(address) ? KORVI_OK : KORVI_FAILED;
}

int RemoveConnectedPair(void)
{
    if (NotInitialised())
        return KORVI_NOT_INITIALIZED;
    // The command goes out for its effect on the pen alone; its result is dropped, and an
    // initialised library still answers KORVI_FAILED.
    korvi::PenCommand(korvi::kCmdRemoveConnectedPair);
    // No Bluetooth pen is connected, so there is no pairing to remove.
    return KORVI_FAILED;
}

// As a parameter, pin[16] is a plain pointer: the compiler does not enforce the 16 bytes, and null
// can arrive.
int ChangeBTPIN(const uint8_t pin[16])
{
    if (NotInitialised())
        return KORVI_NOT_INITIALIZED;
    if (!pin)
        return KORVI_FAILED;
    return korvi::SendBtPin(pin) ? KORVI_OK : KORVI_FAILED;
}

// The first argument is ignored. The host gets KORVI_OK with a count of 0, the same as an inquiry
// that found nobody, so only the log tells that Bluetooth is missing.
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

// Needs no initialised library and zeroes the address in any state, whereas GetBTPenAddress leaves
// it untouched when it answers KORVI_NOT_INITIALIZED.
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

int GetPenBTStatus(int *status)
{
    if (NotInitialised())
        return KORVI_NOT_INITIALIZED;
    if (!korvi::BluetoothInitialised()) {
        core_log(kLogError, "Bluetooth not initialized");
        return KORVI_FAILED;
    }
    // Stays empty when no status can be had, which keeps that case apart from a status code of 0.
    std::optional<int> code;
    CoreState::Get().WithDeviceManager([&](DeviceManager &m) { code = korvi::BluetoothPairingStatus(m); });
    // A null status is refused only here, after the query has run, so it fails the same way as an
    // absent pen.
    if (!code || !status)
        return KORVI_FAILED; // no pen attached by USB: no status
    *status = *code;
    return KORVI_OK;
}

} // extern "C"
