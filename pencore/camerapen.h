// The camera pen: the pen library's binding of the camera pen driver
// (libKorviNestoDll.so, linked by name). The driver is started with the
// library and told five callbacks; from then on the camera pen's connection
// changes and buttons reach the host's callbacks, and its scans go from the
// driver's stream-sender thread straight into the scan image library.
#pragma once

#include <cstdint>
#include <optional>

namespace korvi::camerapen {

// Starts the driver and registers the five callbacks in order, stopping at
// the first refusal; true when the driver and all five answered 0.
bool Bind();
// Stops the driver; no callback of it comes afterwards.
void Unbind();

// True when the driver answers that the camera pen is connected; *productId
// then holds its product id.
bool IsPresent(uint16_t *productId);
// The camera pen's serial number (or version) as a new string that
// KorviCoreReleaseString frees: nullopt when the camera pen is not connected
// (the USB pen answers then), false when the driver fails to read it.
std::optional<bool> Identity(bool serial, char **out);

// The two tuning exports, with the driver's result converted to the
// library's: 1 stays 1, 3 becomes 2, anything else 0.
int ScanSettings(int type);
int DebugParams(const uint8_t values[7], bool smallFrames);

// The driver's button state (0 pressed, 1 released) as the host hears it:
// 1 -> 0, 0 -> 2, anything else 32.
int MapButtonState(int state);

// The five callbacks the driver is given.
int OnNestoFunctionButton(int state);
int OnNestoScanButton(int state);
int OnNestoPenConnect(int state);
void OnNestoStreamBlock(const uint8_t *data, int length);
void OnNestoDatFileCreated();

} // namespace korvi::camerapen
