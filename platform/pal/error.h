// Error numbers of the platform layer and the thread's last error.
//
// The numbers are the ones the pen library and the camera pen driver test for
// (a blocked read that was cancelled gives 995, an unplugged device 1167, ...),
// so the layer keeps them as plain 32-bit codes rather than errno values.
#pragma once

#include <cstdint>
#include <string>

namespace pal {

enum : uint32_t {
    kErrorSuccess = 0,
    kErrorInvalidFunction = 1, // the device does not know the request
    kErrorFileNotFound = 2,    // no such device path (or pipe)
    kErrorAccessDenied = 5,
    kErrorInvalidHandle = 6, // a closed or null handle
    kErrorNotEnoughMemory = 8,
    kErrorInvalidData = 13,
    kErrorReadFault = 30,        // a bulk write that did not complete in time
    kErrorGenFailure = 31,       // a device that did not work
    kErrorSharingViolation = 32, // the path is already open without sharing
    kErrorNoDeviceHandle = 99,   // a pen request without an open device
    kErrorInvalidParameter = 87,
    kErrorInsufficientBuffer = 122,
    kErrorMoreData = 234,
    kErrorWaitTimeout = 258,
    kErrorNoMoreItems = 259,
    kErrorTooManyPosts = 298,     // a semaphore released beyond its maximum
    kErrorOperationAborted = 995, // a request ended by a close or a cancel
    kErrorIoIncomplete = 996,     // the request is still running
    kErrorIoPending = 997,        // the request was started and runs on
    kErrorInvalidWindowHandle = 1400,
    kErrorDeviceNotConnected = 1167,
    kErrorInvalidThreadId = 1444, // a message posted to a thread without a queue
    kErrorNotEnoughQuota = 1816,  // a full message queue
};

// The calling thread's last error, as the functions of this layer leave it.
uint32_t GetLastError();
void SetLastError(uint32_t code);

// The message text of an error number (English, one sentence, no line end).
std::string ErrorText(uint32_t code);

} // namespace pal
