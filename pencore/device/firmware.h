// Firmware download to the pen's boot loader.
//
// A pen without working firmware shows up as a boot loader. RunFirmwareUpdate
// opens the first boot loader present, checks its identity, takes the image
// the library carries as resource "BINARY"/1013, checks the image's trailer
// (the placeholder this source tree carries goes to a simulated boot loader
// only; a real one is refused with a log line),
// writes the image through the boot loader's bulk OUT pipe in chunks of its
// transfer size, waits until the boot loader has taken it all, and starts the
// new firmware. Everything runs synchronously on the calling thread; failures
// end the update quietly (texts on the standard output and error streams only).
#pragma once

#include "usbaccess.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace korvi {

inline constexpr uint16_t kBootLoaderVendorId = 0x0A93;
inline constexpr uint16_t kBootLoaderProductId = 0x0104;

// The boot loader's class requests (to interface 0).
inline constexpr uint8_t kDfuRequestTypeIn = 0xA1;  // class, interface, device to host
inline constexpr uint8_t kDfuRequestTypeOut = 0x21; // class, interface, host to device
inline constexpr uint8_t DFUALT_GETPROGRESS = 7;
inline constexpr uint8_t DFUALT_BOOT = 8;

// The resource id of the image for a pen product; nullopt for a product
// without an image.
std::optional<int> FirmwareImageIdForProduct(uint16_t productId);
// The image that is sent: that of the first known pen product with one.
std::optional<int> ChosenFirmwareImageId();

// The image kind in the trailer that the u32 at offset 20 points at (its two
// lowest bits cleared) when that trailer holds the marker; nullopt otherwise.
std::optional<uint32_t> FirmwareImageKind(const uint8_t *image, size_t size);
// The trailer check: a trailer with the marker and the kind of pen firmware.
bool IsValidFirmwareImage(const uint8_t *image, size_t size);

// The boot loader device: a device opened by path with the boot loader's
// requests, plus what the download learns from its configuration.
class CSorix2BootDevice : public CPlugAndPlayDevice {
public:
    // Reads the configuration through this object's handle and takes the
    // transfer size (wTransferSize of the first functional descriptor), the
    // packet size and the address of the first endpoint.
    bool ReadTransferParameters();
    // Writes the image in chunks of the transfer size through the OUT pipe
    // and waits until the boot loader reports that it has all of it.
    bool DownloadFirmware(const uint8_t *image, size_t size);
    // One transfer of length bytes (0 allowed); a transfer shorter than the
    // transfer size that ends on a packet boundary is closed by a transfer of
    // 0 bytes. written: the bytes taken.
    bool BulkWrite(const uint8_t *data, int length, int *written);
    // DFUALT_GETPROGRESS: the image bytes the boot loader has taken in.
    bool GetProgress(uint32_t *progress);
    // DFUALT_BOOT: start the new firmware.
    bool Boot();

    bool Verbose() const { return mVerbose; }
    int TransferSize() const { return mTransferSize; }
    int PacketSize() const { return mPacketSize; }
    uint8_t EndpointAddress() const { return mEndpointAddress; }

private:
    bool mVerbose = false;
    int mTransferSize = 0;
    int mPacketSize = 0;
    uint8_t mEndpointAddress = 0;
};

// One update of the first boot loader present; false when it ended before
// the new firmware was started (also when there is nothing to update).
bool RunFirmwareUpdate();

namespace test {
// How long the progress may stand still before the download gives up
// (10 s by default), and the pause between two progress requests.
void SetFirmwareProgressLimits(pal::Millis stall, pal::Millis pause);
void ResetFirmwareProgressLimits();
} // namespace test

} // namespace korvi
