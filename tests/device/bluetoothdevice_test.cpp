// The Bluetooth link's packets, addresses, names, accept rule and status.
#include "device/bluetoothdevice.h"
#include "device/bluetoothms.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using Bytes = std::vector<uint8_t>;
using namespace korvi;

namespace {

// Steps the bytes by 31 modulo 256, so seed 1 gives 1, 32, 63 and so on. As 31 is odd, no value
// repeats within 256 bytes, and a lost or shifted byte shows in the comparison. Size 0 gives an
// empty payload.
Bytes payloadOf(size_t size, uint8_t seed = 1)
{
    Bytes p(size);
    for (size_t i = 0; i < size; ++i)
        p[i] = uint8_t(seed + i * 31);
    return p;
}

// Feeds the stream in pieces of the given size; the payloads delivered.
std::vector<Bytes> frame(const Bytes &stream, size_t piece, BtPacketFramer &framer)
{
    std::vector<Bytes> out;
    // The last piece may be shorter than the others. The piece size must not be 0, or the loop
    // would never advance.
    for (size_t at = 0; at < stream.size(); at += piece) {
        const size_t n = std::min(piece, stream.size() - at);
        framer.Feed(stream.data() + at, n, [&](const uint8_t *record, size_t length) {
            // The record starts at the header while the length counts the payload alone, so the
            // payload lies between kBtHeaderSize and kBtHeaderSize + length.
            EXPECT_EQ(ParseBtPacketHeader(record).payloadLength, length);
            out.emplace_back(record + kBtHeaderSize, record + kBtHeaderSize + length);
        });
    }
    return out;
}

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(BtPacket, HeaderAndChecksum)
{
    const Bytes packet = MakeBtPacket({0xFF, 0xFF, 0x01});
    // Four zero bytes, the length 3 with its low byte first, then the sum 0xFF + 0xFF + 0x01 =
    // 0x01FF, also low byte first. The payload starts at offset 8.
    EXPECT_EQ(packet, (Bytes{0, 0, 0, 0, 3, 0, 0xFF, 0x01, 0xFF, 0xFF, 0x01}));
    const BtPacketHeader h = ParseBtPacketHeader(packet.data());
    EXPECT_EQ(h.payloadLength, 3);
    EXPECT_EQ(h.checksum, 0x01FF);
    // The sum wraps at 65536.
    const Bytes big(300, 0xFF);
    // 300 * 255 is 76500, which leaves 10964 after the wrap.
    EXPECT_EQ(BtChecksum(big.data(), big.size()), uint16_t(300 * 0xFF));
}

TEST(BtPacket, FramingInPiecesOfAnySize)
{
    const Bytes a = payloadOf(1060), b = payloadOf(7, 9), c = payloadOf(0);
    // The stream is 1068 + 15 + 8 + 15 = 1106 bytes. The third packet is a bare header and must
    // still be delivered, as an empty payload.
    const Bytes stream = join({MakeBtPacket(a), MakeBtPacket(b), MakeBtPacket(c), MakeBtPacket(b)});
    // Pieces of 1 and 3 split the headers, and 8 is exactly one header. With 1000, the second
    // piece of 106 bytes holds the end of the first packet and the three others.
    for (size_t piece : {size_t(1), size_t(3), size_t(8), size_t(1000), stream.size()}) {
        // A new framer for each size, so that no half-read packet or count is carried over.
        BtPacketFramer framer;
        EXPECT_EQ(frame(stream, piece, framer), (std::vector<Bytes>{a, b, c, b})) << "pieces of " << piece;
        EXPECT_EQ(framer.Delivered(), 4u);
    }
}

TEST(BtPacket, OversizedAndCorruptPacketsAreDropped)
{
    // A header claiming 1061 bytes is dropped on its own: what follows it is
    // read as the next header.
    Bytes tooLong = MakeBtPacket(payloadOf(4));
    // 1061 is 0x0425, so the bytes become 0x25 and 0x04. The cut to the header size below puts the
    // next packet's header directly behind this one.
    tooLong[4] = uint8_t(1061);
    tooLong[5] = uint8_t(1061 >> 8);
    tooLong.resize(kBtHeaderSize);
    Bytes corrupt = MakeBtPacket(payloadOf(20));
    // The length field stays right, so the framer can still step over the 20 payload bytes and
    // find the next header.
    corrupt[6] ^= 1; // the checksum is one off
    const Bytes good = payloadOf(5, 3);
    BtPacketFramer framer;
    const auto got = frame(join({tooLong, MakeBtPacket(good), corrupt, MakeBtPacket(good)}), 2, framer);
    EXPECT_EQ(got, (std::vector<Bytes>{good, good}));
    EXPECT_EQ(framer.DroppedTooLong(), 1u);
    EXPECT_EQ(framer.DroppedChecksum(), 1u);
}

TEST(BtAddress, TextAndBytes)
{
    EXPECT_EQ(BtAddressText(0x0012345678AB), "(00:12:34:56:78:ab)");
    EXPECT_EQ(BtAddressText(0xFFFFFFFFFFFF), "(ff:ff:ff:ff:ff:ff)");
    const auto bytes = BtAddressToBytes(0x0012345678AB);
    EXPECT_EQ(bytes, (std::array<uint8_t, 6>{0x00, 0x12, 0x34, 0x56, 0x78, 0xAB})) << "first byte most significant";
    EXPECT_EQ(BtAddressFromBytes(bytes.data()), 0x0012345678ABu);
}

TEST(BtNames, OnlyTheAcceptedNameExactly)
{
    // Both overloads, wide and narrow, compare the whole name: a trailing space or another case is
    // enough to refuse it.
    EXPECT_TRUE(IsAcceptedPenName(std::wstring_view(L"TVL.Zalto-Wireless")));
    EXPECT_FALSE(IsAcceptedPenName(std::wstring_view(L"TVL.Zalto-Wireless ")));
    EXPECT_FALSE(IsAcceptedPenName(std::wstring_view(L"tvl.zalto-wireless")));
    EXPECT_FALSE(IsAcceptedPenName(std::wstring_view(L"")));
    EXPECT_TRUE(IsAcceptedPenName(std::string_view("TVL.Zalto-Wireless")));
    EXPECT_FALSE(IsAcceptedPenName(std::string_view("TVL.Zalto-Wireless ")));
}

TEST(BtRules, WhoMayConnect)
{
    // An address of 0 means none. A USB pen decides alone, then a remembered peer, and only with
    // neither may any pen connect.
    struct Case {
        uint64_t peer, usb, remembered;
        bool may;
    };
    const Case cases[] = {
        {0xA, 0, 0, true},      // nobody known: any pen
        {0xA, 0, 0xA, true},    // the remembered peer
        {0xB, 0, 0xA, false},   // another pen than the remembered one
        {0xA, 0xA, 0, true},    // the pen attached by USB
        {0xB, 0xA, 0, false},   // not the USB pen
        {0xB, 0xA, 0xB, false}, // a remembered peer does not outrank the USB pen
        {0xA, 0xA, 0xB, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MayConnect(c.peer, c.usb, c.remembered), c.may) << c.peer << " " << c.usb << " " << c.remembered;
}

TEST(BtRules, PairingStatus)
{
    const uint64_t here = 0x111, other = 0x222, pen = 0x333;
    // The flag outranks the addresses. Without it, no pen address gives 0, even when the third
    // argument matches this PC; a pen with no paired address gives 1, with this PC's address 2,
    // with another 3.
    EXPECT_EQ(PenBtStatus(true, 0, 0, here), 4);
    EXPECT_EQ(PenBtStatus(false, 0, here, here), 0);
    EXPECT_EQ(PenBtStatus(false, pen, 0, here), 1);
    EXPECT_EQ(PenBtStatus(false, pen, here, here), 2);
    EXPECT_EQ(PenBtStatus(false, pen, other, here), 3);
}

TEST(BtRules, AuthenticationErrorNames)
{
    EXPECT_STREQ(BtErrorName(0), "BTH_ERROR_SUCCESS");
    EXPECT_STREQ(BtErrorName(1244), "BTH_ERROR_AUTHENTICATION_FAILURE");
    EXPECT_STREQ(BtErrorName(258), "BTH_ERROR_PAGE_TIMEOUT");
    // A code without a name of its own gives a fixed text instead of a null pointer.
    EXPECT_STREQ(BtErrorName(4), "UNKNOWN ERROR");
}

} // namespace
