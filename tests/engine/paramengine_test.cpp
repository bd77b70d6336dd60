// The keystroke engine: running programs (the sticky conditions, every
// keyword family, typing speeds, collecting for the clipboard without
// committing, IBAN runs, single commands and plain text), and parsing one
// command, loading a target's program and the block check.
#include "codelinegen.h"
#include "engine_fixture.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

using codelinegen::make;

// A run of typed characters as the recorder shows it; nothing for an empty text.
std::string q(const QByteArray &text)
{
    // The recorder shows no quotes when nothing was typed, so an empty text must give an empty
    // string and not a pair of quotes.
    return text.isEmpty() ? "" : "'" + text.toStdString() + "'";
}

// Joins the parts with single blanks and skips empty ones, so a field that types nothing leaves no
// double blank in the expected output.
std::string join(std::initializer_list<std::string> parts)
{
    std::string out;
    for (const std::string &p : parts) {
        if (!p.empty())
            out += (out.empty() ? "" : " ") + p;
    }
    return out;
}

// Builds the line anew around another amount, with the check digit computed for it, so that the
// line still passes its check. The callers give 8 digits of francs and 2 of rappen, as in the
// sample line: 01, 00003949, 75 and check digit 3.
QByteArray withAmount(const GeneratedCodeline &g, const char *francs, const char *rappen)
{
    return codelinegen::withCheck(g.documentTypeCode + francs + rappen) + '>' + g.reference + "+ " + g.participant +
           '>';
}

// At namespace scope because a Qt message handler is a plain function and cannot carry state of
// its own. Tests clear the list before they install the handler.
QStringList warnings;
void collectWarnings(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    // Messages of other types are dropped while this handler is installed.
    if (type == QtWarningMsg)
        warnings.append(text);
}

} // namespace

TEST_F(EngineTest, ConditionsAreStickyUntilElseOrEnd)
{
    struct Case {
        std::initializer_list<const char *> program;
        int type; // of the line run; 0: a line that does not parse
        // What runCodeline returns: 0 when the program ran, 1 for a line that is not recognised.
        int result;
        std::string output;
    };
    // These lists are named variables because copying an initializer_list does not copy its
    // elements. The arrays must live as long as the cases that refer to them.
    const auto ifElse = {"WENN_ESR_27_9...", "STRING := A", "...SONST...", "STRING := B", "...BEDINGUNG_AUFHEBEN"};
    // The second condition does not end the first. Type 1 meets the first one and keeps typing
    // through the failed second, giving "AC"; type 3 starts at the second and gives "C".
    const auto twoIfs = {"WENN_ESR_27_9...", "STRING := A", "WENN_ESR_16_9...", "STRING := C", "...BEDINGUNG_AUFHEBEN"};
    // Two conditions in a row work as an "or": type 7 meets the first, type 8 the second, and type
    // 1 neither, so it takes the else part. ENTER stands after the end of the block and runs for
    // all of them.
    const auto anyRed = {"WENN_ROTER_27_9...", "WENN_ROTER_0_9...",     "STRING := rot", "...SONST...",
                         "STRING := orange",   "...BEDINGUNG_AUFHEBEN", "ENTER"};
    // Without an open condition the text counts as wanted, so the else turns it off until the end
    // of the block: "b" is left out.
    const auto elseOutside = {"STRING := a", "...SONST...", "STRING := b", "...BEDINGUNG_AUFHEBEN", "STRING := c"};
    // Shows that DELAY obeys the conditions like typed text does; "~7" is a pause of 7 ms in the
    // recorder's notation.
    const auto delays = {"DELAY := 7",  "WENN_ESR_16_9...", "DELAY := 8",
                         "...SONST...", "DELAY := 9",       "...BEDINGUNG_AUFHEBEN"};
    const Case cases[] = {
        {ifElse, 1, 0, "'A'"},
        {ifElse, 2, 0, "'B'"},
        {ifElse, 5, 0, "'B'"},
        {ifElse, 8, 0, "'B'"},
        {ifElse, 0, 1, ""},
        {twoIfs, 1, 0, "'AC'"},
        {twoIfs, 3, 0, "'C'"},
        {twoIfs, 2, 0, ""},
        {anyRed, 7, 0, "'rot' Enter"},
        {anyRed, 8, 0, "'rot' Enter"},
        {anyRed, 1, 0, "'orange' Enter"},
        {elseOutside, 1, 0, "'ac'"},
        {delays, 1, 0, "~7 ~9"},
        {delays, 3, 0, "~7 ~8"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(*c.program.begin()) + " type " + std::to_string(c.type));
        ASSERT_EQ(load(c.program), ParamEngine::Loaded);
        const QByteArray line = c.type ? make(c.type, 3).line : QByteArray("hello");
        EXPECT_EQ(engine.runCodeline(line), c.result);
        // typed() also empties the recorder, so each case starts with no events.
        EXPECT_EQ(typed(), c.output);
    }
}

TEST_F(EngineTest, EachTypeConditionHoldsForItsTypeOnly)
{
    // Condition keyword -> the code-line type it tests.
    // clang-format off
    const QList<QPair<const char *, int>> conditions = {
        {"WENN_ESR_16_9...", 3},          {"WENN_ESR_27_9...", 1},
        {"WENN_ESR_16_9_PLUS...", 4},     {"WENN_ESR_27_9_PLUS...", 2},
        {"WENN_ESR_15_5...", 5},          {"WENN_ESR_15_5_PLUS...", 6},
        {"WENN_ROTER_27_9...", 7},        {"WENN_ROTER_0_9...", 8},
        {"WENN_EURO_27_9...", 9},         {"WENN_EURO_27_9_PLUS...", 10},
        {"WENN_EURO_POST...", 14},        {"WENN_EURO_BANK...", 16},
        {"WENN_ESR_16_9_EURO...", 12},    {"WENN_ESR_16_9_EURO_PLUS...", 13},
        {"WENN_ESR_EURO_GUTSCHEIN_PLUS...", 11},
        // Never in a code-line run: no QR data, no text, no IBAN.
        {"WENN_QR_CODE...", -1},          {"WENN_QR_BCD...", -1},
        {"WENN_QR_BV01...", -1},          {"WENN_QR_NV01...", -1},
        {"WENN_SPC...", -1},              {"WENN_SPC_0100...", -1},
        {"WENN_TEXT...", -1},             {"WENN_IBAN...", -1},
        // Every line that runs has passed its check.
                                                         // clang-format on
                                                         {"WENN_ESR_PRUEFUNG_OK...", 0}};
    QList<QByteArray> program;
    // Each condition gets a closed block that types its own index and a semicolon, so the output
    // lists exactly the conditions that held. The closing line is needed because an open condition
    // would carry over into the next block.
    for (int i = 0; i < conditions.size(); ++i)
        program << conditions[i].first << "STRING := " + QByteArray::number(i) + ';' << "...BEDINGUNG_AUFHEBEN";
    ASSERT_EQ(load(program), ParamEngine::Loaded);

    // Type 1 must give "1;23;": index 1 is WENN_ESR_27_9 and index 23 the check condition at the
    // end. Type 15 has no condition of its own in the table and gives just "23;".
    for (int type = 1; type <= 16; ++type) {
        SCOPED_TRACE(type);
        std::string expected;
        for (int i = 0; i < conditions.size(); ++i) {
            if (conditions[i].second == type)
                expected += std::to_string(i) + ';';
        }
        // The last entry carries 0, which equals no type, so the loop above never adds it. It must
        // stay last in the table.
        expected += std::to_string(conditions.size() - 1) + ';';
        EXPECT_EQ(engine.runCodeline(make(type, 11).line), ParamEngine::Done);
        EXPECT_EQ(typed(), "'" + expected + "'");
    }
}

TEST_F(EngineTest, RunResults)
{
    ASSERT_EQ(load({"STRING := x"}), ParamEngine::Loaded);
    QByteArray wrong = kSampleLine;
    // Index 20 is the seventh digit of the reference, which starts at index 14. Changing one digit
    // keeps the form of the line and breaks only its check digit.
    wrong[20] = wrong[20] == '9' ? '8' : '9'; // a reference digit
    EXPECT_EQ(engine.runCodeline("hello"), ParamEngine::NotRecognised);
    EXPECT_EQ(engine.runCodeline(wrong), ParamEngine::WrongCheckDigits);
    // Neither failed run typed anything, although a program was loaded.
    EXPECT_EQ(typed(), "");
    // A line with blanks between its digit groups and without its final ">" still runs.
    EXPECT_EQ(engine.runCodeline("0100003949753> 12 00000 00000 23447 89432 16899+ 010001628"), ParamEngine::Done);
    EXPECT_EQ(typed(), "'x'");

    // The line is parsed before the program is looked at.
    ASSERT_EQ(load({"Prog: nothing"}), ParamEngine::Loaded);
    EXPECT_EQ(engine.runCodeline("hello"), ParamEngine::NotRecognised);
    // A "Prog:" line is a description and not a command, so loading succeeds but leaves nothing to
    // run.
    EXPECT_EQ(engine.runCodeline(kSampleLine), ParamEngine::NoProgram);

    EXPECT_TRUE(engine.isValidCodeline(kSampleLine));
    EXPECT_EQ(engine.codeline().type, 1);
    EXPECT_FALSE(engine.isValidCodeline(wrong));
    // The parsed line is kept even when its check fails, so callers must use the return value and
    // not the mere presence of a line.
    EXPECT_EQ(engine.codeline().codeline, wrong);
}

TEST_F(EngineTest, CodelineFieldKeywords)
{
    // Generated lines stand in for the types the sample line, a type 1, cannot cover. Expected
    // texts are cut from their parts and not written out.
    const GeneratedCodeline g2 = make(2, 5), g3 = make(3, 5), g5 = make(5, 5), g6 = make(6, 5), g7 = make(7, 5),
                            g8 = make(8, 5), g12 = make(12, 5), g16 = make(16, 5);
    const GeneratedCodeline g1 = make(1, 5);
    // 12 francs 50 for the leading zeros, and below it 5 rappen for an amount without francs.
    const QByteArray amount1250 = withAmount(g1, "00000012", "50");
    const QByteArray amountRappen = withAmount(g1, "00000000", "05");
    const QByteArray r = "120000000000234478943216899";

    struct Case {
        QByteArray line;
        const char *keyword;
        std::string output;
    };
    // Amounts lose their leading zeros: 00003949 and 75 become "3949.75", and 00000000 and 05
    // become ".05" with no francs at all. MITVORNULLEN keeps eight digits before the point, while
    // the type 5 line is filled with zeros to ten characters. The participant 010001628 is split
    // 2, 6 and 1 into "01-000162-8", and the NN form drops the zeros of the middle part. A field
    // the type does not have types nothing, and the run still ends as Done.
    const Case cases[] = {
        {kSampleLine, "KOMPLETTEKODIERZEILE", q(kSampleLine)},
        {kSampleLine, "KOMPLETTEKODIERZEILEOHNELEERZEICHEN", "'0100003949753>120000000000234478943216899+010001628>'"},
        {kSampleLine, "KOMPLETTEKODIERZEILENURZIFFERN", "'0100003949753120000000000234478943216899010001628'"},
        {kSampleLine, "PUNKTBETRAG", "'3949.75'"},
        {kSampleLine, "KOMMABETRAG", "'3949,75'"},
        {kSampleLine, "PUNKTBETRAGMITVORNULLEN", "'00003949.75'"},
        {amount1250, "PUNKTBETRAGMITVORNULLEN", "'00000012.50'"},
        {g5.line, "PUNKTBETRAGMITVORNULLEN", q(QByteArray(10 - g5.amount.size(), '0') + g5.amount)},
        {g2.line, "PUNKTBETRAGMITVORNULLEN", ""},
        {kSampleLine, "FRANKENBETRAG", "'3949'"},
        {kSampleLine, "RAPPENBETRAG", "'75'"},
        {amountRappen, "FRANKENBETRAG", ""},
        {amountRappen, "RAPPENBETRAG", "'05'"},
        {amountRappen, "PUNKTBETRAG", "'.05'"},
        {g2.line, "PUNKTBETRAG", ""},
        {g2.line, "FRANKENBETRAG", ""},
        {g2.line, "RAPPENBETRAG", ""},
        {kSampleLine, "REFERENZNR", q(r)},
        {kSampleLine, "TEILNEHMERNR", "'010001628'"},
        {kSampleLine, "TEILNEHMERNRFORMAT", "'01-000162-8'"},
        {kSampleLine, "TEILNEHMERNRFORMATNN", "'01-162-8'"},
        {g5.line, "TEILNEHMERNRFORMAT", q(g5.participant)},
        {g7.line, "TEILNEHMERNRFORMAT", ""},
        {g8.line, "TEILNEHMERNRFORMAT",
         q(g8.participant.left(2) + '-' + g8.participant.mid(2, 6) + '-' + g8.participant.mid(8))},
        {kSampleLine, "TEILNEHMERNRFORMATMITTABULATOR", "'01' Tab '000162' Tab '8'"},
        {g5.line, "TEILNEHMERNRFORMATMITTABULATOR", q(g5.participant)},
        {g6.line, "TEILNEHMERNRFORMATMITTABULATOR", q(g6.participant)},
        {g7.line, "TEILNEHMERNRFORMATMITTABULATOR", ""},
        {g16.line, "TEILNEHMERNRFORMATMITTABULATOR", ""},
        {kSampleLine, "CLEARINGNR", ""},
        {g7.line, "CLEARINGNR", q(g7.participant.mid(2, 5))},
        {g16.line, "CLEARINGNR", q(g16.participant.mid(2, 5))},
        {kSampleLine, "CLEARINGNRFORMATMITTABULATOR", ""},
        {g7.line, "CLEARINGNRFORMATMITTABULATOR",
         join({q(g7.participant.left(2)), "Tab", q(g7.participant.mid(2, 5)), "Tab", q(g7.participant.mid(7))})},
        {g7.line, "SPEZIAL_FUNKTION_VRSG_MINUS",
         q(g7.participant.left(2) + '-' + g7.participant.mid(2, 6) + '-' + g7.participant.mid(8))},
        {g16.line, "SPEZIAL_FUNKTION_VRSG_MINUS", ""},
        {kSampleLine, "BELEGARTENCODE", "'01'"},
        {kSampleLine, "PRUEFZIFFERBETRAG_BELEGARTENCODE", "'3'"},
        {g2.line, "PRUEFZIFFERBETRAG_BELEGARTENCODE", q(g2.amountCheckDigit)},
        {kSampleLine, "PRUEFZIFFERGESAMT(NUR15_5)", ""},
        {g5.line, "PRUEFZIFFERGESAMT(NUR15_5)", q(g5.totalCheckDigits)},
        {g5.line, "BELEGARTENCODE", q(g5.documentTypeCode)},
        // The reference a group of five a line; typed, each line feed is a blank.
        {kSampleLine, "SPEZIAL_FUNKTION_5", "'12 00000 00000 23447 89432 16899'"},
        {g3.line, "SPEZIAL_FUNKTION_5",
         q(g3.reference.left(1) + ' ' + g3.reference.mid(1, 5) + ' ' + g3.reference.mid(6, 5) + ' ' +
           g3.reference.mid(11))},
        {g6.line, "SPEZIAL_FUNKTION_5",
         q(g6.reference.left(5) + ' ' + g6.reference.mid(5, 5) + ' ' + g6.reference.mid(10))},
        {g3.line, "BC_BETRAG_BEI_16_9", q(g3.line.left(12))},
        {g12.line, "BC_BETRAG_BEI_16_9", q(g12.line.left(12))},
        {kSampleLine, "BC_BETRAG_BEI_16_9", ""},
        {g5.line, "P4_K_BC_BETRAG_BEI_15_5", q(g5.line.mid(1, 15))},
        {g6.line, "P4_K_BC_BETRAG_BEI_15_5", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.keyword) + " of " + c.line.toStdString());
        // The program is replaced for every case, so the output belongs to one keyword alone.
        ASSERT_EQ(load({c.keyword}), ParamEngine::Loaded);
        EXPECT_EQ(engine.runCodeline(c.line), ParamEngine::Done);
        EXPECT_EQ(typed(), c.output);
    }
}

TEST_F(EngineTest, TypeCharacterKeywords)
{
    ASSERT_EQ(load({"ESR_TYP_NORMAL", "ESR_TYP_UMSETZUNG1", "ESR_TYP_UMSETZUNG2"}), ParamEngine::Loaded);
    // Indexed by type, with entry 0 unused. Each text holds the characters of the three keywords
    // in program order: type 1 gives 2, 3 and B.
    const char *expected[17] = {nullptr, "'23B'", "'43D'", "'12A'", "'32C'", "'51E'", "'61F'", "'74G'", "'84H'"};
    for (int type = 1; type <= 16; ++type) {
        SCOPED_TRACE(type);
        EXPECT_EQ(engine.runCodeline(make(type, 2).line), ParamEngine::Done);
        // Types above 8 type none of these characters. Their entries in the array are null and
        // must not be compared.
        EXPECT_EQ(typed(), type <= 8 ? expected[type] : "");
    }
}

TEST_F(EngineTest, TypingSpeeds)
{
    // A 27-digit reference at 20 characters a second: 54 events.
    ASSERT_EQ(load({"AUSGABE20ZEICHENPROSEC", "REFERENZNR"}), ParamEngine::Loaded);
    ASSERT_EQ(engine.runCodeline(kSampleLine), ParamEngine::Done);
    // Every character is followed by its pause, so 27 characters make 54 events.
    ASSERT_EQ(events.size(), 54);
    for (int i = 0; i < 54; i += 2) {
        // Even events are characters and odd ones pauses. The reference starts at index 14 of the
        // line, after 13 digits and the ">", so event 4 is the character at index 16.
        EXPECT_EQ(events[i], qMakePair(int(Character), int(kSampleLine[14 + i / 2])));
        EXPECT_EQ(events[i + 1], qMakePair(int(Pause), 50));
    }
    // Needed because the events were read directly and typed() did not empty the recorder.
    events.clear();

    // Keys, the type characters, SPACE and the tabs between parts get no pause.
    ASSERT_EQ(load({"AUSGABE100ZEICHENPROSEC", "ESR_TYP_NORMAL", "SPACE", "TAB", "STRING := ab",
                    "TEILNEHMERNRFORMATMITTABULATOR"}),
              ParamEngine::Loaded);
    ASSERT_EQ(engine.runCodeline(kSampleLine), ParamEngine::Done);
    // The 2 and the blank run together because neither is followed by a pause. The characters of
    // STRING and of the participant number each get 10 ms, which is 1000 / 100.
    EXPECT_EQ(typed(), "'2 ' Tab 'a' ~10 'b' ~10 '0' ~10 '1' ~10 Tab '0' ~10 '0' ~10 '0' ~10 "
                       "'1' ~10 '6' ~10 '2' ~10 Tab '8' ~10");

    // clang-format off
    const QList<QPair<const char *, int>> speeds = {
        {"AUSGABE100ZEICHENPROSEC", 10}, {"AUSGABE50ZEICHENPROSEC", 20},
        {"AUSGABE40ZEICHENPROSEC", 25},  {"AUSGABE30ZEICHENPROSEC", 33},
        {"AUSGABE20ZEICHENPROSEC", 50},  {"AUSGABE10ZEICHENPROSEC", 100}};
    // clang-format on
    for (const auto &[keyword, ms] : speeds) {
        // The pause is 1000 ms divided by the speed and rounded down, so 30 characters a second
        // give 33 ms.
        SCOPED_TRACE(keyword);
        ASSERT_EQ(load({keyword, "STRING := x"}), ParamEngine::Loaded);
        ASSERT_EQ(engine.runCodeline(kSampleLine), ParamEngine::Done);
        EXPECT_EQ(typed(), "'x' ~" + std::to_string(ms));
    }

    // The speed of the last run governs plain text; an empty command keeps it,
    // any other command and the next run reset it.
    engine.typeText(QStringLiteral("ab"));
    // The 100 ms come from the last entry of the loop above, so the order of that table matters
    // here.
    EXPECT_EQ(typed(), "'a' ~100 'b' ~100");
    EXPECT_TRUE(engine.runCommand(""));
    engine.typeText(QStringLiteral("c"));
    EXPECT_EQ(typed(), "'c' ~100");
    // Escape itself gets no pause, and the "d" after it shows that the speed is gone.
    EXPECT_TRUE(engine.runCommand("ESCAPE"));
    engine.typeText(QStringLiteral("d"));
    EXPECT_EQ(typed(), "Escape 'd'");
    EXPECT_TRUE(engine.runCommand("AUSGABE50ZEICHENPROSEC"));
    engine.typeText(QStringLiteral("e"));
    EXPECT_EQ(typed(), "'e' ~20");
    ASSERT_EQ(load({"STRING := f"}), ParamEngine::Loaded);
    // The 50 characters a second set by the single command do not reach into this run, whose
    // program names no speed.
    ASSERT_EQ(engine.runCodeline(kSampleLine), ParamEngine::Done);
    EXPECT_EQ(typed(), "'f'");
    EXPECT_FALSE(engine.charPauseOn());
}

TEST_F(EngineTest, KeyKeywords)
{
    struct Case {
        const char *keyword;
        // A bare name is a key pressed and released, "+" a key going down and "-" a key going up.
        // Shift-Tab is therefore "+Shift Tab -Shift".
        std::string pressed;   // events when typing
        // Only keys that stand for white space leave text behind: Return and Enter a line feed,
        // the Tab family tabs and SPACE a blank. Other keys collect as nothing.
        const char *collected; // text added when collecting
    };
    const Case cases[] = {
        {"ENTER", "Enter", "\n"},
        {"RETURN", "Return", "\n"},
        {"ENTER2", "Return", "\n"},
        {"ESCAPE", "Escape", ""},
        {"TAB", "Tab", "\t"},
        {"5*TAB", "Tab Tab Tab Tab Tab", "\t\t\t\t\t"},
        {"TAB_5", "Tab Tab Tab Tab Tab", "\t\t\t\t\t"},
        {"HOME", "Home", ""},
        {"END", "End", ""},
        {"INSERT", "Insert", ""},
        {"DELETE", "Delete", ""},
        {"BACKSPACE", "Backspace", ""},
        {"PAGEUP", "PageUp", ""},
        {"PAGEDOWN", "PageDown", ""},
        {"LEFT_CONTROL", "LeftControl", ""},
        {"LEFTCONTROL", "LeftControl", ""},
        {"RIGHT_CONTROL", "RightControl", ""},
        {"RIGHTCONTROL", "RightControl", ""},
        {"CURSORNACHUNTEN", "CursorDown", ""},
        {"CURSORNACHOBEN", "CursorUp", ""},
        {"CURSORNACHLINKS", "CursorLeft", ""},
        {"CURSORNACHRECHTS", "CursorRight", ""},
        {"CONTROL_DOWN", "+Control", ""},
        {"CONTROL_UP", "-Control", ""},
        {"COMMAND_DOWN", "+Command", ""},
        {"COMMAND_UP", "-Command", ""},
        {"SHIFT_DOWN", "+Shift", ""},
        {"SHIFT_UP", "-Shift", ""},
        {"SHIFT_TAB", "+Shift Tab -Shift", "\t"},
        {"5*SHIFT_TAB",
         "+Shift Tab -Shift +Shift Tab -Shift +Shift Tab -Shift +Shift Tab -Shift "
         "+Shift Tab -Shift",
         "\t\t\t\t\t"},
        {"ALT_DOWN", "+Alt", ""},
        {"ALT_UP", "-Alt", ""},
        {"ALTGR_DOWN", "+AltGr", ""},
        {"ALTGR_UP", "-AltGr", ""},
        {"F1", "F1", ""},
        {"F7", "F7", ""},
        {"F12", "F12", ""},
        {"SPACE", "' '", " "},
    };
    // The typing pass has to come first, because the second pass turns collecting on and never
    // commits.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keyword);
        EXPECT_TRUE(engine.runCommand(c.keyword));
        EXPECT_EQ(typed(), c.pressed);
    }
    // The AltGr keywords use the logical key one past the 33 known keys.
    engine.runCommand("ALTGR_DOWN");
    // The known keys are numbered 0 to 32, so 33 is the next free number. value() returns a
    // default pair if nothing was recorded, which fails the comparison without reading outside the
    // list.
    EXPECT_EQ(events.value(0), qMakePair(int(KeyDown), 33));
    events.clear();

    for (const Case &c : cases) {
        SCOPED_TRACE(c.keyword);
        // BEGINCB empties the buffer each time, so the text belongs to the one keyword that
        // follows.
        EXPECT_TRUE(engine.runCommand("BEGINCB"));
        EXPECT_TRUE(engine.runCommand(c.keyword));
        EXPECT_EQ(engine.clipboardText(), QString::fromLatin1(c.collected));
        // While collecting, no key leaves as an event, not even a modifier going down or up.
        EXPECT_EQ(typed(), "");
    }
}

// One run puts out at most 1 MiB of text and 4 Mi key events; a run that
// would put out more fails before anything leaves, typed or collected.
TEST_F(EngineTest, ARunBeyondItsOutputLimitPutsOutNothing)
{
    // 60 KiB is 61440 characters.
    const QByteArray chunk = "STRING := " + QByteArray(60 << 10, 'x');
    struct Case {
        const char *name;
        QList<QByteArray> lines;
        int result;
    };
    const auto times = [](int n, const QByteArray &line) {
        QList<QByteArray> out;
        for (int i = 0; i < n; ++i)
            out.append(line);
        return out;
    };
    QList<QByteArray> textBeyond = times(18, chunk); // 18 * 60 KiB > 1 MiB
    // 17 * 61440 is 1,044,480, just below the limit of 1,048,576; one more line makes 1,105,920.
    const QList<QByteArray> textWithin = times(17, chunk);
    // Copied before TAB is put in front of textBeyond below, so this program starts with BEGINCB
    // and everything up to COMMITCB is collected.
    const QList<QByteArray> collectedBeyond = QList<QByteArray>{"BEGINCB"} + textBeyond + QList<QByteArray>{"COMMITCB"};
    // Bare program lines, as many as the file may hold: 4.4 million key events.
    const QList<QByteArray> keysBeyond = times(220000, "SHIFT_TAB_5");
    // A key ahead of the text shows that output which comes before the limit is reached is held
    // back too.
    textBeyond.prepend("TAB");
    // SHIFT_TAB_5 makes five times Shift down, Tab down, Tab up and Shift up, which is 20 events.
    // 220,000 lines therefore give 4,400,000 against a limit of 4,194,304.
    const Case cases[] = {
        {"text within the limit", textWithin, ParamEngine::Done},
        {"text beyond it", textBeyond, ParamEngine::RunFailed},
        {"collected text beyond it", collectedBeyond, ParamEngine::RunFailed},
        {"key events beyond it", keysBeyond, ParamEngine::RunFailed},
    };
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The lines are written bare, without "Line1=" and so on, which the loader takes as
        // program lines as well.
        QByteArray file = "[T]\n";
        for (const QByteArray &line : c.lines)
            file += line + '\n';
        ASSERT_EQ(engine.loadProgram("T", tmp.write("t.cci", file)), ParamEngine::Loaded);
        EXPECT_EQ(engine.runCodeline(kSampleLine), c.result);
        if (c.result == ParamEngine::Done) {
            // One event for each character, as no speed is set and hence no pauses are added.
            EXPECT_EQ(events.size(), 17 * (60 << 10));
        } else {
            EXPECT_TRUE(events.isEmpty());
            // Matters for the program with BEGINCB: the failed run must not leave collecting
            // switched on when it was off before.
            EXPECT_FALSE(engine.isCollecting());
            EXPECT_TRUE(engine.clipboardText().isEmpty());
            EXPECT_FALSE(engine.errorText().isEmpty());
        }
        events.clear();
    }
    qInstallMessageHandler(previous);
    // One warning for each of the three failing runs, and none for the one within the limit.
    EXPECT_EQ(warnings.size(), 3);

    // A run that fails leaves the collecting state of the run before it.
    ASSERT_EQ(load({"BEGINCB", "STRING := kept"}), ParamEngine::Loaded);
    // Ends without COMMITCB, so collecting stays on and holds "kept" for the run that fails next.
    ASSERT_EQ(engine.runCodeline(kSampleLine), ParamEngine::Done);
    ASSERT_EQ(load(textBeyond), ParamEngine::Loaded);
    // Installed again to keep the expected warning of the failing run out of the test output.
    qInstallMessageHandler(collectWarnings);
    EXPECT_EQ(engine.runCodeline(kSampleLine), ParamEngine::RunFailed);
    qInstallMessageHandler(previous);
    EXPECT_TRUE(engine.isCollecting());
    // The failing program has no BEGINCB, so its text would have been added to the buffer; none of
    // it was.
    EXPECT_EQ(engine.clipboardText(), QStringLiteral("kept"));
}

TEST_F(EngineTest, CollectingKeepsTextUnchangedAndLastsUntilCommit)
{
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    ASSERT_EQ(load({"BEGINCB", "AUSGABE20ZEICHENPROSEC", "STRING := \"a\tb\"", "SPEZIAL_FUNKTION_5", "DELAY := 30",
                    "TAB", "ESCAPE", "SPACE", "ESR_TYP_UMSETZUNG2", "PUNKTBETRAG"}),
              ParamEngine::Loaded);
    ASSERT_EQ(engine.runCodeline(kSampleLine), ParamEngine::Done);
    qInstallMessageHandler(previous);

    // Only the pause of DELAY leaves as an event; the rest is collected as it stands.
    EXPECT_EQ(typed(), "~30");
    EXPECT_TRUE(engine.isCollecting());
    // The quoted string keeps its tab and the reference its line feeds, which typing would turn
    // into blanks. Then come the tab of TAB, nothing for ESCAPE, the blank of SPACE, "B" for type
    // 1 and the amount. The speed keyword adds no pauses to collected text.
    EXPECT_EQ(engine.clipboardText(), QStringLiteral("a\tb12\n00000\n00000\n23447\n89432\n16899\t B3949.75"));
    // A run that ends while still collecting warns once and names the missing keyword, but it
    // counts as Done.
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains(QLatin1String("COMMITCB")));

    // Still collecting afterwards: plain text and single commands go there too.
    engine.typeText(QStringLiteral("Grüße"));
    engine.runCommand("ENTER");
    EXPECT_EQ(typed(), "");
    // The umlaut and the sharp s are kept as characters, and ENTER adds a line feed.
    EXPECT_TRUE(engine.clipboardText().endsWith(QStringLiteral("3949.75Grüße\n")));

    // BEGINCB starts afresh.
    engine.runCommand("BEGINCB");
    EXPECT_EQ(engine.clipboardText(), QString());
}

TEST_F(EngineTest, IbanRuns)
{
    const QByteArray iban = "CH93 0076 2011 6238 5295 7";

    // Without IBAN blocks the IBAN is typed as it stands.
    ASSERT_EQ(load({"TAB", "REFERENZNR"}), ParamEngine::Loaded);
    // TAB and REFERENZNR are not run at all: a program without IBAN blocks is replaced as a whole
    // by the IBAN.
    EXPECT_EQ(engine.runIbanSection(iban), ParamEngine::Done);
    EXPECT_EQ(typed(), "'CH93 0076 2011 6238 5295 7'");
    // The IBAN is stored only when blocks are run with it.
    EXPECT_TRUE(engine.iban().isEmpty());

    // With them only the blocks run; the whole-line keywords type the IBAN and
    // the else parts and everything outside the blocks are left out.
    ASSERT_EQ(load({"TAB", "WENN_IBAN...", "KOMPLETTEKODIERZEILEOHNELEERZEICHEN", "...SONST...", "STRING := sonst",
                    "...BEDINGUNG_AUFHEBEN", "ENTER", "WENN_IBAN...", "KOMPLETTEKODIERZEILENURZIFFERN", "SPACE",
                    "KOMPLETTEKODIERZEILE"}),
              ParamEngine::Loaded);
    EXPECT_EQ(engine.runIbanSection(iban), ParamEngine::Done);
    // The first block types the IBAN without blanks, the second its digits alone, then a blank and
    // the IBAN as given. CH93... is thus followed directly by 93..., because TAB and ENTER outside
    // the blocks are left out. The second block has no closing line and runs to the end of the
    // program.
    EXPECT_EQ(typed(), "'CH93007620116238529579300762011623852957 CH93 0076 2011 6238 5295 7'");
    EXPECT_EQ(engine.iban(), iban);

    // An empty IBAN lets no block hold.
    EXPECT_EQ(engine.runIbanSection(""), ParamEngine::Done);
    EXPECT_EQ(typed(), "");

    // A code-line run passes the IBAN blocks over and types the code line again.
    EXPECT_EQ(engine.runCodeline(kSampleLine), ParamEngine::Done);
    // For a code line the first IBAN condition fails and its else part types "sonst". ENTER stands
    // outside, and the last block is passed over to the end of the program.
    EXPECT_EQ(typed(), "Tab 'sonst' Enter");
    EXPECT_TRUE(engine.iban().isEmpty());
    ASSERT_EQ(load({"WENN_ESR_27_9...", "KOMPLETTEKODIERZEILENURZIFFERN"}), ParamEngine::Loaded);
    // The program has a condition but no IBAN block, so the IBAN is typed unchanged, blanks
    // included.
    engine.runIbanSection(iban);
    EXPECT_EQ(typed(), q(iban));
    engine.runCodeline(kSampleLine);
    // The whole-line keyword takes the code line again and nothing of the IBAN from the run
    // before.
    EXPECT_EQ(typed(), "'0100003949753120000000000234478943216899010001628'");
}

TEST_F(EngineTest, FilterSectionsKeepsBlocksWithoutTheirElseParts)
{
    ASSERT_EQ(load({"TAB", "WENN_IBAN...", "STRING := a", "WENN_ESR_27_9...", "...SONST...", "STRING := b",
                    "WENN_ESR_16_9...", "...BEDINGUNG_AUFHEBEN", "STRING := c", "WENN_IBAN...", "ENTER"}),
              ParamEngine::BadProgram); // a condition in an else part; loaded all the same
    QList<quint16> codes;
    // The predicate decides by keyword code which conditions open a block to keep.
    for (const ProgramItem &item : engine.filterSections([](quint16 code) { return code == Keyword::IfIban; }))
        codes.append(item.code);
    // Kept are the IBAN condition (11), STRING a (2), the nested condition (14) and the end of the
    // block (29), then the second IBAN condition (11) with ENTER (62). The else line, all that
    // follows it up to the end line, and the lines outside the blocks are gone.
    EXPECT_EQ(codes, (QList<quint16>{11, 2, 14, 29, 11, 62}));
}

TEST_F(EngineTest, SingleCommands)
{
    EXPECT_TRUE(engine.runCommand("Enter"));
    EXPECT_EQ(typed(), "Enter");
    EXPECT_FALSE(engine.runCommand("None"));
    // The name is shown in capitals because it is converted before it is looked up.
    EXPECT_EQ(engine.errorText(), QStringLiteral("Unbekannter Befehl: NONE"));
    EXPECT_TRUE(engine.runCommand("DELAY := 100"));
    // Conditions, the else line and EVAL are accepted as single commands but put out nothing, and
    // the DELAY above records no pause either. The check for an empty recorder below covers them
    // all.
    EXPECT_TRUE(engine.runCommand("WENN_ESR_27_9..."));
    EXPECT_TRUE(engine.runCommand("...SONST..."));
    EXPECT_TRUE(engine.runCommand("EVAL"));
    EXPECT_FALSE(engine.runCommand("PROG"));
    EXPECT_EQ(typed(), "");
    // The tab inside the string is typed as a blank, whereas collecting would keep it.
    EXPECT_TRUE(engine.runCommand("STRING := a\tb"));
    EXPECT_EQ(typed(), "'a b'");

    // Field keywords type the fields of the last parsed line.
    engine.isValidCodeline(kSampleLine);
    EXPECT_TRUE(engine.runCommand("punktbetrag"));
    EXPECT_EQ(typed(), "'3949.75'");
}

TEST_F(EngineTest, PlainText)
{
    engine.typeText(QString());
    EXPECT_EQ(typed(), "");
    // Latin-1 as it is, white space as blanks, anything else as one "?" a character.
    engine.typeText(QStringLiteral("Grüße\t€ \U0001F600!"));
    // The recorder shows characters outside ASCII by number, so 252 and 223 are the umlaut and the
    // sharp s. The tab becomes a blank, and the last symbol one "?", although it takes two UTF-16
    // units.
    EXPECT_EQ(typed(), "'Gr' #252 #223 'e ? ?!'");
}

TEST_F(EngineTest, ParseCommand)
{
    struct Case {
        const char *text;
        // A failed parse gives code 0, which no keyword has, as their codes start at 1.
        int code;
        QVariant argument; // null: no argument
        const char *error; // set when the parse fails
    };
    // Names are trimmed and compared without regard to case. An opening quote needs a closing one
    // and both are removed, while a quote only at the end is part of the text. DELAY takes bare
    // digits up to 4294967295, the largest 32-bit value; one more, a sign or a fraction is
    // refused.
    const Case cases[] = {
        {"tab", 66, {}, nullptr},
        {"  Tab  ", 66, {}, nullptr},
        {"TAB := ignored", 66, {}, nullptr},
        {"5*tab", 67, {}, nullptr},
        {"wenn_esr_27_9...", 14, {}, nullptr},
        {"STRING := \"zwei Worte\"", 2, QByteArray("zwei Worte"), nullptr},
        {"STRING: zwei Worte", 2, QByteArray("zwei Worte"), nullptr},
        {"STRING", 2, QByteArray(""), nullptr},
        {"STRING:", 2, QByteArray(""), nullptr},
        {"STRING := \"\"", 2, QByteArray(""), nullptr},
        {"STRING := a\"", 2, QByteArray("a\""), nullptr},
        {"STRING := a:=b", 2, QByteArray("a:=b"), nullptr},
        {"STRING:= \"a\tb\" ", 2, QByteArray("a\tb"), nullptr},
        {"STRING := \"", 0, {}, "Ungültige Zeichenkette"},
        {"STRING := \"abc", 0, {}, "Ungültige Zeichenkette"},
        // ":=" is looked for first, so the ":" before it becomes part of the name.
        {"STRING: a := b", 0, {}, "Unbekannter Befehl: STRING: A"},
        {"DELAY := 250", 3, 250u, nullptr},
        {"delay:0", 3, 0u, nullptr},
        {"DELAY := 4294967295", 3, 4294967295u, nullptr},
        {"DELAY := 4294967296", 0, {}, "Ungültige Zahl"},
        {"DELAY := 1.5", 0, {}, "Ungültige Zahl"},
        {"DELAY := -3", 0, {}, "Ungültige Zahl"},
        {"DELAY := +3", 0, {}, "Ungültige Zahl"},
        {"DELAY", 0, {}, "Ungültige Zahl"},
        {"COMMITCB := text/csv", 107, QByteArray("text/csv"), nullptr},
        {"COMMITCB", 107, QByteArray(""), nullptr},
        {"PROG := x", 0, {}, "Ungültiger Befehl"},
        {"FOO", 0, {}, "Unbekannter Befehl: FOO"},
        {"käse bar", 0, {}, "Unbekannter Befehl: KÄSE BAR"},
        {"WENN_ESR_27_9", 0, {}, "Unbekannter Befehl: WENN_ESR_27_9"},
        {"", 0, {}, "Unbekannter Befehl: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The configuration file is Latin-1; the test source is UTF-8.
        const ProgramItem item = engine.parseCommand(QString::fromUtf8(c.text).toLatin1());
        EXPECT_EQ(item.code, c.code);
        if (c.argument.isNull()) {
            EXPECT_TRUE(item.argument.isNull());
        } else {
            // The type is compared as well, because QVariant may convert numbers when it compares
            // values and would then let a signed number pass for an unsigned one.
            EXPECT_EQ(item.argument.userType(), c.argument.userType());
            EXPECT_EQ(item.argument, c.argument);
        }
        if (c.error) {
            // The text is looked at only for failing cases, so this test says nothing about it
            // after a successful parse.
            EXPECT_EQ(engine.errorText(), QString::fromUtf8(c.error));
        }
    }
}

TEST_F(EngineTest, ProgramLinesAreLineEntriesAndBareValues)
{
    // Any key starting with "line" in any case counts, whatever follows it, so "lineX" is a
    // program line. Other keys such as Help and Kred are passed over, as are empty values and
    // those starting with "Prog:", and reading ends with the section.
    const QByteArray path = tmp.write("p.cci", "[Bank]\n"
                                               "Help=zahlung.pdf\n"
                                               "Line1=TAB\n"
                                               "LINE2 = ENTER\n"
                                               "Prog: Beschreibung\n"
                                               "lineX=SPACE\n"
                                               "TAB\n"
                                               "Line9=prog: kein Befehl\n"
                                               "Kred=Bank A\n"
                                               "Line10=\n"
                                               "[Other]\n"
                                               "Line1=ESCAPE\n");
    EXPECT_EQ(engine.loadProgram("Bank", path), ParamEngine::Loaded);
    QList<quint16> codes;
    for (const ProgramItem &item : engine.program())
        codes.append(item.code);
    // The commands follow the order of the file: TAB, ENTER, SPACE and the bare TAB.
    EXPECT_EQ(codes, (QList<quint16>{66, 62, 105, 66}));
    EXPECT_EQ(engine.targetName(), QByteArray("Bank"));
}

TEST_F(EngineTest, LoadResultsAndWhatStaysLoaded)
{
    const QByteArray path = tmp.write("p.cci", "[Good]\nLine1=TAB\nLine2=ENTER\n"
                                               "[Empty]\nLine1=\n"
                                               "[HelpOnly]\nHelp=x.pdf\n"
                                               "[BadThird]\nLine1=TAB\nLine2=SPACE\nLine3=FOO\nLine4=ENTER\n"
                                               "[BadBlocks]\nLine1=WENN_ESR_27_9...\nLine2=...SONST...\n"
                                               "Line3=WENN_ESR_16_9...\nLine4=TAB\n");
    // Reads the program anew at each call, so it can be used after every load below.
    auto codes = [&] {
        QList<quint16> out;
        for (const ProgramItem &item : engine.program())
            out.append(item.code);
        return out;
    };

    ASSERT_EQ(engine.loadProgram("Good", path), ParamEngine::Loaded);
    EXPECT_EQ(codes(), (QList<quint16>{66, 62}));

    // No file: the program and target name stay as they were.
    EXPECT_EQ(engine.loadProgram("Other", tmp.missing("none.cci")), ParamEngine::NoFile);
    EXPECT_EQ(codes(), (QList<quint16>{66, 62}));
    EXPECT_EQ(engine.targetName(), QByteArray("Good"));

    // No section (section names are case-sensitive), or an empty one: an empty program.
    EXPECT_EQ(engine.loadProgram("good", path), ParamEngine::NoSection);
    EXPECT_TRUE(engine.program().isEmpty());
    EXPECT_EQ(engine.targetName(), QByteArray("good"));
    // Loads a full program again, so that the empty one afterwards is the work of the next call.
    engine.loadProgram("Good", path);
    EXPECT_EQ(engine.loadProgram("Empty", path), ParamEngine::EmptySection);
    EXPECT_TRUE(engine.program().isEmpty());

    // Only entries that are no program lines: loaded, empty, and running it says so.
    EXPECT_EQ(engine.loadProgram("HelpOnly", path), ParamEngine::Loaded);
    EXPECT_TRUE(engine.program().isEmpty());
    EXPECT_EQ(engine.runCodeline(kSampleLine), ParamEngine::NoProgram);

    // A bad line stops loading; the lines before it stay loaded and run.
    EXPECT_EQ(engine.loadProgram("BadThird", path), ParamEngine::BadProgram);
    // TAB and SPACE stand before the unknown command. ENTER after it is missing, because loading
    // does not go on past the error.
    EXPECT_EQ(codes(), (QList<quint16>{66, 105}));
    EXPECT_EQ(engine.errorText(), QStringLiteral("Unbekannter Befehl: FOO"));
    EXPECT_EQ(engine.runCodeline(kSampleLine), ParamEngine::Done);
    EXPECT_EQ(typed(), "Tab ' '");
    EXPECT_TRUE(engine.errorText().isEmpty()); // cleared by the run

    // Badly nested blocks: the whole program stays loaded.
    EXPECT_EQ(engine.loadProgram("BadBlocks", path), ParamEngine::BadProgram);
    // All four items are there, unlike after an unknown command, which cuts the program off at the
    // bad line.
    EXPECT_EQ(codes(), (QList<quint16>{14, 30, 13, 66}));
    EXPECT_EQ(engine.errorText(), QStringLiteral("WENN in SONST-Abschnitt"));

    // A file that cannot be parsed has no sections.
    EXPECT_EQ(engine.loadProgram("Good", tmp.write("broken.cci", "[Good]\nLine1=TAB\n[X\n")), ParamEngine::NoSection);
}

TEST_F(EngineTest, BlockCheck)
{
    struct Case {
        std::initializer_list<const char *> program;
        const char *error; // nullptr: passes
    };
    // Two else lines in one block and a condition inside an else part are the faults. A condition
    // following another is fine, and so are else lines with no condition open, a block left open
    // at the end and extra end lines. In the sixth program the end line closes the else part,
    // which makes the next condition valid.
    const Case cases[] = {
        {{"WENN_ESR_27_9...", "TAB", "...SONST...", "ENTER", "...SONST..."}, "Verschachtelter SONST-Abschnitt"},
        {{"WENN_ESR_27_9...", "...SONST...", "WENN_ESR_16_9...", "TAB"}, "WENN in SONST-Abschnitt"},
        {{"WENN_ESR_27_9...", "WENN_ESR_16_9...", "TAB", "...SONST...", "ENTER"}, nullptr},
        {{"...SONST...", "TAB", "...SONST...", "...BEDINGUNG_AUFHEBEN"}, nullptr},
        {{"WENN_IBAN...", "TAB"}, nullptr},
        {{"WENN_ESR_27_9...", "...SONST...", "...BEDINGUNG_AUFHEBEN", "WENN_ESR_16_9...", "...SONST...",
          "...BEDINGUNG_AUFHEBEN"},
         nullptr},
        {{"...BEDINGUNG_AUFHEBEN", "...BEDINGUNG_AUFHEBEN"}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(*c.program.begin());
        EXPECT_EQ(load(c.program), c.error ? ParamEngine::BadProgram : ParamEngine::Loaded);
        // The size is the same with and without an error, since a nesting error does not remove
        // anything from the program.
        EXPECT_EQ(engine.program().size(), static_cast<int>(c.program.size()));
        // Calling the check directly must agree with the result that loading reported.
        EXPECT_EQ(engine.checkConditionNesting(), c.error == nullptr);
        if (c.error) {
            EXPECT_EQ(engine.errorText(), QString::fromUtf8(c.error));
        }
    }
}
