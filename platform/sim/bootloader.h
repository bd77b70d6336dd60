// The simulated boot loader of the pen on the device bus.
//
// It answers the boot loader driver's requests (device descriptor,
// configuration, control transfers for progress and start, the bulk reset
// and the preparing request), takes the firmware through its bulk OUT pipe
// ("<path>\OUT<n>") and records every request and every transfer, zero-length
// ones included. Told to start the new firmware, it leaves the bus and, when
// configured so, comes back as a pen.
#pragma once

#include "pal/devices.h"
#include "sim/ids.h"
#include "sim/usbpen.h"

#include <map>
#include <optional>

namespace pal::sim {

struct BootLoaderConfig {
    uint16_t vendorId = kVendorId;
    uint16_t productId = 0x0104;
    uint16_t bcdDevice = 0x0100;
    uint16_t transferSize = 1024; // in the functional descriptor (type 0x21)
    uint16_t packetSize = 64;     // in the endpoint descriptor (type 5)
    uint8_t endpoint = 0x02;
    bool functionalDescriptor = true;
    bool zeroLengthDescriptor = false;                     // a descriptor of length 0 right after the interface
    std::optional<UsbPenConfig> comeBackAs = std::nullopt; // after the start request
    Millis bootDelay{50};                                  // between leaving the bus and the pen's arrival
    bool simulated = true;                                 // false: it stands for the boot loader of a real driver
};

class BootLoader : public Device {
public:
    struct Request {
        uint32_t code;
        std::vector<uint8_t> input;
        std::string pipe;
    };

    static std::shared_ptr<BootLoader> create(BootLoaderConfig config = {});

    const BootLoaderConfig &config() const { return config_; }
    std::string interfacePath() const;
    std::string pipeName() const; // "OUT2" for endpoint 0x02
    std::vector<uint8_t> configuration() const;

    std::vector<Request> requests() const;
    std::vector<std::vector<uint8_t>> transfers() const;
    std::vector<size_t> transferSizes() const;
    std::vector<uint8_t> received() const; // the bytes of all transfers in order
    bool booted() const;
    std::shared_ptr<UsbPen> returnedPen() const;

    // Faults.
    void stallWrites(bool stall);                       // writes never complete
    void limitWrites(std::optional<uint32_t> maxBytes); // writes take at most this much
    void freezeProgressAt(std::optional<uint32_t> bytes);
    void setProgressAnswerSize(size_t bytes); // the progress answer's length (4)
    void failRequests(uint32_t code, int count, uint32_t error = 31);

    // Device side.
    std::vector<Interface> interfaces() const override;
    uint32_t open(const std::string &pipe) override;
    void submit(const std::shared_ptr<IoRequest> &request) override;
    bool simulated() const override { return config_.simulated; }

private:
    explicit BootLoader(BootLoaderConfig config);
    void control(const std::shared_ptr<IoRequest> &request, std::unique_lock<std::mutex> &lock);
    void restart();

    const BootLoaderConfig config_;
    const uint32_t instance_;
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::vector<std::vector<uint8_t>> transfers_;
    std::vector<std::shared_ptr<IoRequest>> stalled_;
    std::map<uint32_t, std::pair<int, uint32_t>> faults_;
    uint32_t received_ = 0;
    bool stall_ = false;
    std::optional<uint32_t> writeLimit_;
    std::optional<uint32_t> frozenProgress_;
    size_t progressSize_ = 4;
    bool booted_ = false;
    std::shared_ptr<UsbPen> returned_;
};

} // namespace pal::sim
