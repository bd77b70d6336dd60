// The Bluetooth kit of the other Bluetooth stack: its stack interface, RFCOMM
// ports with data and event notifications, the RFCOMM interface object
// (server channel and security) and SDP service records.
//
// The kit ships with that stack's library; where the library cannot be
// loaded (always, on this system) nothing of the kit is used. Here the kit's
// classes run on a simulated stack (sim/btkit.h), which calls the
// notifications on a thread of its own, one at a time.
#pragma once

#include "pal/guid.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace pal::btkit {

using BdAddr = std::array<uint8_t, 6>;

inline constexpr int kBondSuccess = 0;
inline constexpr int kBondFail = 3;
inline constexpr int kPortSuccess = 0;
inline constexpr int kPortNotConnected = 3;

class BtIf {
public:
    BtIf();
    virtual ~BtIf();
    BtIf(const BtIf &) = delete;
    BtIf &operator=(const BtIf &) = delete;

    bool IsDeviceReady() const;
    bool IsStackServerUp() const;
    bool GetLocalDeviceAddress(BdAddr *address) const;
    // An inquiry reports each device that answers through OnDeviceResponded.
    bool StartInquiry();
    void StopInquiry();
    struct RemoteDevice {
        BdAddr address{};
        std::string name;
        bool paired = false;
    };
    // The stack's list of known remote devices.
    std::vector<RemoteDevice> RemoteDevices() const;
    // Bonding asks for the PIN through the callback, which answers with PinReply.
    using PinRequest = std::function<void(BtIf &kit, const BdAddr &address)>;
    int Bond(const BdAddr &address, const PinRequest &pinRequest);
    void PinReply(const BdAddr &address, int replyKind, const uint8_t *pin, int length);
    bool UnBond(const BdAddr &address);

    virtual void OnDeviceResponded(const BdAddr &, const std::array<uint8_t, 3> &, const std::string &, bool) {}
    virtual void OnInquiryComplete(bool, int) {}

protected:
    // No notification runs after this returns (a subclass calls it first in
    // its destructor).
    void EndNotifications();
};

class RfCommIf {
public:
    bool AssignScnValue(const Guid &service, uint8_t scn, const std::string &serviceName);
    uint8_t GetScn() const { return scn_; }
    bool SetSecurityLevel(const std::string &serviceName, uint8_t level, bool isServer);

private:
    uint8_t scn_ = 0;
};

class SdpService {
public:
    SdpService();
    ~SdpService(); // the record goes with the object
    SdpService(const SdpService &) = delete;
    SdpService &operator=(const SdpService &) = delete;

    int AddServiceClassIdList(int count, const Guid *classes);
    int AddServiceName(const std::string &name);
    int AddRFCommProtocolDescriptor(uint8_t scn);
    int MakePublicBrowseable();
    int CommitRecord();

private:
    uint64_t id_;
};

class RfCommPort {
public:
    enum : uint32_t { kEventConnected = 0x200, kEventConnectError = 0x8000 };

    RfCommPort();
    virtual ~RfCommPort();
    RfCommPort(const RfCommPort &) = delete;
    RfCommPort &operator=(const RfCommPort &) = delete;

    int OpenServer(uint8_t scn, uint16_t mtu);
    int Close();
    bool IsConnected(BdAddr *peer) const;
    int Write(const void *data, uint16_t length, uint16_t *written);

    virtual void OnDataReceived(const void *, uint16_t) {}
    virtual void OnEventReceived(uint32_t) {}

protected:
    void EndNotifications();
};

} // namespace pal::btkit
