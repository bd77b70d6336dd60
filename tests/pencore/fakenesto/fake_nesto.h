// A stand-in of the camera pen driver for the pen library's tests: a shared
// library of the driver's name with the functions the pen library calls,
// answering what the test scripts and recording every call. Its "camera pen"
// reports buttons, connection changes, stream pieces and the dump file
// through the registered callbacks on a thread of its own, as the driver does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fakenesto {

// Forgets the calls and callbacks; every function answers 0 again and no
// camera pen is connected.
void Reset();
// What the next calls of the named function answer (as long as set).
void SetResult(const std::string &function, int result);
// Each call with its arguments, e.g. "InitializeKorviNesto 0.1.0.0",
// "BWSize 240 176", "SetScanButtonCallbackFunc" (null callbacks: "... null").
std::vector<std::string> Calls();
void ClearCalls();

// The camera pen: connected or not (KorviNestoIsPenPresent answers 0 with
// 0x010C, or 2), its serial number and version.
void SetConnected(bool connected);
void SetIdentity(const std::string &serial, const std::string &version);

// Calls the registered callback, if any, on a new thread, and waits for it.
void PenConnect(int state);
void FunctionButton(int state);
void ScanButton(int state);
void StreamPiece(const std::vector<uint8_t> &piece);
void DumpFileCreated();

} // namespace fakenesto
