// Pen message readers and the length the library takes for every message id.
#include "imagelib_support.h"

namespace {

TEST(PenMessage, ReadersAssembleLittleEndianAndAdvance)
{
    const uint8_t bytes[] = {0xAA, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12};
    const uint8_t *cursor = bytes + 1; // unaligned on purpose
    EXPECT_EQ(read_u16_le(&cursor), 0x1234);
    EXPECT_EQ(cursor, bytes + 3);
    cursor = bytes + 3;
    EXPECT_EQ(read_u32_le(&cursor), 0x12345678u);
    EXPECT_EQ(cursor, bytes + 7);
}

struct LengthCase {
    const char *name;
    Bytes msg;
    size_t length;
};

TEST(PenMessage, LengthOfEveryIdAndRefusalWhenOneByteShort)
{
    Bytes bt_info = with_body(header(BT_INFO_MSG_ID), Bytes(18, 0x5A));
    Bytes unnamed = with_body(header(UNNAMED_5000_MSG_ID), Bytes(9, 1));
    Bytes unknown = with_body(header(0x4242), Bytes(4, 7));
    const std::vector<LengthCase> cases = {
        {"debug text ab, type 4", debug_text_msg("ab", 4, {1, 2, 3, 4}), 14},
        {"time trace of 3 words", time_trace_msg({1, 2, 3}), 22},
        {"time trace empty", time_trace_msg({}), 10},
        {"coordinates", coord_msg({1, 2, 3, 4, 5, 6}), 30},
        {"frame", frame_msg(1, 8, 1, 0, {0x21, 0x0F}), 24},
        {"scan start", scan_start_msg(), 6},
        {"scan stop", scan_stop_msg(), 6},
        {"frame gap", frame_gap_msg(), 6},
        {"button", button_msg(3), 7},
        {"battery", battery_msg(80, 1), 14},
        {"bt info", bt_info, 6},
        {"0x5000", unnamed, 6},
        {"unknown id", unknown, 6},
    };
    for (const LengthCase &c : cases) {
        SCOPED_TRACE(c.name);
        size_t length = 0;
        ASSERT_TRUE(pen_message_length(c.msg.data(), c.msg.size(), &length));
        EXPECT_EQ(length, c.length);
        // Exactly the consumed bytes are enough; one fewer is refused.
        length = 0;
        EXPECT_TRUE(pen_message_length(c.msg.data(), c.length, &length));
        EXPECT_FALSE(pen_message_length(c.msg.data(), c.length - 1, &length));
    }
}

TEST(PenMessage, DebugTextTypedValues)
{
    struct Case {
        int8_t type;
        Bytes value;
        size_t length; // header 6 + "ab\0" 3 + type 1 + stepped value
    };
    // clang-format off
    const std::vector<Case> cases = {
        {0, {9}, 11}, {1, {9}, 11}, {2, {9, 9}, 12}, {3, {9, 9}, 12}, {4, {9, 9, 9, 9}, 14},
        {5, {9, 9, 9, 9}, 14}, {6, {9}, 11}, {-1, {9}, 11}, {127, {9}, 11},
        // Arrays: one byte stepped over, then the byte under the cursor is the
        // clang-format on
        // count n, and n elements are stepped from the count byte itself.
        // clang-format off
        {16, {0xEE, 3, 1, 2}, 14},       // 10 + 1 + 3 * 1
        {17, {0xEE, 2, 1}, 13},          // 10 + 1 + 2 * 1
        {18, {0xEE, 2, 1, 2, 3}, 15},    // 10 + 1 + 2 * 2
        {20, {0xEE, 2, 0, 0, 0, 0, 0, 0, 0}, 19},  // 10 + 1 + 2 * 4
        {21, {0xEE, 0}, 11},             // count 0: the count byte is read, not taken
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        const Bytes msg = debug_text_msg("ab", c.type, c.value);
        size_t length = 0;
        ASSERT_TRUE(pen_message_length(msg.data(), msg.size(), &length));
        EXPECT_EQ(length, c.length);
    }
    // Without its terminating NUL, or with the count byte missing, the text does not fit.
    Bytes no_nul = header(DEBUG_TEXT_MSG_ID);
    no_nul.insert(no_nul.end(), {'a', 'b', 'c'});
    size_t length = 0;
    EXPECT_FALSE(pen_message_length(no_nul.data(), no_nul.size(), &length));
    const Bytes count_missing = debug_text_msg("ab", 21, {0xEE});
    EXPECT_FALSE(pen_message_length(count_missing.data(), count_missing.size(), &length));
}

TEST(PenMessage, ShortHeaderAndHugeDeclaredBodiesDoNotFit)
{
    size_t length = 0;
    const Bytes stop = scan_stop_msg();
    EXPECT_FALSE(pen_message_length(stop.data(), 5, &length));
    Bytes trace = header(TIME_TRACE_MSG_ID);
    put32(trace, 0xFFFFFFFFu);
    EXPECT_FALSE(pen_message_length(trace.data(), trace.size(), &length));
    Bytes frame = frame_msg(1, 8, 1, 0, Bytes(3, 0x0F));
    EXPECT_FALSE(pen_message_length(frame.data(), 21, &length)); // the length field is cut
}

} // namespace
