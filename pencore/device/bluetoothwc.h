// The Bluetooth pen link over the other Bluetooth stack and its kit.
//
// WcStack collects the pens an inquiry finds; WcCommPort frames the packets
// that arrive on its RFCOMM port, byte by byte, and queues them and its
// connection events; WcBTDevice offers the service through an SDP record and
// a server port, and runs a packet thread (packets to the packet callback)
// and a connection-event thread (accepting or refusing a pen). The kit calls
// the notifications on its own threads; they only fill queues and wake the
// two threads.
#pragma once

#include "bluetoothdevice.h"

#include "pal/btkit.h"
#include "pal/sync.h"

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace korvi {

class WcBTDevice;

class WcStack : public pal::btkit::BtIf {
public:
    explicit WcStack(WcBTDevice *owner) : owner_(owner) {}
    ~WcStack() override { EndNotifications(); }
    void OnDeviceResponded(const pal::btkit::BdAddr &address, const std::array<uint8_t, 3> &deviceClass,
                           const std::string &name, bool connected) override;

private:
    WcBTDevice *const owner_;
};

class WcCommPort : public pal::btkit::RfCommPort {
public:
    enum Event : int { kConnected = 0, kConnectionError = 1 };

    WcCommPort() = default;
    ~WcCommPort() override { EndNotifications(); }

    void OnDataReceived(const void *data, uint16_t length) override;
    void OnEventReceived(uint32_t flags) override;

    // Under the packet-queue lock: hands out every queued packet (whole
    // records) in order.
    template <class F> void TakePackets(F &&f)
    {
        std::lock_guard lock(packetLock_);
        while (!packets_.empty()) {
            std::vector<uint8_t> record = std::move(packets_.front());
            packets_.pop_front();
            f(record);
        }
    }
    template <class F> void TakeEvents(F &&f)
    {
        std::lock_guard lock(eventLock_);
        while (!events_.empty()) {
            const int event = events_.front();
            events_.pop_front();
            f(event);
        }
    }

    pal::Event &PacketEvent() { return packetEvent_; }
    pal::Event &ConnectionEvent() { return connectionEvent_; }
    uint64_t StoredPeer() const { return peer_.load(); }
    bool MarkedConnected() const { return connected_.load(); }
    void MarkConnected(bool connected) { connected_ = connected; }
    void SetService(const pal::Guid &service);
    pal::Guid Service() const;
    size_t PacketsQueuedInAll() const { return counted_.load(); }

private:
    pal::Event packetEvent_{pal::Event::Mode::AutoReset};
    pal::Event connectionEvent_{pal::Event::Mode::AutoReset};
    std::mutex packetLock_;
    std::mutex eventLock_;
    BtPacketFramer framer_; // used by the kit's one notification thread
    std::deque<std::vector<uint8_t>> packets_;
    std::deque<int> events_;
    std::atomic<uint64_t> peer_{0};
    std::atomic<bool> connected_{false};
    std::atomic<size_t> counted_{0};
    mutable std::mutex serviceLock_;
    pal::Guid service_{};
};

class WcBTDevice : public BTDevice {
public:
    explicit WcBTDevice(UsbPenAddress owner);
    ~WcBTDevice() override;

    bool StartListen() override;
    void StopListen() override { Close(); }
    void Close() override;
    void ReleaseRadio() override { Close(); }
    void Disconnect() override;
    std::vector<uint64_t> Inquiry(bool known, bool search) override;
    bool Pair(uint64_t address, const std::wstring &pin) override;
    bool RemovePair(uint64_t address) override;
    bool SendByte(uint8_t byte) override;
    uint64_t GetAddress() override { return local_.load(); }
    bool HasRadio() const override { return radio_; }

    // From WcStack: a pen an inquiry found.
    void AddFoundDevice(uint64_t address);

private:
    bool MakeSdpRecord();
    bool OpenServerPort();
    void StartThreads();
    void StopThreads();
    void PacketThread(const pal::StopToken &token);
    void ConnectionEventThread(const pal::StopToken &token);
    void OnConnectionEvent(int event);

    WcStack stack_;
    WcCommPort port_;
    std::unique_ptr<pal::btkit::SdpService> sdp_;
    pal::btkit::RfCommIf rfcomm_;
    std::wstring pin_;
    std::atomic<bool> stop_{false};
    bool radio_ = false;

    std::mutex threadsLock_;
    std::unique_ptr<pal::Thread> packetThread_;
    std::unique_ptr<pal::Thread> connectionThread_;
};

} // namespace korvi
