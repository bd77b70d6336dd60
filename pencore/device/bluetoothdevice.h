// The Bluetooth pen link: the abstract link BTDevice, the packet framing on
// the RFCOMM stream, the accepted pen names, the address forms and the
// pairing status the library derives from them.
//
// A wireless pen connects to the PC's RFCOMM service "Pen Host" and sends
// framed pen messages: an 8-byte header (4 reserved bytes, u16 payload length
// of at most 1060, u16 byte sum of the payload) and the payload, one pen
// message. The PC answers with single command bytes, and greets an accepted
// pen with the byte 32. One implementation per Bluetooth stack derives from
// BTDevice (bluetoothms.h, bluetoothwc.h).
#pragma once

#include "pal/guid.h"
#include "pal/sync.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace korvi {

// The service the PC offers.
inline constexpr pal::Guid kPenHostServiceClass{
    0xDFE79EDA, 0xB45A, 0x40F7, {0x8D, 0x46, 0x6F, 0x18, 0x7C, 0x89, 0xAA, 0xDD}};
inline constexpr const char *kPenHostServiceName = "Pen Host";
// The byte an accepted pen gets first.
inline constexpr uint8_t kBtGreeting = 32;

// The names of pens that an inquiry lists (exact, case-sensitive).
inline constexpr const wchar_t *kAcceptedPenNames[] = {L"TVL.Zalto-Wireless"};
bool IsAcceptedPenName(std::wstring_view name);
// For a stack that names devices in narrow text: each accepted name is
// converted to the calling thread's multibyte encoding first.
bool IsAcceptedPenName(std::string_view name);
// Wide text in the calling thread's multibyte encoding ("" when a character
// has no form there).
std::string ToNarrow(std::wstring_view text);

// Packet framing.
inline constexpr size_t kBtHeaderSize = 8;
inline constexpr size_t kBtMaxPayload = 1060; // MAX_USB_MSG_LEN
inline constexpr size_t kBtPacketRecordSize = kBtHeaderSize + kBtMaxPayload;

struct BtPacketHeader {
    std::array<uint8_t, 4> reserved{};
    uint16_t payloadLength = 0;
    uint16_t checksum = 0;
};
BtPacketHeader ParseBtPacketHeader(const uint8_t *header8);
// The sum of the payload's bytes, modulo 65536.
uint16_t BtChecksum(const uint8_t *payload, size_t size);
// A whole packet around a payload (for the pen side of tests and tools).
std::vector<uint8_t> MakeBtPacket(const std::vector<uint8_t> &payload);

// Frames a byte stream that arrives in pieces of any size. A header whose
// length passes 1060 is dropped and the next byte starts a new header; a
// packet whose checksum does not match is dropped; a header of length 0 is an
// empty packet. Each good packet goes to the sink as its whole record (header
// and payload) with its payload length.
class BtPacketFramer {
public:
    using Sink = std::function<void(const uint8_t *record, size_t payloadLength)>;
    void Feed(const uint8_t *data, size_t size, const Sink &sink);
    size_t Delivered() const { return delivered_; }
    size_t DroppedTooLong() const { return droppedTooLong_; }
    size_t DroppedChecksum() const { return droppedChecksum_; }

private:
    void Complete(const Sink &sink);
    void Reset();

    std::array<uint8_t, kBtPacketRecordSize> record_{};
    size_t headerCount_ = 0;
    size_t payloadCount_ = 0;
    size_t expected_ = 0;
    size_t delivered_ = 0;
    size_t droppedTooLong_ = 0;
    size_t droppedChecksum_ = 0;
};

// Bluetooth addresses: 48 bits in the low bits of a uint64.
// "(00:12:34:56:78:ab)", most significant byte first.
std::string BtAddressText(uint64_t address);
// A stack's 6-byte address, byte 0 the most significant, and back.
uint64_t BtAddressFromBytes(const uint8_t *six);
std::array<uint8_t, 6> BtAddressToBytes(uint64_t address);

// Whether a pen may connect: with the USB-attached pen's address known only
// that pen; otherwise, while a peer is remembered, only that peer; else any.
bool MayConnect(uint64_t peer, uint64_t usbPen, uint64_t remembered);

// The pairing status the library reports with Bluetooth support initialised
// and a pen attached by USB: 4 link up, 0 the pen's own address unknown, 1
// its paired host unknown, 2 paired with this PC, 3 paired with another host.
int PenBtStatus(bool linkUp, uint64_t penAddress, uint64_t pairedHost, uint64_t localAddress);

// The pauses and time limits of the links (tests shorten them).
struct BtTimings {
    pal::Millis pairBeforeStop{2000};
    pal::Millis pairAfterStop{1000};
    pal::Millis pairAfterRemove{3000};
    pal::Millis readTimeout{10000};   // silence inside a packet that ends the link
    pal::Millis listenStopWait{3000}; // after these a log line says a thread is still waited for
    pal::Millis readStopWait{5000};
    pal::Millis inquiryWait{15000};
    pal::Millis reopenWait{1000}; // before a refused pen's port is opened again
};
BtTimings CurrentBtTimings();
namespace test {
void SetBtTimings(const BtTimings &timings);
void ResetBtTimings();
} // namespace test

// The abstract link the device manager holds.
class BTDevice {
public:
    using LinkCallback = std::function<void(int up)>;
    using ForeignPenCallback = std::function<void(uint32_t addressLow, uint32_t addressHigh)>;
    using PacketCallback = std::function<void(const uint8_t *payload, int length)>;
    // The Bluetooth address of the pen attached by USB (0 when unknown).
    using UsbPenAddress = std::function<uint64_t()>;

    explicit BTDevice(UsbPenAddress owner) : owner_(std::move(owner)) {}
    virtual ~BTDevice() = default;
    BTDevice(const BTDevice &) = delete;
    BTDevice &operator=(const BTDevice &) = delete;

    virtual bool StartListen() = 0;
    virtual void StopListen() = 0;
    virtual void Close() = 0;
    virtual void ReleaseRadio() = 0;
    virtual void Disconnect() = 0;
    virtual std::vector<uint64_t> Inquiry(bool known, bool search) = 0;
    virtual bool Pair(uint64_t address, const std::wstring &pin) = 0;
    virtual bool RemovePair(uint64_t address) = 0;
    virtual bool SendByte(uint8_t byte) = 0;
    virtual uint64_t GetAddress() = 0;

    // False: the stack or its radio is unusable, and the device is of no use.
    virtual bool HasRadio() const = 0;

    // Adds a service class to offer, unless it is there already.
    void AddServiceClass(const pal::Guid &serviceClass);
    std::vector<pal::Guid> ServiceClasses() const;
    pal::Guid ConnectionService() const;
    // Set before listening starts.
    void SetCallbacks(LinkCallback link, ForeignPenCallback foreignPen, PacketCallback packet);

    bool LinkUp() const { return linkUp_.load(); }
    uint64_t PeerAddress() const { return peer_.load(); }

protected:
    void CallLink(int up);
    void CallForeignPen(uint64_t address);
    void CallPacket(const uint8_t *payload, int length);
    bool HasLinkCallback() const;
    uint64_t UsbPenBtAddress() const { return owner_ ? owner_() : 0; }
    void SetConnectionService(const pal::Guid &service);

    std::atomic<bool> linkUp_{false};
    std::atomic<uint64_t> peer_{0};
    std::atomic<uint64_t> local_{0};

    std::mutex foundLock_;
    std::vector<uint64_t> found_; // addresses gathered by Inquiry

private:
    const UsbPenAddress owner_;
    mutable std::mutex lock_;
    std::vector<pal::Guid> serviceClasses_;
    pal::Guid connectionService_{};
    LinkCallback link_;
    ForeignPenCallback foreignPen_;
    PacketCallback packet_;
};

} // namespace korvi
