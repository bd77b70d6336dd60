// The key transmitter over the recording keyboard: which records each key
// event becomes, the modifier flags, and the events it refuses.
#include "casename.h"
#include "keyevent.h"
#include "keytransmitter.h"
#include "recordingkeyboard.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <string>
#include <vector>

namespace {

constexpr std::uintptr_t ExtraInfo = 0x5A17;

// Collects the warnings of the message log while it lives.
class Warnings {
public:
    Warnings() { previous_ = qInstallMessageHandler(collect); }
    ~Warnings()
    {
        qInstallMessageHandler(previous_);
        messages().clear();
    }
    static QStringList &messages()
    {
        static QStringList list;
        return list;
    }

private:
    static void collect(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        if (type == QtWarningMsg)
            messages().append(message);
    }
    QtMessageHandler previous_;
};

struct Event {
    int kind;
    int load;
};

class KeyTransmitterTest : public ::testing::Test {
protected:
    std::shared_ptr<pal::RecordingKeyboard::Log> log = std::make_shared<pal::RecordingKeyboard::Log>();
    std::unique_ptr<KeyTransmitter> transmitter = newTransmitter();
    Warnings warnings;

    std::unique_ptr<KeyTransmitter> newTransmitter()
    {
        return std::make_unique<KeyTransmitter>(std::make_unique<pal::RecordingKeyboard>(log, ExtraInfo));
    }

    void send(const std::vector<Event> &events)
    {
        for (const Event &e : events)
            transmitter->transmitKeyEvent(e.kind, e.load);
    }

    std::vector<std::string> records() const
    {
        std::vector<std::string> lines;
        for (const pal::RecordedKey &k : *log)
            lines.push_back(pal::describeRecord(k.record));
        return lines;
    }

    // Milliseconds from record a to record b.
    long long gap(std::size_t a, std::size_t b) const
    {
        using namespace std::chrono;
        return duration_cast<milliseconds>((*log)[b].when - (*log)[a].when).count();
    }
};

using Lines = std::vector<std::string>;

struct Case {
    const char *name;
    std::vector<Event> events;
    Lines expected;
    QStringList warnings;
};

const Case cases[] = {
    {"held LeftControl sends the layout key of v",
     {{KeyDown, Key_LeftControl}, {Character, 'v'}, {KeyUp, Key_LeftControl}},
     {"VK 0xA2 DOWN", "VK 0x56 DOWN", "VK 0x56 UP", "VK 0xA2 UP"},
     {}},
    {"held Control and C give the key of c without Shift",
     {{KeyDown, Key_Control}, {Character, 'C'}, {KeyUp, Key_Control}},
     {"VK 0x11 DOWN", "VK 0x43 DOWN", "VK 0x43 UP", "VK 0x11 UP"},
     {}},
    {"RightControl sets no flag: the character stays Unicode",
     {{KeyDown, Key_RightControl}, {Character, 'v'}, {KeyUp, Key_RightControl}},
     {"VK 0xA3 DOWN", "UNI 0x76 DOWN", "UNI 0x76 UP", "VK 0xA3 UP"},
     {}},
    {"Command is sent as Control and sets no flag",
     {{KeyDown, Key_Command}, {Character, 'v'}, {KeyUp, Key_Command}},
     {"VK 0x11 DOWN", "UNI 0x76 DOWN", "UNI 0x76 UP", "VK 0x11 UP"},
     {}},
    {"held Shift sends the layout key",
     {{KeyDown, Key_Shift}, {Character, 'a'}, {Character, '>'}, {KeyUp, Key_Shift}},
     {"VK 0x10 DOWN", "VK 0x41 DOWN", "VK 0x41 UP", "VK 0xBE DOWN", "VK 0xBE UP", "VK 0x10 UP"},
     {}},
    {"held Alt sends the layout key",
     {{KeyDown, Key_Alt}, {Character, 'f'}, {KeyUp, Key_Alt}},
     {"VK 0x12 DOWN", "VK 0x46 DOWN", "VK 0x46 UP", "VK 0x12 UP"},
     {}},
    {"held AltGr sends the layout key",
     {{KeyDown, Key_AltGr}, {Character, '2'}, {KeyUp, Key_AltGr}},
     {"VK 0xA5 DOWN", "VK 0x32 DOWN", "VK 0x32 UP", "VK 0xA5 UP"},
     {}},
    {"either control key clears the flag",
     {{KeyDown, Key_Control}, {KeyUp, Key_LeftControl}, {Character, 'v'}},
     {"VK 0x11 DOWN", "VK 0xA2 UP", "UNI 0x76 DOWN", "UNI 0x76 UP"},
     {}},
    {"a character without modifiers is Unicode",
     {{Character, 228}, {Character, ' '}},
     {"UNI 0xE4 DOWN", "UNI 0xE4 UP", "UNI 0x20 DOWN", "UNI 0x20 UP"},
     {}},
    {"a character the layout has no key for, with a modifier held",
     {{KeyDown, Key_Shift}, {Character, 228}, {KeyUp, Key_Shift}},
     {"VK 0x10 DOWN", "VK 0xFF DOWN", "VK 0xFF UP", "VK 0x10 UP"},
     {}},
    {"Enter is sent as Return",
     {{KeyDown, Key_Enter}, {KeyUp, Key_Enter}, {KeyDown, Key_Return}, {KeyUp, Key_Return}},
     {"VK 0x0D DOWN", "VK 0x0D UP", "VK 0x0D DOWN", "VK 0x0D UP"},
     {}},
    {"an unknown key sends nothing and leaves the flags",
     {{KeyDown, 40}, {Character, 'v'}, {KeyDown, Key_Control}, {KeyUp, -1}, {Character, 'v'}, {KeyUp, Key_Control}},
     {"UNI 0x76 DOWN", "UNI 0x76 UP", "VK 0x11 DOWN", "VK 0x56 DOWN", "VK 0x56 UP", "VK 0x11 UP"},
     {"KeyTransmitter: Unknown key code 40", "KeyTransmitter: Unknown key code -1"}},
    {"kinds 4 and above, and negative kinds, do nothing",
     {{4, Key_Tab}, {5, 65}, {1000, 1}, {-1, 0}},
     {},
     {"KeyTransmitter: Unknown event kind 4", "KeyTransmitter: Unknown event kind 5",
      "KeyTransmitter: Unknown event kind 1000", "KeyTransmitter: Unknown event kind -1"}},
    {"character codes outside Latin-1 are refused",
     {{Character, 256}, {Character, -28}},
     {},
     {"KeyTransmitter: Unknown character code 256", "KeyTransmitter: Unknown character code -28"}},
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class KeyEventCases : public KeyTransmitterTest, public ::testing::WithParamInterface<Case> {};

TEST_P(KeyEventCases, SendsTheExpectedRecords)
{
    const Case &c = GetParam();
    send(c.events);
    EXPECT_EQ(records(), c.expected);
    EXPECT_EQ(Warnings::messages(), c.warnings);
    for (const pal::RecordedKey &k : *log) {
        EXPECT_EQ(k.record.time, 0u);
        EXPECT_EQ(k.record.extraInfo, ExtraInfo);
        if (!(k.record.flags & pal::KeyEventUnicode)) {
            EXPECT_EQ(k.record.scanCode, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(KeyTransmitter, KeyEventCases, ::testing::ValuesIn(cases), casename::byName);

TEST(KeyCodeToVirtualKey, MapsEveryLogicalKey)
{
    const int expected[] = {0x0D, 0x09, 0x24, 0x23, 0x2D, 0x2E, 0x08, 0x21, 0x22, 0xA2, 0xA3, 0x28,
                            0x26, 0x25, 0x27, 0x11, 0x10, 0x12, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75,
                            0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x11, 0x1B, 0x0D, 0xA5};
    for (int key = 0; key <= Key_AltGr; ++key)
        EXPECT_EQ(keyCodeToVirtualKey(key), expected[key]) << logicalKeyName(key);
    Warnings warnings;
    EXPECT_EQ(keyCodeToVirtualKey(34), 0);
    EXPECT_EQ(keyCodeToVirtualKey(INT_MIN), 0);
    EXPECT_EQ(Warnings::messages(),
              QStringList({"KeyTransmitter: Unknown key code 34", "KeyTransmitter: Unknown key code -2147483648"}));
}

TEST_F(KeyTransmitterTest, PauseWaitsBetweenRecords)
{
    send({{Character, '1'}, {Pause, 80}, {Character, '2'}, {Pause, 0}, {Character, '3'}});
    ASSERT_EQ(log->size(), 6u);
    EXPECT_GE(gap(1, 2), 80);
    EXPECT_LT(gap(3, 4), 80);
}

TEST_F(KeyTransmitterTest, NegativePauseDoesNotWait)
{
    // What a DELAY above 2147483647 becomes on its way through an int.
    QElapsedTimer clock;
    clock.start();
    send({{Pause, -1}, {Pause, INT_MIN}, {Pause, int(3000000000u)}});
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_TRUE(log->empty());
    EXPECT_EQ(Warnings::messages().size(), 3);
}

TEST_F(KeyTransmitterTest, EndingReleasesHeldKeysAndClearsTheFlags)
{
    send({{KeyDown, Key_Control}, {KeyDown, Key_Shift}, {KeyDown, Key_Tab}, {KeyUp, Key_Tab}});
    transmitter.reset();
    EXPECT_EQ(records(),
              Lines({"VK 0x11 DOWN", "VK 0x10 DOWN", "VK 0x09 DOWN", "VK 0x09 UP", "VK 0x10 UP", "VK 0x11 UP"}));
    log->clear();
    transmitter = newTransmitter();
    send({{Character, 'v'}});
    EXPECT_EQ(records(), Lines({"UNI 0x76 DOWN", "UNI 0x76 UP"}));
}

TEST_F(KeyTransmitterTest, QueuedEventsArriveInOrder)
{
    int argc = 1;
    char name[] = "engine_tests";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    for (const Event &e :
         std::vector<Event>{{KeyDown, Key_Control}, {Character, 'c'}, {KeyUp, Key_Control}, {Character, 'x'}})
        QMetaObject::invokeMethod(transmitter.get(), "transmitKeyEvent", Qt::QueuedConnection, Q_ARG(int, e.kind),
                                  Q_ARG(int, e.load));
    EXPECT_TRUE(log->empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(records(),
              Lines({"VK 0x11 DOWN", "VK 0x43 DOWN", "VK 0x43 UP", "VK 0x11 UP", "UNI 0x78 DOWN", "UNI 0x78 UP"}));
}

} // namespace
