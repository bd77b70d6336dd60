// The simulated stack behind the Bluetooth kit (pal/btkit.h).
//
// Tests set up the stack (ready or not, its address, known devices, devices
// that answer an inquiry, the PIN a bond wants, failures of single steps)
// and play the pen's side: a pen connects to the open server port, sends
// bytes in pieces of any size, or the connection fails. The kit's
// notifications run on the simulated stack's own thread, one at a time, in
// the order the test caused them. A program that loads the simulation has
// this stack behind the kit from then on.
#pragma once

#include "pal/btkit.h"
#include "pal/sync.h"

#include <memory>
#include <optional>

namespace pal::sim {

struct BtKitConfig {
    bool deviceReady = true;
    bool serverUp = true;
    bool addressReadable = true;
    uint64_t localAddress = 0x0010C6A1B2C3;
    uint8_t scn = 5;
    int openResult = 0; // the result of OpenServer
    bool assignScnFails = false;
    bool securityFails = false;
    int failingSdpStep = 0; // 1-5: class list, name, protocol, browseable, commit
    int sdpError = 7;
};

class BtKit {
public:
    struct SdpRecord {
        std::vector<Guid> classes;
        std::string name;
        uint8_t scn = 0;
        bool browseable = false;
        bool committed = false;
    };
    struct Security {
        std::string service;
        uint8_t level;
        bool server;
    };
    struct PortOpen {
        uint8_t scn;
        uint16_t mtu;
    };

    static BtKit &instance();
    // Back to a fresh stack with this set-up (no port is open, nothing recorded).
    void reset(BtKitConfig config = {});

    void addRemoteDevice(uint64_t address, std::string name, bool paired);
    void addResponder(uint64_t address, std::string name, bool connected = false);
    void expectPin(uint64_t address, std::string pin);

    // The pen's side. connect is false when no server port is open.
    bool connect(uint64_t peer);
    void send(const std::vector<uint8_t> &bytes, size_t piece);
    void connectionError();
    // Waits until every notification the test caused has run.
    bool waitIdle(Millis timeout = Millis(5000));

    // What the kit's users did.
    std::optional<SdpRecord> liveRecord() const; // a record that exists now
    std::vector<Security> securityCalls() const;
    std::vector<PortOpen> portOpens() const;
    int portCloses() const;
    bool portOpen() const;
    std::vector<uint8_t> written() const; // bytes written on the port, in order
    std::vector<std::string> pinReplies() const;
    std::vector<uint64_t> unbonds() const;
    int inquiries() const;

    BtKit(const BtKit &) = delete;
    BtKit &operator=(const BtKit &) = delete;

private:
    BtKit();
    ~BtKit();
    friend struct BtKitAccess; // the kit's classes reach the stack through it
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace pal::sim
