/*
 * Finds the boot loader's device interface, checks its USB ids, picks a firmware image from the
 * resources and downloads it over a bulk pipe before sending the boot request. RunFirmwareUpdate
 * drives the sequence and gives up at the first step that fails, so the boot request goes out only
 * after the boot loader has reported at least as many bytes as the image holds. Control requests
 * and progress polls use one device object, the image data a second one opened on the same path.
 * The transfer and packet sizes come from the device's configuration descriptors and must be known
 * before any data is sent.
 */
#include "firmware.h"

#include "devicemanager.h"
#include "firmwareimage.h"

#include "corelog.h"

#include "pal/error.h"
#include "pal/resources.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

namespace korvi {

namespace {

using namespace firmwareimage;
constexpr uint8_t kFunctionalDescriptor = 0x21;
constexpr uint8_t kEndpointDescriptor = 5;
constexpr int kConfigurationSize = 1024;
constexpr int kBootDescriptorSize = 64;
constexpr pal::Millis kBeforeBoot{200};
constexpr pal::Millis kDefaultStall{10000};
constexpr pal::Millis kDefaultPause{5};

// Held as millisecond counts in atomics, so the limits can be changed from another thread than the
// one downloading.
std::atomic<int64_t> g_stallMs{kDefaultStall.count()};
std::atomic<int64_t> g_pauseMs{kDefaultPause.count()};

// Assembles the bytes little-endian, independent of host byte order and alignment: 01 02 00 00
// gives 0x201.
uint32_t readU32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t readU16(const uint8_t *p)
{
    return uint16_t(p[0] | p[1] << 8);
}

} // namespace

std::optional<int> FirmwareImageIdForProduct(uint16_t productId)
{
    switch (productId) {
    case 0x0010:
        return 4;
    case 0x0103:
        return 1013;
    case 0x0106:
        return 1016;
    default:
        return std::nullopt;
    }
}

// Takes the first known product that has an image, not the product of the connected pen. With the
// list 0x0103, 0x0201, 0x010C the first entry already matches, so the result is 1013.
std::optional<int> ChosenFirmwareImageId()
{
    for (uint16_t product : kKnownPenProducts)
        if (auto id = FirmwareImageIdForProduct(product))
            return id;
    return std::nullopt;
}

std::optional<uint32_t> FirmwareImageKind(const uint8_t *image, size_t size)
{
    // An image too short to hold the trailer pointer has no trailer either.
    if (!image || size < kTrailerPointerOffset + 4)
        return std::nullopt;
    const uint32_t pointer = readU32(image + kTrailerPointerOffset);
    if (pointer == kNoTrailer)
        return std::nullopt;
    // The low two bits are cleared to align the offset, so a pointer of 0x1003 reads the marker at
    // 0x1000 and the kind at 0x1004. The 64-bit type keeps at + 8 from wrapping for a pointer near
    // the 32-bit limit.
    const uint64_t at = pointer & ~uint32_t(3);
    if (at + 8 > size || readU32(image + at) != kTrailerMarker)
        return std::nullopt;
    return readU32(image + at + 4);
}

bool IsValidFirmwareImage(const uint8_t *image, size_t size)
{
    return FirmwareImageKind(image, size) == kPenFirmwareKind;
}

// Returns true once the configuration was read, even if neither descriptor was found; callers must
// therefore test the sizes for 0 themselves. The first descriptor of each type wins.
bool CSorix2BootDevice::ReadTransferParameters()
{
    uint8_t config[kConfigurationSize];
    int count = 0;
    if (!GetConfiguration(config, sizeof config, &count))
        return false;
    bool functional = false, endpoint = false;
    // Each descriptor starts with its length and its type. The walk ends at
    // the end of the bytes returned, at a length of 0, or at a descriptor that
    // runs past the end; fields are taken only from a descriptor that holds them.
    for (int at = 0; at + 2 <= count;) {
        const int length = config[at];
        const uint8_t type = config[at + 1];
        if (length == 0 || at + length > count)
            break;
        // The transfer size occupies bytes 5 and 6, hence a minimum length of 7; the endpoint's
        // packet size in bytes 4 and 5 likewise needs 6.
        if (type == kFunctionalDescriptor && !functional && length >= 7) {
            mTransferSize = readU16(config + at + 5);
            functional = true;
        } else if (type == kEndpointDescriptor && !endpoint && length >= 6) {
            mPacketSize = readU16(config + at + 4);
            mEndpointAddress = config[at + 2];
            endpoint = true;
        }
        at += length;
    }
    return true;
}

bool CSorix2BootDevice::DownloadFirmware(const uint8_t *image, size_t size)
{
    if (mTransferSize == 0)
        ReadTransferParameters();
    if (mTransferSize == 0 || mPacketSize == 0)
        return false;
    if (!SendRequest9C())
        return false;
    if (!BulkReset(mEndpointAddress))
        return false;

    CSorix2BootDevice pipe;
    // The low four bits are the endpoint number, so address 0x02 opens "OUT2".
    const std::string pipeName = "OUT" + std::string(1, char('0' + (mEndpointAddress & 0x0F)));
    if (!pipe.Open(DevicePath(), pipeName))
        return false;
    const size_t chunkSize = size_t(mTransferSize);
    // With a transfer size of 4096, an image of 10000 bytes goes out as 4096, 4096 and 1808.
    for (size_t at = 0; at < size; at += chunkSize) {
        const int chunk = int(std::min(chunkSize, size - at));
        int written = 0;
        if (!pipe.BulkWrite(image + at, chunk, &written))
            return false;
        if (written != chunk) {
            // A chunk the boot loader did not take whole leaves a hole in the image.
            std::fprintf(stderr, "ERROR: bulk write took %d of %d bytes\n", written, chunk);
            std::fflush(stderr);
            return false;
        }
    }
    // An image that divides evenly into chunks ends with a full one, after which BulkWrite adds no
    // zero-length write, so the end of the data is marked here.
    if (size % chunkSize == 0) {
        int written = 0;
        if (!pipe.BulkWrite(image, 0, &written))
            return false;
    }
    pipe.Close();

    // The boot loader counts what it has taken in. It gets a short pause
    // between two requests, and the download gives up when the count has not
    // grown for the stall limit.
    const pal::Millis stall(g_stallMs.load());
    const pal::Millis pause(g_pauseMs.load());
    uint32_t best = 0;
    auto lastGain = std::chrono::steady_clock::now();
    for (;;) {
        uint32_t progress = 0;
        if (!GetProgress(&progress))
            return false;
        if (progress >= size)
            return true;
        const auto now = std::chrono::steady_clock::now();
        // Only a count above the best so far restarts the stall clock; a repeated or falling count
        // lets it run on.
        if (progress > best) {
            best = progress;
            lastGain = now;
        } else if (now - lastGain >= stall) {
            std::fprintf(stderr, "ERROR: the boot loader took %u of %zu bytes and no more\n", best, size);
            std::fflush(stderr);
            return false;
        }
        pal::Sleep(pause);
    }
}

// Writes one chunk and closes it with a zero-length write when it is shorter than the transfer
// size but a multiple of the packet size, since no short packet would then end it. With sizes 4096
// and 64, a chunk of 128 gets one, while 100 and 4096 do not.
bool CSorix2BootDevice::BulkWrite(const uint8_t *data, int length, int *written)
{
    if (written)
        *written = 0;
    if (mTransferSize == 0)
        ReadTransferParameters();
    int taken = 0;
    if (!Write(data, length, &taken))
        return false;
    int total = taken;
    if (length < mTransferSize && mPacketSize > 0 && length % mPacketSize == 0) {
        int zero = 0;
        const bool ok = Write(data, 0, &zero);
        total += zero;
        if (written)
            *written = total;
        return ok;
    }
    if (written)
        *written = total;
    return true;
}

// Leaves the caller's value untouched unless exactly four bytes came back.
bool CSorix2BootDevice::GetProgress(uint32_t *progress)
{
    uint8_t answer[4] = {};
    int count = 0;
    if (!ControlIn(kDfuRequestTypeIn, DFUALT_GETPROGRESS, 0, 0, answer, 4, &count))
        return false;
    if (count != 4) {
        std::fprintf(stderr, "ERROR: A successful GETPROGRESS did return %d bytes (must be 4 bytes)\n", count);
        std::fflush(stderr);
        return false;
    }
    *progress = readU32(answer);
    return true;
}

bool CSorix2BootDevice::Boot()
{
    return ControlOut(kDfuRequestTypeOut, DFUALT_BOOT, 0, 0, nullptr, 0);
}

bool RunFirmwareUpdate()
{
    CSorix2BootDevice boot; // closed when the update ends, whichever way
    if (!boot.OpenFirst(kBootLoaderInterfaceClass))
        return false;
    uint8_t descriptor[kBootDescriptorSize] = {};
    int count = 0;
    if (!boot.GetDeviceDescriptor(descriptor, sizeof descriptor, &count))
        return false;
    // The vendor id is at bytes 8 and 9 and the product id at 10 and 11, so fewer than 12 bytes
    // cannot identify the device.
    if (count < 12 || readU16(descriptor + 8) != kBootLoaderVendorId ||
        readU16(descriptor + 10) != kBootLoaderProductId)
        return false;
    const auto id = ChosenFirmwareImageId();
    if (!id)
        return false;
    const auto image = pal::FindResource("BINARY", *id);
    if (!image)
        return false;
    if (FirmwareImageKind(image->data(), image->size()) == kPlaceholderKind) {
        // Not pen firmware: it may go to the simulated boot loader only.
        if (!boot.Handle().onSimulatedDevice()) {
            core_logf(kLogError,
                      "Firmware update refused: the image carried is a placeholder, not pen firmware; "
                      "the boot loader %s is left as it is",
                      boot.DevicePath().c_str());
            return false;
        }
    } else if (!IsValidFirmwareImage(image->data(), image->size())) {
        return false;
    }
    if (!boot.DownloadFirmware(image->data(), image->size()))
        return false;
    // The boot request must follow a completed download, and the boot loader is given 200 ms
    // between the two.
    pal::Sleep(kBeforeBoot);
    return boot.Boot();
}

namespace test {

// The two values are stored one after the other, so set them before a download starts if they must
// apply together.
void SetFirmwareProgressLimits(pal::Millis stall, pal::Millis pause)
{
    g_stallMs = stall.count();
    g_pauseMs = pause.count();
}

void ResetFirmwareProgressLimits()
{
    SetFirmwareProgressLimits(kDefaultStall, kDefaultPause);
}

} // namespace test

} // namespace korvi
