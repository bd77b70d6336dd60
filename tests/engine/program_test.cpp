// Keystroke programs: the keyword table, parsing one command, loading a
// target's program and the block check.
#include "engine_fixture.h"
#include "keywords.h"

#include <gtest/gtest.h>

#include <QSet>

// Checks how keystroke programs are built, from the numbering of the keywords up to a loaded and
// runnable command list. Table codes become the codes that parseCommand puts into a ProgramItem,
// loadProgram collects those items from one section of a file, and a nesting check then judges the
// whole list. The engine tests share the fixture's engine, whose program, target name and error
// text carry over from one call to the next, so the order of calls inside a test matters.
TEST(Keywords, TableHas111NamesWith107CodesInListOrder)
{
    const QHash<QByteArray, quint16> &codes = keywordCodes();
    EXPECT_EQ(codes.size(), 111);
    QSet<quint16> distinct;
    for (quint16 c : codes)
        distinct.insert(c);
    // 111 names less the 4 aliases leave 107 codes.
    EXPECT_EQ(distinct.size(), 107);

    // Codes run from 1 in table order; only the four aliases repeat the code before them.
    const QSet<QByteArray> aliases = {"TAB_5", "LEFTCONTROL", "RIGHTCONTROL", "SHIFT_TAB_5"};
    // The counter stands still on an alias, which must therefore carry the code of the entry
    // before it: 5*TAB and TAB_5 are both 67, and HOME goes on with 68.
    quint16 expected = 0;
    for (const KeywordEntry &k : keywordTable) {
        if (!aliases.contains(k.name))
            ++expected;
        EXPECT_EQ(k.code, expected) << k.name;
        // A name absent from the hash would give 0, which no entry can match because codes start
        // at 1.
        EXPECT_EQ(codes.value(k.name), k.code) << k.name;
    }
    EXPECT_EQ(expected, 107);

    // The loop above accepts any order that is numbered consistently. These fixed pairs tie names
    // to their numbers, so moving an entry and renumbering the table still fails here.
    const QList<QPair<const char *, int>> spot = {
        {"PROG", 1},           {"WENN_QR_CODE...", 5},         {"WENN_ESR_27_9...", 14},
        {"WENN_ESR_PRUEFUNG_OK...", 28}, {"...BEDINGUNG_AUFHEBEN", 29}, {"...SONST...", 30},
        {"PRUEFZIFFERGESAMT(NUR15_5)", 49}, {"AUSGABE10ZEICHENPROSEC", 61}, {"5*TAB", 67},
        {"TAB_5", 67},         {"HOME", 68},                   {"RIGHTCONTROL", 76},
        {"CURSORNACHRECHTS", 80}, {"SHIFT_TAB_5", 88},         {"ALT_DOWN", 89},
        {"F1", 93},            {"F7", 99},                     {"F12", 104},
        {"SPACE", 105},        {"COMMITCB", 107}};
    for (const auto &[name, code] : spot)
        EXPECT_EQ(codes.value(name), code) << name;
}

TEST_F(EngineTest, ParseCommand)
{
    // A failed parse is expected to leave code 0 and a null argument, so those rows carry both
    // along with the error text.
    struct Case {
        const char *text;
        int code;
        QVariant argument;  // null: no argument
        const char *error;  // set when the parse fails
    };
    // Names are trimmed and compared in upper case, and keywords without an argument drop whatever
    // follows the separator. Only the first ":=" splits, so "a:=b" survives as a value. An opening
    // quote needs a closing one, while a quote only at the end stays in the text. A missing string
    // is an empty QByteArray, not a null argument. Numbers are plain digits up to 4294967295 (2^32
    // - 1); one more, a sign or a fraction is refused. PROG is in the table with code 1 but is
    // refused as a command.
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
            // QVariant can compare equal across numeric types, so an int 250 would pass for 250u
            // without this check of the type.
            EXPECT_EQ(item.argument.userType(), c.argument.userType());
            EXPECT_EQ(item.argument, c.argument);
        }
        // The engine is reused for all rows, and its error text is compared only where a failure
        // is expected.
        if (c.error) {
            EXPECT_EQ(engine.errorText(), QString::fromUtf8(c.error));
        }
    }
}

TEST_F(EngineTest, ProgramLinesAreLineEntriesAndBareValues)
{
    const QByteArray path = tmp.write("p.cci",
                                      "[Bank]\n"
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
    // The result follows file order: Line1, LINE2, lineX and the bare TAB. The key's case does not
    // matter, nor need a number follow "line". Help, Kred, the empty Line10 and both "prog:" texts
    // add nothing, and the ESCAPE of the next section stays out.
    EXPECT_EQ(codes, (QList<quint16>{66, 62, 105, 66}));
    EXPECT_EQ(engine.targetName(), QByteArray("Bank"));
}

TEST_F(EngineTest, LoadResultsAndWhatStaysLoaded)
{
    const QByteArray path = tmp.write("p.cci",
                                      "[Good]\nLine1=TAB\nLine2=ENTER\n"
                                      "[Empty]\nLine1=\n"
                                      "[HelpOnly]\nHelp=x.pdf\n"
                                      "[BadThird]\nLine1=TAB\nLine2=SPACE\nLine3=FOO\nLine4=ENTER\n"
                                      "[BadBlocks]\nLine1=WENN_ESR_27_9...\nLine2=...SONST...\n"
                                      "Line3=WENN_ESR_16_9...\nLine4=TAB\n");
    // Reads the engine anew at each call, so it shows the program as the latest load left it.
    auto codes = [&] {
        QList<quint16> out;
        for (const ProgramItem &item : engine.program())
            out.append(item.code);
        return out;
    };

    // The next step compares against this program, so the test stops here if it did not load.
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
    // Fills the program again; otherwise the emptiness expected after the next load would only be
    // left over from the failed one before.
    engine.loadProgram("Good", path);
    EXPECT_EQ(engine.loadProgram("Empty", path), ParamEngine::EmptySection);
    EXPECT_TRUE(engine.program().isEmpty());

    // Only entries that are no program lines: loaded, empty, and running it says so.
    EXPECT_EQ(engine.loadProgram("HelpOnly", path), ParamEngine::Loaded);
    EXPECT_TRUE(engine.program().isEmpty());
    EXPECT_EQ(engine.runCodeline(kSampleLine), ParamEngine::NoProgram);

    // A bad line stops loading; the lines before it stay loaded and run.
    EXPECT_EQ(engine.loadProgram("BadThird", path), ParamEngine::BadProgram);
    // TAB and SPACE remain; ENTER after the bad line is never reached.
    EXPECT_EQ(codes(), (QList<quint16>{66, 105}));
    EXPECT_EQ(engine.errorText(), QStringLiteral("Unbekannter Befehl: FOO"));
    EXPECT_EQ(engine.runCodeline(kSampleLine), ParamEngine::Done);
    EXPECT_EQ(typed(), "Tab ' '");
    EXPECT_TRUE(engine.errorText().isEmpty());  // cleared by the run

    // Badly nested blocks: the whole program stays loaded.
    EXPECT_EQ(engine.loadProgram("BadBlocks", path), ParamEngine::BadProgram);
    // Unlike an unknown command, a nesting error is found with all four lines in the program, so
    // even the TAB after the offending WENN is there.
    EXPECT_EQ(codes(), (QList<quint16>{14, 30, 13, 66}));
    EXPECT_EQ(engine.errorText(), QStringLiteral("WENN in SONST-Abschnitt"));

    // A file that cannot be parsed has no sections.
    EXPECT_EQ(engine.loadProgram("Good", tmp.write("broken.cci", "[Good]\nLine1=TAB\n[X\n")),
              ParamEngine::NoSection);
}

TEST_F(EngineTest, BlockCheck)
{
    // Aggregate initialization keeps the arrays behind the initializer lists alive as long as the
    // cases array. Giving Case a constructor would end that and leave the lists dangling.
    struct Case {
        std::initializer_list<const char *> program;
        const char *error;  // nullptr: passes
    };
    // After a WENN, a SONST section allows neither another SONST nor a new WENN until
    // BEDINGUNG_AUFHEBEN ends it. Consecutive WENN lines, a block left open at the end, a SONST
    // without any WENN and a repeated BEDINGUNG_AUFHEBEN all pass.
    const Case cases[] = {
        {{"WENN_ESR_27_9...", "TAB", "...SONST...", "ENTER", "...SONST..."},
         "Verschachtelter SONST-Abschnitt"},
        {{"WENN_ESR_27_9...", "...SONST...", "WENN_ESR_16_9...", "TAB"}, "WENN in SONST-Abschnitt"},
        {{"WENN_ESR_27_9...", "WENN_ESR_16_9...", "TAB", "...SONST...", "ENTER"}, nullptr},
        {{"...SONST...", "TAB", "...SONST...", "...BEDINGUNG_AUFHEBEN"}, nullptr},
        {{"WENN_IBAN...", "TAB"}, nullptr},
        {{"WENN_ESR_27_9...", "...SONST...", "...BEDINGUNG_AUFHEBEN", "WENN_ESR_16_9...",
          "...SONST...", "...BEDINGUNG_AUFHEBEN"},
         nullptr},
        {{"...BEDINGUNG_AUFHEBEN", "...BEDINGUNG_AUFHEBEN"}, nullptr},
    };
    for (const Case &c : cases) {
        // The trace shows just the first command, and several rows begin with WENN_ESR_27_9..., so
        // the expected error helps to tell them apart.
        SCOPED_TRACE(*c.program.begin());
        EXPECT_EQ(load(c.program), c.error ? ParamEngine::BadProgram : ParamEngine::Loaded);
        // Holds for the failing rows too, as the check removes nothing from the program.
        EXPECT_EQ(engine.program().size(), static_cast<int>(c.program.size()));
        // Running the check again on the loaded program must give the verdict that the load gave,
        // and the error text below is read after this second run.
        EXPECT_EQ(engine.checkConditionNesting(), c.error == nullptr);
        if (c.error) {
            EXPECT_EQ(engine.errorText(), QString::fromUtf8(c.error));
        }
    }
}
