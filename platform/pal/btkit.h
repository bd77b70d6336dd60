// The Bluetooth kit of the other Bluetooth stack: its stack interface, RFCOMM
// ports with data and event notifications, the RFCOMM interface object
// (server channel and security) and SDP service records.
//
// The kit ships with that stack's library; where the library cannot be
// loaded (always, on this system) nothing of the kit is used. The kit's
// classes hand every call to the stack behind them (Stack below): the
// simulated stack of the tests (sim/btkit.h), which calls the notifications
// on a thread of its own, one at a time. Without a stack behind it the kit
// answers as on a PC without that stack: no device ready, no channel, no
// record, no port.
#pragma once

#include "pal/guid.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pal::btkit {

using BdAddr = std::array<uint8_t, 6>;
class Stack;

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

private:
    Stack *const stack_; // the stack it was made on, or null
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
    Stack *const stack_;
    const uint64_t id_;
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

private:
    Stack *const stack_;
};

// The stack behind the kit's classes. Each kit object passes its calls on to
// the stack that was there when it was made (with itself where the stack
// needs to know the caller).
class Stack {
public:
    virtual ~Stack() = default;
    // A kit object is made or goes; once Remove returns, no notification
    // runs on the object any more.
    virtual void Add(BtIf *kit) = 0;
    virtual void Remove(BtIf *kit) = 0;
    virtual void Add(RfCommPort *port) = 0;
    virtual void Remove(RfCommPort *port) = 0;

    virtual bool IsDeviceReady() = 0;
    virtual bool IsStackServerUp() = 0;
    virtual bool GetLocalDeviceAddress(BdAddr *address) = 0;
    virtual bool StartInquiry(BtIf *kit) = 0;
    virtual std::vector<BtIf::RemoteDevice> RemoteDevices() = 0;
    // The bond's result, once the PIN request has been answered.
    virtual int Bond(const BdAddr &address) = 0;
    virtual void PinReply(const BdAddr &address, int replyKind, const std::string &pin) = 0;
    virtual bool UnBond(const BdAddr &address) = 0;

    // The server channel assigned, or nullopt.
    virtual std::optional<uint8_t> AssignScnValue() = 0;
    virtual bool SetSecurityLevel(const std::string &serviceName, uint8_t level, bool isServer) = 0;

    // A service record's life and its steps (0 or the step's error).
    virtual uint64_t CreateRecord() = 0;
    virtual void DeleteRecord(uint64_t record) = 0;
    virtual int AddServiceClassIdList(uint64_t record, const std::vector<Guid> &classes) = 0;
    virtual int AddServiceName(uint64_t record, const std::string &name) = 0;
    virtual int AddRFCommProtocolDescriptor(uint64_t record, uint8_t scn) = 0;
    virtual int MakePublicBrowseable(uint64_t record) = 0;
    virtual int CommitRecord(uint64_t record) = 0;

    virtual int OpenServer(RfCommPort *port, uint8_t scn, uint16_t mtu) = 0;
    virtual int Close(RfCommPort *port) = 0;
    virtual bool IsConnected(const RfCommPort *port, BdAddr *peer) = 0;
    virtual int Write(RfCommPort *port, const void *data, uint16_t length, uint16_t *written) = 0;
};

// Puts the stack behind the kit (null: none). It must outlive every kit
// object made while it is there.
void UseStack(Stack *stack);

} // namespace pal::btkit
