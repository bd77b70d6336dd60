// The simulated Bluetooth radio and the pen's end of an RFCOMM connection.
//
// A BtRadio plugs into the in-process Bluetooth stack (pal/bluetooth.h): it
// has a name and an address, a list of devices it remembers or can find,
// and answers pairing (a PIN per device) and removal, recording each call. A
// BtPenLink is a pen that connects to a service of the PC: it sends raw
// bytes (framed packets are the test's business) and reads what the PC sends.
#pragma once

#include "pal/bluetooth.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace pal::sim {

struct BtRadioConfig {
    std::wstring name = L"simulated radio";
    bt::Address address = 0x00A0B1C2D3E4;
    uint32_t infoError = 0; // the radio information cannot be read
    bool searchCloseFails = false;
};

class BtRadio : public bt::RadioDevice, public std::enable_shared_from_this<BtRadio> {
public:
    struct Authentication {
        bt::Address address;
        std::wstring pin;
    };

    static std::shared_ptr<BtRadio> create(BtRadioConfig config = {});
    // Plugs it into the stack / takes it out again.
    void plug();
    void unplug();

    void addDevice(bt::DeviceInfo device);
    // Pairing with the address succeeds with exactly this PIN (else 1244).
    void expectPin(bt::Address address, std::wstring pin);

    std::vector<Authentication> authentications() const;
    std::vector<bt::Address> removals() const;
    std::optional<bt::DeviceSearch> lastSearch() const;

    bt::RadioInfo info() const override;
    uint32_t infoError() const override { return config_.infoError; }
    bool searchCloseFails() const override { return config_.searchCloseFails; }
    std::vector<bt::DeviceInfo> devices() const override;
    void searched(const bt::DeviceSearch &search) override;
    uint32_t authenticate(bt::Address address, const std::wstring &pin) override;
    uint32_t remove(bt::Address address) override;

private:
    explicit BtRadio(BtRadioConfig config) : config_(std::move(config)) {}

    const BtRadioConfig config_;
    mutable std::mutex mutex_;
    std::vector<bt::DeviceInfo> devices_;
    std::map<bt::Address, std::wstring> pins_;
    std::vector<Authentication> authentications_;
    std::vector<bt::Address> removals_;
    std::optional<bt::DeviceSearch> lastSearch_;
};

class BtPenLink {
public:
    // Connects as the pen with this address; null when the PC offers no
    // such service.
    static std::unique_ptr<BtPenLink> connect(bt::Address pen, const Guid &service);
    ~BtPenLink();
    BtPenLink(const BtPenLink &) = delete;
    BtPenLink &operator=(const BtPenLink &) = delete;

    bool send(const std::vector<uint8_t> &bytes);
    // What the PC has sent, waiting until count bytes came (or the time
    // passed, or the PC closed); everything that came.
    std::vector<uint8_t> receive(size_t count, Millis timeout);
    // True when the PC has closed the connection within the time.
    bool closedByPc(Millis timeout);
    void close();

private:
    explicit BtPenLink(int fd) : fd_(fd) {}
    int fd_;
};

} // namespace pal::sim
