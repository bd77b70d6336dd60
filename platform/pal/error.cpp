#include "pal/error.h"

#include <cstdio>

namespace pal {

namespace {
// Each thread has its own copy that starts at kErrorSuccess, so no lock is needed and a failure on
// one thread never shows on another.
thread_local uint32_t t_lastError = kErrorSuccess;
}

uint32_t GetLastError()
{
    return t_lastError;
}

void SetLastError(uint32_t code)
{
    t_lastError = code;
}

std::string ErrorText(uint32_t code)
{
    switch (code) {
    case kErrorSuccess:
        return "The operation completed successfully.";
    case kErrorInvalidFunction:
        return "Incorrect function.";
    case kErrorFileNotFound:
        return "The system cannot find the file specified.";
    case kErrorAccessDenied:
        return "Access is denied.";
    case kErrorInvalidHandle:
        return "The handle is invalid.";
    case kErrorNotEnoughMemory:
        return "Not enough memory resources are available to process this command.";
    case kErrorInvalidData:
        return "The data is invalid.";
    case kErrorReadFault:
        return "The system cannot read from the specified device.";
    case kErrorGenFailure:
        return "A device attached to the system is not functioning.";
    case kErrorSharingViolation:
        return "The process cannot access the file because it is being used by another process.";
    case kErrorNoDeviceHandle:
        return "No device is open.";
    case kErrorInvalidParameter:
        return "The parameter is incorrect.";
    case kErrorInsufficientBuffer:
        return "The data area passed to a system call is too small.";
    case kErrorMoreData:
        return "More data is available.";
    case kErrorWaitTimeout:
        return "The wait operation timed out.";
    case kErrorNoMoreItems:
        return "No more data is available.";
    case kErrorTooManyPosts:
        return "Too many posts were made to a semaphore.";
    case kErrorOperationAborted:
        return "The I/O operation has been aborted because of either a thread exit or an application request.";
    case kErrorIoIncomplete:
        return "Overlapped I/O event is not in a signaled state.";
    case kErrorIoPending:
        return "Overlapped I/O operation is in progress.";
    case kErrorDeviceNotConnected:
        return "The device is not connected.";
    case kErrorInvalidWindowHandle:
        return "Invalid window handle.";
    case kErrorInvalidThreadId:
        return "Invalid thread identifier.";
    case kErrorNotEnoughQuota:
        return "Not enough quota is available to process this command.";
    default:
        break;
    }
    char text[64];
    std::snprintf(text, sizeof text, "Unknown error %u.", code);
    return text;
}

} // namespace pal
