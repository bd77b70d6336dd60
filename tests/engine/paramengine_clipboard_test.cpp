// Committing collected program output to the application clipboard, read back
// from the clipboard of the X display.
#include "engine_fixture.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace {

// The clipboard belongs to the QGuiApplication, so this may only be called while the one created
// in main() exists.
QClipboard *clipboard()
{
    return QGuiApplication::clipboard();
}

} // namespace

TEST_F(EngineTest, CommitWithoutFormatPutsPlainText)
{
    // A known old content shows whether the commit really replaced it.
    clipboard()->setText(QStringLiteral("before"));
    ASSERT_EQ(load({"BEGINCB", "REFERENZNR", "TAB", "PUNKTBETRAG", "COMMITCB", "STRING := x"}), ParamEngine::Loaded);
    ASSERT_EQ(engine.runCodeline(kSampleLine), ParamEngine::Done);

    // Nothing was typed while collecting; after the commit typing goes on.
    EXPECT_EQ(typed(), "'x'");
    // The commit ends collecting and empties the buffer, so the STRING after it goes out as key
    // events.
    EXPECT_FALSE(engine.isCollecting());
    EXPECT_TRUE(engine.clipboardText().isEmpty());
    const QMimeData *data = clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    // Comparing the whole list also proves that no second format is offered.
    EXPECT_EQ(data->formats(), QStringList{QStringLiteral("text/plain")});
    EXPECT_EQ(clipboard()->text(), QStringLiteral("120000000000234478943216899\t3949.75"));
}

TEST_F(EngineTest, CommitWithFormatOffersUtf8UnderThatType)
{
    // The configuration file is Latin-1: "\xe4" is a-umlaut.
    ASSERT_EQ(engine.loadProgram("CSV", tmp.write("c.cci", "[CSV]\n"
                                                           "Line1=BEGINCB\n"
                                                           "Line2=STRING := M\xe4rz;\n"
                                                           "Line3=PUNKTBETRAG\n"
                                                           "Line4=ENTER\n"
                                                           "Line5=COMMITCB := text/csv\n")),
              ParamEngine::Loaded);
    ASSERT_EQ(engine.runCodeline(kSampleLine), ParamEngine::Done);
    EXPECT_EQ(typed(), "");

    const QMimeData *data = clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->formats(), QStringList{QStringLiteral("text/csv")});
    // The Latin-1 byte E4 has become the UTF-8 pair C3 A4, and ENTER was collected as a line feed.
    EXPECT_EQ(data->data(QStringLiteral("text/csv")), QByteArray("M\xc3\xa4rz;3949.75\n"));
    // With a format given, only that type is offered, so programs asking for plain text find
    // nothing.
    EXPECT_FALSE(data->hasText());
}

TEST_F(EngineTest, CommitWithoutBeginPutsEmptyText)
{
    clipboard()->setText(QStringLiteral("before"));
    // A commit with nothing collected still overwrites the clipboard, here replacing "before" with
    // an empty text.
    EXPECT_TRUE(engine.runCommand("COMMITCB"));
    EXPECT_EQ(clipboard()->text(), QString());
    EXPECT_FALSE(engine.isCollecting());

    // Collecting across single commands, committed by the last of them.
    EXPECT_TRUE(engine.runCommand("BEGINCB"));
    EXPECT_TRUE(engine.runCommand("STRING := a"));
    // Plain text goes to the same buffer as the STRING command while collecting is on, which gives
    // "ab".
    engine.typeText(QStringLiteral("b"));
    EXPECT_TRUE(engine.runCommand("COMMITCB := text/plain"));
    EXPECT_EQ(clipboard()->text(), QStringLiteral("ab"));
    EXPECT_EQ(typed(), "");
}

TEST_F(EngineTest, InstalledClipboardTargetsTakeIbans)
{
    // Uses the installed configuration instead of a temporary file, so renaming these targets or
    // changing their IBAN blocks breaks this test.
    const QByteArray path = QByteArray(KORVI_DATA_DIR) + "/Config/ZeltoConfig.cci";
    const QByteArray iban = "CH9300762011623852957";

    ASSERT_EQ(engine.loadProgram("Zwischenablage CSV", path), ParamEngine::Loaded);
    EXPECT_EQ(engine.runIbanSection(iban), ParamEngine::Done);
    EXPECT_EQ(clipboard()->mimeData()->data(QStringLiteral("text/csv")), QByteArray("CH9300762011623852957;;;\n"));

    ASSERT_EQ(engine.loadProgram("Zwischenablage Text", path), ParamEngine::Loaded);
    EXPECT_EQ(engine.runIbanSection(iban), ParamEngine::Done);
    EXPECT_EQ(clipboard()->text(), QString::fromLatin1(iban));
    // Covers both runs above: neither typed anything, as all output went to the clipboard.
    EXPECT_EQ(typed(), "");

    // A target without IBAN blocks types the IBAN.
    ASSERT_EQ(engine.loadProgram("Felder mit Tabulator", path), ParamEngine::Loaded);
    EXPECT_EQ(engine.runIbanSection(iban), ParamEngine::Done);
    EXPECT_EQ(typed(), "'CH9300762011623852957'");
}

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests at build time needs no display.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    // Must exist before the tests run, since the clipboard is reached through it.
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
