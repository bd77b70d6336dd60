// Exports: life cycle, strings, callback registration, logs.
#include "KorviCore.h"

#include "corelog.h"
#include "corestate.h"
#include "imagelibadapter.h"

using korvi::CoreState;
using korvi::NotInitialised;

int InitializeKorviCore(const char *callerVersion, const char *ownerName, char *ownerOut)
{
    return CoreState::Get().InitializeKorviCore(callerVersion, ownerName, ownerOut);
}

int UnInitializeKorviCore(void)
{
    return CoreState::Get().UnInitializeKorviCore();
}

// Frees the string and nulls the caller's pointer through its address, so a second call finds
// null, deletes nothing and still returns KORVI_OK. There is no initialised check, so a string can
// also be released after UnInitializeKorviCore.
int KorviCoreReleaseString(char **string)
{
    if (!string)
        return KORVI_FAILED;
    // The array form must match how the string was made: a block from malloc or from plain new
    // would be undefined behaviour here.
    delete[] * string;
    *string = nullptr;
    return KORVI_OK;
}

namespace {

// Registrations that refuse null test it before anything else.
template <class F> int registerCallback(F callback, void (*store)(F))
{
    // Null wins over the library's state: a null callback before initialisation answers
    // KORVI_FAILED, not KORVI_NOT_INITIALIZED.
    if (!callback)
        return KORVI_FAILED;
    if (NotInitialised())
        return KORVI_NOT_INITIALIZED;
    store(callback);
    return KORVI_OK;
}

// Callbacks that live in the device manager, null accepted.
template <class F> int registerDeviceCallback(F callback, void (korvi::DeviceManager::*store)(F))
{
    if (NotInitialised())
        return KORVI_NOT_INITIALIZED;
    // The setter arrives as a member pointer because the manager is reachable only inside
    // WithDeviceManager, which hands it to the lambda.
    CoreState::Get().WithDeviceManager([&](korvi::DeviceManager &m) { (m.*store)(callback); });
    return KORVI_OK;
}

} // namespace

extern "C" {

int SetPenConnectCallbackFunc(PenConnectCallbackFunc callback)
{
    // Null has to be refused here, since registerDeviceCallback would pass it on to the manager.
    if (!callback)
        return KORVI_FAILED;
    return registerDeviceCallback(callback, &korvi::DeviceManager::SetPenConnectCallback);
}

int SetMediaChangeCallbackFunc(MediaChangeCallbackFunc callback)
{
    if (!callback)
        return KORVI_FAILED;
    return registerDeviceCallback(callback, &korvi::DeviceManager::SetMediaChangeCallback);
}

int SetScanImageCallbackFunc(ScanImageCallbackFunc callback)
{
    return registerCallback(callback, korvi::SetScanImageCallback);
}

int SetButtonCallbackFunc(ButtonCallbackFunc callback)
{
    return registerCallback(callback, korvi::SetButtonCallback);
}

int SetScanStartCallbackFunc(ScanStartCallbackFunc callback)
{
    return registerCallback(callback, korvi::SetScanStartCallback);
}

int SetScanStopCallbackFunc(ScanStopCallbackFunc callback)
{
    return registerCallback(callback, korvi::SetScanStopCallback);
}

int SetScanImageCoordCallbackFunc(ScanImageCoordCallbackFunc callback)
{
    return registerCallback(callback, korvi::SetCoordCallback);
}

int SetPenDataCallbackFunc(PenDataCallbackFunc callback)
{
    // Null goes through to the manager, unlike in SetPenConnectCallbackFunc and
    // SetMediaChangeCallbackFunc, which refuse it.
    return registerDeviceCallback(callback, &korvi::DeviceManager::SetPenDataCallback);
}

int SetBatteryStatusCallbackFunc(BatteryStatusCallbackFunc callback)
{
    return registerDeviceCallback(callback, &korvi::DeviceManager::SetBatteryCallback);
}

void SetSupportLogCallbackFunc(SupportLogCallbackFunc callback)
{
    // With no return value, a registration made before initialisation is dropped without a sign to
    // the host.
    if (NotInitialised())
        return;
    korvi::SetSupportLogCallback(callback);
}

int SetTextCallbackFunc(TextCallbackFunc callback)
{
    // There is no initialised check, so the host can register this callback before
    // InitializeKorviCore; null is passed on as well.
    korvi::SetTextCallback(callback);
    return KORVI_OK;
}

int SetBarCodeCallbackFunc(BarCodeCallbackFunc)
{
    // The callback is not stored, and the same code comes back in any state of the library.
    core_log(kLogError, "SetBarCodeCallbackFunc is not in use. SetTextCallbackFunc will return the barcode result");
    return KORVI_NOT_IN_USE;
}

int SetKorviCoreAPILogPath(const char *folder)
{
    // Works in any state of the library, so the folder can be set before InitializeKorviCore.
    return korvi::corelog::SetLogFolder(folder);
}

int SetKorviCoreAPILogLevel(int level)
{
    return korvi::corelog::SetApiLogLevel(level);
}

void SupportLogStr(const char *text)
{
    // Null is ignored without a log entry.
    if (text)
        korvi::corelog::SupportLogStr(text);
}

int SetOcrLanguages(const char *languages)
{
    return korvi::corelog::SetOcrLanguages(languages);
}

int SetTreshValues()
{
    return KORVI_OK;
}

} // extern "C"
