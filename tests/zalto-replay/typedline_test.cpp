// The readable line of what would be typed: characters as they are, keys and
// key combinations in brackets, pauses and clipboard hand-overs marked.
#include "typedline.h"

#include "casename.h"
#include "keyevent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds key events and clipboard hand-overs to a TypedLine and compares the one line of text it
// builds. Each Case becomes a test of its own: its events go through keyEvent in order and the
// line is read once at the end. The order of downs and ups matters, since a held modifier joins
// the key or character that follows and stands alone only if nothing does.
struct Event {
    int kind;
    int load;
};

struct Case {
    const char *name;
    std::vector<Event> events;
    const char *shown;
};

// GoogleTest prints a failing case through this, by its name.
std::ostream &operator<<(std::ostream &out, const Case &c)
{
    return out << c.name;
}

// clang-format off
Event down(int key) { return {KeyDown, key}; }
Event up(int key) { return {KeyUp, key}; }
// The cast keeps codes above 127 positive: where char is signed, '\xe4' would be -28 instead of
// 228, which is ä in Latin-1.
Event ch(char c) { return {Character, static_cast<unsigned char>(c)}; }

// clang-format on
class TypedLineCases : public ::testing::TestWithParam<Case> {};

TEST_P(TypedLineCases, ShowsTheEvents)
{
    TypedLine line;
    for (const Event &e : GetParam().events)
        line.keyEvent(e.kind, e.load);
    EXPECT_EQ(line.text().toStdString(), GetParam().shown);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Events, TypedLineCases,
    ::testing::Values(
        Case{"CharactersAsTheyAre", {ch('0'), ch('1'), ch('-'), ch('.'), ch(' ')}, "01-. "},
        Case{"KeysInBrackets", {ch('1'), down(Key_Tab), up(Key_Tab), ch('2'), down(Key_Enter), up(Key_Enter)},
             "1[Tab]2[Enter]"},
        Case{"AKeyWithModifiers",
             {down(Key_Shift), down(Key_Tab), up(Key_Tab), up(Key_Shift), down(Key_Control), down(Key_Alt),
              down(Key_Delete), up(Key_Delete), up(Key_Alt), up(Key_Control)},
             "[Shift+Tab][Control+Alt+Delete]"},
        Case{"ACharacterWithAModifier", {down(Key_Control), ch('v'), up(Key_Control)}, "[Control+v]"},
        Case{"AModifierAlone", {down(Key_Shift), up(Key_Shift), ch('x')}, "[Shift]x"},
        Case{"Pauses", {ch('1'), {Pause, 10}, ch('2'), {Pause, 250}}, "1[pause 10 ms]2[pause 250 ms]"},
        Case{"LatinOneCharacters", {ch('\xe4'), ch('\xe9')}, "\xc3\xa4\xc3\xa9"},
        Case{"ABracketAndControlCharacters", {ch('['), ch('\t'), ch(']')}, "[[][char 9]]"},
        Case{"AKeyWithoutName", {down(99), up(99)}, "[key 99]"}),
    casename::byName);
// clang-format on

TEST(TypedLine, ClipboardHandOversAreMarkedWithTheirFormat)
{
    TypedLine line;
    line.keyEvent(Character, 'a');
    // The newline is shown as \n, and below a tab as \t and a backslash doubled, so the result
    // stays one line.
    line.clipboard(QStringLiteral("text/csv"), QStringLiteral("01-000162-8;3949.75;CHF\n"));
    line.clipboard(QStringLiteral("text/plain"), QStringLiteral("a\tb\\c"));
    EXPECT_EQ(line.text().toStdString(),
              "a[clipboard text/csv: 01-000162-8;3949.75;CHF\\n][clipboard text/plain: a\\tb\\\\c]");
}

} // namespace
