// The Bluetooth pen link over the platform's RFCOMM sockets.
//
// The device finds the local radio, offers each service class through a
// listening RFCOMM socket registered in the Bluetooth name space, accepts one
// pen at a time on a listen thread (one per service class), and reads framed
// pen messages on a read thread. Threads are stopped by their abort events
// and joined; a thread that takes longer than its limit is logged and waited
// for.
#pragma once

#include "bluetoothdevice.h"

#include "pal/bluetooth.h"
#include "pal/sync.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace korvi {

// The name of an authentication result ("UNKNOWN ERROR" for others).
const char *BtErrorName(uint32_t code);

class MsBTDevice : public BTDevice {
public:
    explicit MsBTDevice(UsbPenAddress owner);
    ~MsBTDevice() override;

    bool StartListen() override;
    void StopListen() override;
    void Close() override;
    void ReleaseRadio() override;
    void Disconnect() override;
    std::vector<uint64_t> Inquiry(bool known, bool search) override;
    bool Pair(uint64_t address, const std::wstring &pin) override;
    bool RemovePair(uint64_t address) override;
    bool SendByte(uint8_t byte) override;
    uint64_t GetAddress() override { return local_.load(); }
    bool HasRadio() const override;

    bool InitHardware();
    uint64_t BytesReceived() const { return bytesReceived_.load(); }

private:
    struct Listener {
        explicit Listener(const pal::Guid &service) : service(service) {}
        ~Listener();
        const pal::Guid service;
        pal::bt::Socket socket = pal::bt::kInvalidSocket;
        pal::bt::SocketEvent accept;
        pal::bt::SocketEvent abort;
    };

    void ListenThread(Listener &listener);
    void OnAcceptEvent(Listener &listener);
    void StartReadThread(pal::bt::Socket socket);
    void ReadThread();
    void Read(pal::bt::Socket socket);
    void ReadOnePacket(pal::bt::Socket socket);
    int ExactRead(pal::bt::Socket socket, uint8_t *buffer, int count);
    int DoRecvInnerLoop(pal::bt::Socket socket, uint8_t *buffer, int count);
    pal::bt::RadioHandle Radio() const;

    mutable std::mutex radioLock_;
    pal::bt::RadioHandle radio_;

    std::mutex connectionLock_;
    pal::bt::Socket connection_ = pal::bt::kInvalidSocket;

    // Replaced only while no read thread runs, under the read-thread lock.
    std::unique_ptr<pal::bt::SocketEvent> readEvent_;
    std::unique_ptr<pal::bt::SocketEvent> abortEvent_;
    std::unique_ptr<pal::Thread> readThread_;
    // Opened once the new link has been announced, so that its end is never
    // reported before its start.
    pal::Event readGate_{pal::Event::Mode::ManualReset, true};
    std::atomic<bool> readStop_{false};

    std::mutex listLock_;
    std::vector<std::shared_ptr<Listener>> listeners_;
    std::vector<std::unique_ptr<pal::Thread>> listenThreads_;
    std::atomic<bool> listenNotStarted_{true};

    std::atomic<uint64_t> bytesReceived_{0};
};

} // namespace korvi
