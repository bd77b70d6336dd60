/*
 * Turns a byte stream into checked pen packets, converts Bluetooth addresses between their forms
 * and decides which pen may connect. BtPacketFramer collects bytes across Feed calls, and Complete
 * tests the checksum before the sink sees a packet. BTDevice keeps its service classes and
 * callbacks under one mutex. The link time limits are one process-wide set behind a lock of its
 * own, handed out as copies.
 */
#include "bluetoothdevice.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cwchar>

namespace korvi {

namespace {
// Allocated once and not deleted, so a thread still running during static destruction finds a live
// mutex; timings() works the same way.
std::mutex &timingsLock()
{
    static std::mutex *m = new std::mutex;
    return *m;
}
BtTimings &timings()
{
    static BtTimings *t = new BtTimings;
    return *t;
}
} // namespace

BtTimings CurrentBtTimings()
{
    std::lock_guard lock(timingsLock());
    return timings();
}

namespace test {
void SetBtTimings(const BtTimings &t)
{
    std::lock_guard lock(timingsLock());
    timings() = t;
}
void ResetBtTimings()
{
    SetBtTimings(BtTimings{});
}
} // namespace test

std::string ToNarrow(std::wstring_view text)
{
    std::string out;
    std::mbstate_t state{};
    char buffer[MB_LEN_MAX];
    for (wchar_t ch : text) {
        const size_t n = std::wcrtomb(buffer, ch, &state);
        // One character without a narrow form discards the whole result, so a partly converted
        // name is never returned.
        if (n == size_t(-1))
            return {};
        out.append(buffer, n);
    }
    return out;
}

bool IsAcceptedPenName(std::wstring_view name)
{
    return std::any_of(std::begin(kAcceptedPenNames), std::end(kAcceptedPenNames),
                       [&](const wchar_t *accepted) { return name == accepted; });
}

bool IsAcceptedPenName(std::string_view name)
{
    return std::any_of(std::begin(kAcceptedPenNames), std::end(kAcceptedPenNames), [&](const wchar_t *accepted) {
        const std::string narrow = ToNarrow(accepted);
        // An accepted name that cannot be converted becomes ""; without the empty test it would
        // match a device with an empty name.
        return !narrow.empty() && name == narrow;
    });
}

BtPacketHeader ParseBtPacketHeader(const uint8_t *h)
{
    BtPacketHeader header;
    std::copy(h, h + 4, header.reserved.begin());
    // Both fields are little-endian: the bytes 0x24 0x04 give 0x0424, which is 1060.
    header.payloadLength = uint16_t(h[4] | h[5] << 8);
    header.checksum = uint16_t(h[6] | h[7] << 8);
    return header;
}

uint16_t BtChecksum(const uint8_t *payload, size_t size)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < size; ++i)
        sum += payload[i];
    // The cast keeps the low 16 bits: 300 bytes of 0xFF add up to 76500 and give 10964.
    return uint16_t(sum);
}

// The payload 1, 2, 3 gives 11 bytes with 3 at index 4 and 6 at index 6. Keep payloads within
// kBtMaxPayload, or BtPacketFramer drops the header.
std::vector<uint8_t> MakeBtPacket(const std::vector<uint8_t> &payload)
{
    const uint16_t length = uint16_t(payload.size());
    const uint16_t sum = BtChecksum(payload.data(), payload.size());
    std::vector<uint8_t> packet(kBtHeaderSize + payload.size());
    packet[4] = uint8_t(length);
    packet[5] = uint8_t(length >> 8);
    packet[6] = uint8_t(sum);
    packet[7] = uint8_t(sum >> 8);
    std::copy(payload.begin(), payload.end(), packet.begin() + kBtHeaderSize);
    return packet;
}

void BtPacketFramer::Feed(const uint8_t *data, size_t size, const Sink &sink)
{
    for (size_t i = 0; i < size; ++i) {
        if (headerCount_ < kBtHeaderSize) {
            record_[headerCount_++] = data[i];
            if (headerCount_ < kBtHeaderSize)
                continue;
            expected_ = ParseBtPacketHeader(record_.data()).payloadLength;
            if (expected_ > kBtMaxPayload) {
                ++droppedTooLong_;
                Reset();
            } else if (expected_ == 0) {
                Complete(sink); // nothing follows the header of an empty packet
            }
            continue;
        }
        // The length check on the header caps this index at 8 + 1059 = 1067, the last byte of
        // record_.
        record_[kBtHeaderSize + payloadCount_++] = data[i];
        if (payloadCount_ == expected_)
            Complete(sink);
    }
}

void BtPacketFramer::Complete(const Sink &sink)
{
    const BtPacketHeader header = ParseBtPacketHeader(record_.data());
    const size_t length = expected_;
    if (BtChecksum(record_.data() + kBtHeaderSize, length) == header.checksum) {
        ++delivered_;
        // Reset clears only the counters, so the sink can still read record_ until later bytes
        // overwrite it. The length was copied first because Reset zeroes expected_.
        Reset();
        if (sink)
            sink(record_.data(), length);
        return;
    }
    ++droppedChecksum_;
    Reset();
}

void BtPacketFramer::Reset()
{
    headerCount_ = 0;
    payloadCount_ = 0;
    expected_ = 0;
}

std::string BtAddressText(uint64_t address)
{
    // Two brackets, twelve digits, five colons and the terminator fill the 20 bytes exactly.
    char text[20];
    std::snprintf(text, sizeof text, "(%02x:%02x:%02x:%02x:%02x:%02x)", unsigned(address >> 40 & 0xFF),
                  unsigned(address >> 32 & 0xFF), unsigned(address >> 24 & 0xFF), unsigned(address >> 16 & 0xFF),
                  unsigned(address >> 8 & 0xFF), unsigned(address & 0xFF));
    return text;
}

uint64_t BtAddressFromBytes(const uint8_t *six)
{
    uint64_t address = 0;
    for (int i = 0; i < 6; ++i)
        address = address << 8 | six[i];
    return address;
}

std::array<uint8_t, 6> BtAddressToBytes(uint64_t address)
{
    std::array<uint8_t, 6> bytes{};
    for (int i = 0; i < 6; ++i)
        bytes[size_t(i)] = uint8_t(address >> (8 * (5 - i)));
    return bytes;
}

bool MayConnect(uint64_t peer, uint64_t usbPen, uint64_t remembered)
{
    // The USB pen's address outranks the remembered peer: with both known and different, the
    // remembered peer is refused.
    if (usbPen != 0)
        return peer == usbPen;
    return remembered == 0 || peer == remembered;
}

int PenBtStatus(bool linkUp, uint64_t penAddress, uint64_t pairedHost, uint64_t localAddress)
{
    if (linkUp)
        return 4;
    if (penAddress == 0)
        return 0;
    if (pairedHost == 0)
        return 1;
    // A localAddress of 0 also ends in 3 here, because pairedHost is not 0 at this point.
    return pairedHost == localAddress ? 2 : 3;
}

void BTDevice::AddServiceClass(const pal::Guid &serviceClass)
{
    std::lock_guard lock(lock_);
    if (std::find(serviceClasses_.begin(), serviceClasses_.end(), serviceClass) == serviceClasses_.end())
        serviceClasses_.push_back(serviceClass);
}

std::vector<pal::Guid> BTDevice::ServiceClasses() const
{
    std::lock_guard lock(lock_);
    return serviceClasses_;
}

pal::Guid BTDevice::ConnectionService() const
{
    std::lock_guard lock(lock_);
    return connectionService_;
}

void BTDevice::SetConnectionService(const pal::Guid &service)
{
    std::lock_guard lock(lock_);
    connectionService_ = service;
}

void BTDevice::SetCallbacks(LinkCallback link, ForeignPenCallback foreignPen, PacketCallback packet)
{
    std::lock_guard lock(lock_);
    link_ = std::move(link);
    foreignPen_ = std::move(foreignPen);
    packet_ = std::move(packet);
}

bool BTDevice::HasLinkCallback() const
{
    std::lock_guard lock(lock_);
    return bool(link_);
}

void BTDevice::CallLink(int up)
{
    LinkCallback f;
    {
        // The callback is copied under the lock and run without it, so it may call methods that
        // take lock_, such as ConnectionService, without deadlock. A callback replaced meanwhile
        // can therefore still be running after SetCallbacks returns.
        std::lock_guard lock(lock_);
        f = link_;
    }
    if (f)
        f(up);
}

void BTDevice::CallForeignPen(uint64_t address)
{
    ForeignPenCallback f;
    {
        std::lock_guard lock(lock_);
        f = foreignPen_;
    }
    // The address 0x0012345678AB is passed as low 0x345678AB and high 0x12.
    if (f)
        f(uint32_t(address), uint32_t(address >> 32));
}

void BTDevice::CallPacket(const uint8_t *payload, int length)
{
    PacketCallback f;
    {
        std::lock_guard lock(lock_);
        f = packet_;
    }
    if (f)
        f(payload, length);
}

} // namespace korvi
