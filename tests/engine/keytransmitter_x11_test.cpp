// The key transmitter on a real X server: a private Xvfb with the US or the
// Swiss German keyboard map, and a Qt window in another process that logs
// what it receives.
#include "casename.h"
#include "keyevent.h"
#include "keytransmitter.h"
#include "x11receiver.h"
#include "xtestkeyboard.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QUrl>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using x11test::KeyLine;
using x11test::PrivateDisplay;

// The receiving window, in its own process.
struct Receiver : x11test::Receiver {
    // KEYTRANSMITTER_RECEIVER must be defined as a string literal when the test is compiled, or
    // QStringLiteral cannot take it.
    explicit Receiver(const QByteArray &display) : x11test::Receiver(display, QStringLiteral(KEYTRANSMITTER_RECEIVER))
    {
    }
};

// The keys the server has down, as key codes.
std::vector<int> keysDown(const QByteArray &displayName)
{
    std::vector<int> down;
    Display *display = XOpenDisplay(displayName.constData());
    // -1 is no key code, so a display that cannot be opened fails the comparison with an empty
    // list instead of looking like "no key down".
    if (!display)
        return {-1};
    // 32 bytes hold one bit for each of the 256 key codes: key code 50 is bit 2 of byte 6.
    char keys[32];
    XQueryKeymap(display, keys);
    for (int kc = 0; kc < 256; ++kc) {
        if (keys[kc / 8] & (1 << (kc % 8)))
            down.push_back(kc);
    }
    XCloseDisplay(display);
    return down;
}

// The server's whole core keyboard map.
std::vector<unsigned long> keyboardMap(const QByteArray &displayName)
{
    Display *display = XOpenDisplay(displayName.constData());
    if (!display)
        return {};
    int minKey = 0, maxKey = 0, perKey = 0;
    XDisplayKeycodes(display, &minKey, &maxKey);
    // Xlib returns one flat array with perKey symbols for each key code. With key codes 8 to 255
    // and 7 symbols each that is 248 * 7 = 1736 entries, so a changed width also shows up as a
    // different map.
    KeySym *syms = XGetKeyboardMapping(display, KeyCode(minKey), maxKey - minKey + 1, &perKey);
    std::vector<unsigned long> map(syms, syms + (maxKey - minKey + 1) * perKey);
    XFree(syms);
    XCloseDisplay(display);
    return map;
}

// Binds every key code without symbols but the last `leave` ones to a symbol
// nobody types, so that few spare key codes are left; returns the key codes bound.
std::vector<int> takeSpareKeys(const QByteArray &displayName, int leave)
{
    std::vector<int> taken;
    Display *display = XOpenDisplay(displayName.constData());
    if (!display)
        return taken;
    int minKey = 0, maxKey = 0, perKey = 0;
    XDisplayKeycodes(display, &minKey, &maxKey);
    KeySym *syms = XGetKeyboardMapping(display, KeyCode(minKey), maxKey - minKey + 1, &perKey);
    std::vector<int> spare;
    for (int kc = minKey; kc <= maxKey; ++kc) {
        const KeySym *row = syms + (kc - minKey) * perKey;
        // A key code is spare only if no column of its row has a symbol; one bound at a shifted
        // level alone is in use.
        if (std::all_of(row, row + perKey, [](KeySym s) { return s == NoSymbol; }))
            spare.push_back(kc);
    }
    XFree(syms);
    // XK_VoidSymbol differs from NoSymbol, so a key code bound to it no longer counts as empty.
    KeySym filler[2] = {XK_VoidSymbol, XK_VoidSymbol};
    // The sum avoids subtracting from an unsigned size. With 10 spare key codes and `leave` 2 the
    // first 8 are bound; with only 1 spare, 0 + 2 < 1 is false and none is touched. `leave` must
    // not be negative.
    for (std::size_t i = 0; i + leave < spare.size(); ++i) {
        XChangeKeyboardMapping(display, spare[i], 2, filler, 1);
        taken.push_back(spare[i]);
    }
    // Waits until the server has handled the changes, so that clients connecting afterwards find
    // the reduced map.
    XSync(display, False);
    XCloseDisplay(display);
    return taken;
}

// Undoes takeSpareKeys: a row holding just NoSymbol makes the key code empty again, which the
// later comparison of whole maps relies on.
void giveBackKeys(const QByteArray &displayName, const std::vector<int> &keys)
{
    Display *display = XOpenDisplay(displayName.constData());
    if (!display)
        return;
    KeySym none = NoSymbol;
    for (int kc : keys)
        XChangeKeyboardMapping(display, kc, 1, &none, 1);
    XSync(display, False);
    XCloseDisplay(display);
}

// A Qt core application (for the processes) and a private display.
struct WithPrivateDisplay {
    // QCoreApplication keeps references to argc and argv, so both are members declared before
    // `app`: they are built first and destroyed last. The display comes after `app` and is
    // therefore gone before it.
    int argc = 1;
    char programName[16] = "engine_x11";
    char *argv[2] = {programName, nullptr};
    QCoreApplication app{argc, argv};
    PrivateDisplay display;
};

struct Layout {
    const char *name;
    const char *altGr2; // what AltGr held with "2" types
};

// GoogleTest finds this overload through the argument's namespace and prints the layout name in
// messages instead of the raw bytes of the struct.
void PrintTo(const Layout &layout, std::ostream *os)
{
    *os << layout.name;
}

// GoogleTest builds a new fixture for each test, so every test has its own application object and
// display and starts from an unchanged keyboard map.
class KeyTransmitterX11 : public ::testing::TestWithParam<Layout>, protected WithPrivateDisplay {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so the bodies can count on a
        // display with the right layout.
        ASSERT_TRUE(display.ok()) << "cannot start Xvfb";
        ASSERT_TRUE(display.setLayout(GetParam().name)) << "setxkbmap " << GetParam().name;
    }

    // The transmitter owns its keyboard connection. Destroying it is part of what the tests look
    // at, because held keys must then be up and borrowed key codes given back.
    std::unique_ptr<KeyTransmitter> newTransmitter() const
    {
        return std::make_unique<KeyTransmitter>(std::make_unique<pal::XTestKeyboard>(display.name().constData()));
    }

    // Sends one Character event for each UTF-16 unit, so the text must not contain characters that
    // need a surrogate pair.
    static void type(KeyTransmitter &tx, const QString &text)
    {
        for (const QChar c : text)
            tx.transmitKeyEvent(Character, c.unicode());
    }
    static void key(KeyTransmitter &tx, int logicalKey)
    {
        tx.transmitKeyEvent(KeyDown, logicalKey);
        tx.transmitKeyEvent(KeyUp, logicalKey);
    }
};

TEST_P(KeyTransmitterX11, TheWindowReceivesWhatWasSent)
{
    // Taken before a transmitter exists, as the reference for the comparison after it is gone.
    const std::vector<unsigned long> mapBefore = keyboardMap(display.name());
    Receiver receiver(display.name());
    ASSERT_TRUE(receiver.waitUntilReady());

    // The umlauts, the accented e and the sharp s are not all on the US map, while y and z change
    // places between the two layouts. Both ways of typing a character are thus used on "us".
    const QString text = QStringLiteral("0123456789>+ \u00e4\u00e9\u00fc\u00df@Ayz");
    auto tx = newTransmitter();
    type(*tx, text);
    key(*tx, Key_Tab);
    key(*tx, Key_Return);
    key(*tx, Key_Enter);
    // Layout keys with the program's modifiers held.
    tx->transmitKeyEvent(KeyDown, Key_Control);
    type(*tx, QStringLiteral("c"));
    tx->transmitKeyEvent(KeyUp, Key_Control);
    tx->transmitKeyEvent(KeyDown, Key_Shift);
    type(*tx, QStringLiteral("az"));
    tx->transmitKeyEvent(KeyUp, Key_Shift);
    tx->transmitKeyEvent(KeyDown, Key_AltGr);
    // The same key gives "2" on the US layout and "@" on the Swiss one, which is what altGr2
    // holds.
    type(*tx, QStringLiteral("2"));
    tx->transmitKeyEvent(KeyUp, Key_AltGr);
    key(*tx, Key_Escape);
    ASSERT_TRUE(receiver.finish());
    // The transmitter must be destroyed before the two checks below, which look at the state it
    // leaves on the server.
    tx.reset();
    EXPECT_EQ(keysDown(display.name()), std::vector<int>());
    EXPECT_EQ(keyboardMap(display.name()), mapBefore) << "spare key codes not given back";

    EXPECT_EQ(receiver.text, text + "\t\n\nAZ" + QString::fromUtf8(GetParam().altGr2)) << receiver.log().constData();
    EXPECT_EQ(receiver.presses(Qt::Key_Tab).size(), 1u);
    // Key_Return and Key_Enter both arrive as Qt::Key_Return, hence two presses and two line feeds
    // in the text.
    EXPECT_EQ(receiver.presses(Qt::Key_Return).size(), 2u);
    const std::vector<KeyLine> c = receiver.presses(Qt::Key_C);
    ASSERT_EQ(c.size(), 1u);
    // Compared for equality, so a Shift or AltGr left over from an earlier character would fail
    // here.
    EXPECT_EQ(c[0].mods, unsigned(Qt::ControlModifier));
    // Control turns "c" into control character 3 (0x63 & 0x1F), and the expected text above has no
    // "c" for it.
    EXPECT_EQ(c[0].text, QString(QChar(3)));
}

TEST_P(KeyTransmitterX11, RebindsSpareKeysWhenTheyRunOut)
{
    const std::vector<unsigned long> mapBefore = keyboardMap(display.name());
    const std::vector<int> taken = takeSpareKeys(display.name(), 2);
    // Without any key code taken, the shortage this test needs would not exist.
    ASSERT_FALSE(taken.empty());
    Receiver receiver(display.name());
    ASSERT_TRUE(receiver.waitUntilReady());
    // Characters the US map lacks, more kinds of them than spare keys.
    const QString text = QStringLiteral("\u00c6\u00d0\u00de\u00c6\u00f0\u00fe\u00d0");
    auto tx = newTransmitter();
    // Five different characters meet two spare key codes, so codes have to be bound anew while
    // typing. The first two characters come back later, after others may have taken their key
    // codes.
    type(*tx, text);
    key(*tx, Key_Escape);
    ASSERT_TRUE(receiver.finish());
    tx.reset();
    EXPECT_EQ(receiver.text, text) << receiver.log().constData();
    // The map can only match once both changes are undone: the transmitter's own bindings and the
    // filler symbols.
    giveBackKeys(display.name(), taken);
    EXPECT_EQ(keyboardMap(display.name()), mapBefore);
}

// The replay tool performs the transcript of a target's program.
TEST_P(KeyTransmitterX11, ReplaySendTypesTheTranscript)
{
    Receiver receiver(display.name());
    ASSERT_TRUE(receiver.waitUntilReady());
    QProcess replay;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display.name()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // A leak report at exit would change the exit code that is checked below.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    replay.setProcessEnvironment(env);
    replay.start(QStringLiteral(ZALTO_REPLAY), {"--target", "Felder mit Tabulator", "--send", "--line",
                                                "0100003949753>120000000000234478943216899+ 010001628>"});
    ASSERT_TRUE(replay.waitForFinished(20000));
    ASSERT_EQ(replay.exitCode(), 0) << replay.readAllStandardError().constData();
    // The temporary transmitter lives until the end of this statement, so it is destroyed right
    // after Escape.
    key(*newTransmitter(), Key_Escape);
    ASSERT_TRUE(receiver.finish());

    QString expected;
    for (const QByteArray &line : replay.readAllStandardOutput().split('\n')) {
        // The expected text comes from the tool's own transcript: "char 48" gives "0", and the
        // "down" lines of Tab, Return and Enter give their white space. Other lines add nothing.
        if (line.startsWith("char "))
            expected += QChar(line.mid(5).toInt());
        else if (line == "down Tab")
            expected += '\t';
        else if (line == "down Return" || line == "down Enter")
            expected += '\n';
    }
    // Keeps an empty or cut-off transcript from matching a window that received just as little.
    EXPECT_GT(expected.size(), 30);
    EXPECT_EQ(receiver.text, expected) << receiver.log().constData();
}

TEST_P(KeyTransmitterX11, KeysStillHeldAreReleasedAtTheEnd)
{
    Receiver receiver(display.name());
    ASSERT_TRUE(receiver.waitUntilReady());
    {
        auto tx = newTransmitter();
        tx->transmitKeyEvent(KeyDown, Key_Shift);
        tx->transmitKeyEvent(KeyDown, Key_Control);
        tx->transmitKeyEvent(KeyDown, Key_AltGr);
    }
    // The block above ended without a single KeyUp, so it is the transmitter's destructor that has
    // to release all three keys.
    EXPECT_EQ(keysDown(display.name()), std::vector<int>());
    key(*newTransmitter(), Key_Escape);
    ASSERT_TRUE(receiver.finish());
    int released = 0;
    for (const KeyLine &k : receiver.keys) {
        // AltGr is not counted here, only Shift and Control; the server query above covers all
        // three.
        if (!k.press && (k.key == Qt::Key_Shift || k.key == Qt::Key_Control))
            ++released;
    }
    EXPECT_EQ(released, 2);
}

TEST_P(KeyTransmitterX11, PausesArriveAsDelaysBetweenCharacters)
{
    Receiver receiver(display.name());
    ASSERT_TRUE(receiver.waitUntilReady());
    {
        auto tx = newTransmitter();
        for (const char c : {'1', '2', '3'}) {
            type(*tx, QString(QChar(c)));
            // The text waited for below ends in the key in hexadecimal: Qt::Key_1 is 0x31, so "3"
            // followed by the character typed names its key.
            tx->transmitKeyEvent(Pause, 150);
            // Sent before the pause, not held back until the next event.
            ASSERT_TRUE(receiver.waitFor("release key=3" + QByteArray(1, c))) << receiver.log().constData();
        }
        key(*tx, Key_Escape);
    }
    ASSERT_TRUE(receiver.finish());
    EXPECT_EQ(receiver.text, QStringLiteral("123"));
    // Each key goes down and up before the pause: the next key comes after it.
    std::vector<const KeyLine *> events;
    // Escape and other keys are left out. The pointers stay valid because `receiver.keys` is not
    // changed after finish().
    for (const KeyLine &k : receiver.keys) {
        if (k.key == Qt::Key_1 || k.key == Qt::Key_2 || k.key == Qt::Key_3)
            events.push_back(&k);
    }
    // Three digits, each down and up. This must be fatal, since the loop below reads the events in
    // pairs.
    ASSERT_EQ(events.size(), 6u) << receiver.log().constData();
    for (std::size_t i = 0; i < events.size(); i += 2) {
        EXPECT_TRUE(events[i]->press && !events[i + 1]->press);
        // By the server's clock, which a loaded receiver does not stretch: a
        // release held back until after the pause would come 150 ms late.
        EXPECT_LT(events[i + 1]->time - events[i]->time, 150u) << receiver.log().constData();
        if (i + 2 < events.size()) {
            // The lower limit allows 30 ms less than the pause of 150; the upper one is wide
            // because a loaded receiver may log late.
            EXPECT_GE(events[i + 2]->at - events[i + 1]->at, 120) << receiver.log().constData();
            EXPECT_LE(events[i + 2]->at - events[i + 1]->at, 2000);
            EXPECT_GE(events[i + 2]->time - events[i + 1]->time, 120u);
        }
    }
}

// Each TEST_P above runs once for every layout, so the five of them make ten tests.
INSTANTIATE_TEST_SUITE_P(Layouts, KeyTransmitterX11, ::testing::Values(Layout{"us", "2"}, Layout{"ch", "@"}),
                         casename::byName);

// The layout lookup on its own: which key and modifiers type a character.
struct Lookup {
    const char *layout;
    char ch;
    // The low byte is the virtual key and the high byte the modifiers: 1 is Shift, 6 is Control
    // and Alt together, which is AltGr. "@" is 0x132 on "us" (Shift+2) and 0x632 on "ch"
    // (AltGr+2); -1 means no key types the character.
    int expected;
};

class XTestKeyboardLookup : public ::testing::Test, protected WithPrivateDisplay {};

TEST_F(XTestKeyboardLookup, FindsTheKeyOfEachCharacterOnTheLayout)
{
    ASSERT_TRUE(display.ok());
    // clang-format off
    const Lookup lookups[] = {
        {"us", 'a', 0x41},     {"us", 'Z', 0x15A},    {"us", '@', 0x132}, {"us", '>', 0x1BE},
        {"us", '+', 0x1BB},    {"us", '\xe4', -1},    {"us", '\t', 0x09}, {"ch", 'z', 0x5A},
        {"ch", '@', 0x632},    {"ch", '>', 0x1E2},    {"ch", '+', 0x131}, {"ch", '\xe4', 0xDE},
        {"ch", '\xe9', 0x1BA}, {"ch", '\xdf', 0x653},
    };
    // clang-format on
    const char *current = "";
    std::unique_ptr<pal::XTestKeyboard> keyboard;
    for (const Lookup &l : lookups) {
        // The table is grouped by layout, so the layout is set only when the group changes. The
        // keyboard is opened again after that, with the new map in force.
        if (std::strcmp(current, l.layout) != 0) {
            ASSERT_TRUE(display.setLayout(l.layout));
            current = l.layout;
            keyboard = std::make_unique<pal::XTestKeyboard>(display.name().constData());
            ASSERT_TRUE(keyboard->isOpen());
        }
        // The cast in the message keeps characters such as '\xe4' from printing as negative
        // numbers where char is signed.
        EXPECT_EQ(keyboard->vkKeyScan(l.ch), l.expected)
            << l.layout << " character 0x" << std::hex << int(static_cast<unsigned char>(l.ch));
    }
}

TEST(XTestKeyboard, WithoutADisplayDropsEverything)
{
    pal::XTestKeyboard keyboard(":4711");
    EXPECT_FALSE(keyboard.isOpen());
    const pal::KeyboardRecord record{pal::vk::Tab, 0, 0, 0, 0};
    // The return value is the number of records taken, so 0 means the key was dropped without an
    // error being thrown.
    EXPECT_EQ(keyboard.sendInput({&record, 1}), 0u);
    EXPECT_EQ(keyboard.vkKeyScan('a'), -1);
}

} // namespace
