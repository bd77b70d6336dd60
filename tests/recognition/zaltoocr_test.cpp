#include "zaltoocr.h"

#include "codeline.h"
#include "greyimage.h"
#include "iban.h"
#include "linerender.h"
#include "ocrcorpus.h"
#include "qtprint.h"
#include "tempfile.h"

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

QString tessdata()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/tessdata");
}

// One byte a pixel, rows without padding, so bytes holds width * height of them; the readers
// refuse a buffer that is shorter.
struct Grey {
    QByteArray bytes;
    int width = 0;
    int height = 0;
};

Grey greyOf(const linerender::PenImage &pen)
{
    return {
        unpackScanBitmap(reinterpret_cast<const uint8_t *>(pen.bits.constData()), pen.width, pen.height, pen.byteWidth),
        pen.width, pen.height};
}

Grey codelineImage(const QString &text, int dpi = 650, const linerender::Degradation &d = {})
{
    return greyOf(linerender::render(text, linerender::ocrB(), linerender::kCodelinePoints, dpi, d));
}

Grey textImage(const QString &text, int dpi = 500)
{
    return greyOf(linerender::render(text, QFont(QStringLiteral("Open Sans")), 10, dpi));
}

QString readCodeline(const Grey &g)
{
    return ZaltoOcr::readCodeline(g.bytes, g.width, g.height);
}
QString readText(const Grey &g, const QString &language)
{
    return ZaltoOcr::readText(g.bytes, g.width, g.height, language);
}

// Collects the warnings logged while it lives.
class WarningLog {
public:
    // Keeps the handler that was installed before, so that the destructor can put it back. An
    // instance therefore belongs in a block just around the calls it observes.
    WarningLog() { previous_ = qInstallMessageHandler(&WarningLog::handle); }
    ~WarningLog() { qInstallMessageHandler(previous_); }
    // Static because Qt takes a plain function as message handler, which has no instance to write
    // to. The list is not emptied between instances.
    static QStringList &lines()
    {
        static QStringList l;
        return l;
    }

private:
    // Messages of other types are dropped while the log lives; nothing is passed on to the
    // previous handler.
    static void handle(QtMsgType type, const QMessageLogContext &, const QString &text)
    {
        if (type == QtWarningMsg)
            lines().append(text);
    }
    QtMessageHandler previous_;
};

class ZaltoOcrTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ZaltoOcr::init()) << ZaltoOcr::lastError().toStdString(); }
    static void TearDownTestSuite() { ZaltoOcr::shutdown(); }
};

TEST(ZaltoOcrCorrection, AppliesTheCodelineCorrections)
{
    const struct {
        const char *recognised;
        const char *corrected;
    } cases[] = {
        // one line: trimmed
        {"  042>123+ 456> ", "042>123+ 456>"},
        // the first of the longest lines, trimmed
        {"12>\n  0100003949753>1200002344789+ 010001628>  \n4>\n", "0100003949753>1200002344789+ 010001628>"},
        {"1234>\n5678>\n", "1234>"},
        // only white space: stays as recognised
        {" \n\n", " \n\n"},
        {"", ""},
        // what follows the last ">" is dropped
        {"010001628>x", "010001628>"},
        {"042>123+ 456>.\n", "042>123+ 456>"},
        // stray text before the blank that precedes the last "+" is dropped with the blank
        {"Betrag 042>1234+ 010001628>", "042>1234+ 010001628>"},
        {"12 34 56+ 78>", "56+ 78>"},
        // the blank after the first block of the "<...>" layout stays
        {"<010000123456785> 123456789012345+ 12345>", "<010000123456785> 123456789012345+ 12345>"},
        {"xx <010000123456785> 123456789012345+ 12345>", "<010000123456785> 123456789012345+ 12345>"},
        // nothing to correct
        {"123456789>", "123456789>"},
        {"+ 1", "+ 1"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ZaltoOcr::correctCodeline(QString::fromLatin1(c.recognised)), QString::fromLatin1(c.corrected))
            << c.recognised;
}

// What the corrections write of a line: nothing, unless recognition's debug
// lines are asked for (the line is payment data).
std::vector<std::string> g_logged;
void keepMessage(QtMsgType, const QMessageLogContext &, const QString &text)
{
    g_logged.push_back(text.toStdString());
}

TEST(ZaltoOcrCorrection, WritesTheLineOnlyWhenRecognitionsDebugLinesAreAskedFor)
{
    const QString recognised = QStringLiteral("Betrag 0100003949753>120000000000234478943216899+ 010001628>x");
    g_logged.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepMessage);
    ZaltoOcr::correctCodeline(recognised);
    EXPECT_TRUE(g_logged.empty()) << g_logged.front();

    QLoggingCategory::setFilterRules(QStringLiteral("zalto.recognition.debug=true"));
    ZaltoOcr::correctCodeline(recognised);
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(previous);
    ASSERT_EQ(g_logged.size(), 2u);
    EXPECT_NE(g_logged[0].find("Correcting codeline"), std::string::npos) << g_logged[0];
    EXPECT_NE(g_logged[0].find("0100003949753>"), std::string::npos) << g_logged[0];
}

// A corpus of valid lines of every layout at 500, 650 and 800 dpi: the line
// read must be the printed one, and a misread must never pass the check.
void readCorpus(bool degraded, int percentRequired)
{
    const QVector<ocrcorpus::Sample> corpus = ocrcorpus::build(4, degraded);
    int ok = 0;
    for (const ocrcorpus::Sample &s : corpus) {
        const QString read = ZaltoOcr::readCodeline(s.grey, s.width, s.height);
        Codeline line;
        const int result = line.parse(read.toLatin1());
        if (read == s.printed) {
            ++ok;
            EXPECT_EQ(result, Codeline::Valid) << qPrintable(read);
            EXPECT_EQ(line.type, s.type) << qPrintable(read);
        } else {
            std::printf("type %d at %d dpi: printed %s, read %s\n", s.type, s.dpi, qPrintable(s.printed),
                        qPrintable(read));
            if (ocrcorpus::withoutBlanks(read) != ocrcorpus::withoutBlanks(s.printed)) {
                EXPECT_NE(result, Codeline::Valid) << "a misread passes the check: " << qPrintable(read);
            }
        }
    }
    std::printf("%s: %d of %d read as printed\n", degraded ? "degraded" : "clean", ok, int(corpus.size()));
    EXPECT_GE(ok * 100, int(corpus.size()) * percentRequired);
}

TEST_F(ZaltoOcrTest, CorpusClean)
{
    readCorpus(false, 99);
}
TEST_F(ZaltoOcrTest, CorpusDegraded)
{
    readCorpus(true, 95);
}

TEST_F(ZaltoOcrTest, ReadsARenderedLineWithABlankAfterItsFirstBlock)
{
    const GeneratedCodeline g = codelinegen::make(ESR_15_5, 4242);
    const QString printed = QString::fromLatin1(g.line);
    // The layout opens with "<", 15 digits and ">", which puts the ">" at index 16 and the blank
    // at 17. Without that blank the test would not show that the correction spares it.
    ASSERT_EQ(printed.mid(16, 2), QStringLiteral("> ")) << qPrintable(printed);
    for (int dpi : ocrcorpus::kDpis) {
        const QString read = readCodeline(codelineImage(printed, dpi));
        EXPECT_EQ(read, printed) << dpi;
        Codeline line;
        EXPECT_EQ(line.parse(read.toLatin1()), Codeline::Valid);
        EXPECT_EQ(line.type, ESR_15_5);
        EXPECT_EQ(line.amount, g.amount);
    }
}

TEST_F(ZaltoOcrTest, DropsWhatFollowsTheFinalMarkAndStrayTextBefore)
{
    // The blank after "Ref." is the last one before the "+", so the stray word goes with it, and a
    // full stop goes because it follows the last ">".
    const QString printed = QStringLiteral("0100003949753>120000000000234478943216899+ 010001628>");
    // (An x after the line is read as one of the code-line characters, often
    // ">", which no correction can tell from the line's own.)
    for (const QString &text : {printed + QStringLiteral("."), QStringLiteral("Ref. ") + printed,
                                QStringLiteral("Ref. ") + printed + QStringLiteral(" .")})
        EXPECT_EQ(readCodeline(codelineImage(text)), printed) << qPrintable(text);
}

// The glyphs of a reading are those of the characters the corrections kept,
// one a character that is not a blank, left to right in the image.
TEST_F(ZaltoOcrTest, GivesTheGlyphsOfTheCharactersKept)
{
    const QString printed = QStringLiteral("0100003949753>120000000000234478943216899+ 010001628>");
    const Grey whole = codelineImage(printed, 800);
    for (const QString &text : {printed, QStringLiteral("Ref. ") + printed + QStringLiteral(".")}) {
        const Grey g = codelineImage(text, 800);
        const ZaltoOcr::CodelineGlyphs reading = ZaltoOcr::readCodelineGlyphs(g.bytes, g.width, g.height);
        ASSERT_EQ(reading.text, readCodeline(g)) << qPrintable(text);
        ASSERT_EQ(reading.text, printed) << qPrintable(text);
        QString characters;
        for (const QChar c : reading.text)
            if (!c.isSpace())
                characters += c;
        ASSERT_EQ(int(reading.glyphs.size()), int(characters.size()));
        for (size_t i = 0; i < reading.glyphs.size(); ++i) {
            const ZaltoOcr::Glyph &glyph = reading.glyphs[i];
            EXPECT_EQ(glyph.character, characters.at(int(i)));
            EXPECT_LT(glyph.left, glyph.right);
            EXPECT_LT(glyph.top, glyph.bottom);
            EXPECT_GE(glyph.confidence, 0);
            EXPECT_LE(glyph.confidence, 100);
            if (i > 0) {
                EXPECT_GT(glyph.left, reading.glyphs[i - 1].left);
            }
        }
        // The line's glyphs span the line, whatever was dropped before it.
        EXPECT_NEAR(reading.glyphs.back().right - reading.glyphs.front().left,
                    whole.width - 2 * linerender::pitch(linerender::ocrB(), linerender::kCodelinePoints, 800), 40)
            << qPrintable(text);
    }
    EXPECT_TRUE(ZaltoOcr::readCodelineGlyphs(QByteArray(), 0, 0).glyphs.empty());
}

TEST_F(ZaltoOcrTest, ReadsBothPolarities)
{
    // The grey image is a negative (paper 0, ink 255); a positive reads too.
    const QString printed = QStringLiteral("042>123456789012345678901234567+ 010001628>");
    Grey g = codelineImage(printed);
    EXPECT_EQ(readCodeline(g), printed);
    // Flips the same buffer in place, so both reads see identical shapes. The cast keeps a
    // negative char from spoiling the subtraction.
    for (char &c : g.bytes)
        c = char(255 - uint8_t(c));
    EXPECT_EQ(readCodeline(g), printed);
}

TEST_F(ZaltoOcrTest, ReadsTextInTheLanguageAsked)
{
    const struct {
        const char *text;
        const char *language;
    } cases[] = {
        {"Konto IBAN CH93 0076 2011 6238 5295 7", "German"},
        {"Überweisung für März: Grüße aus Zürich", "German"},
        {"Facture payée à l'échéance, merci beaucoup", "French"},
        // a name outside the table reads with English and the dictionaries
        {"The quick brown fox jumps over the lazy dog", "Klingon"},
    };
    for (const auto &c : cases) {
        // The texts hold umlauts and accents in UTF-8; the language names are plain ASCII, for
        // which fromLatin1 is enough.
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(readText(textImage(text), QString::fromLatin1(c.language)), text) << c.text;
    }
}

TEST_F(ZaltoOcrTest, ReadsIbansInTheirOwnSetup)
{
    // IBANs as payment slips print them, in the sans-serif fonts they use:
    // the IBAN setup reads capitals, digits and blanks, and the search finds
    // the IBAN in what it reads.
    const char *const fonts[] = {"DejaVu Sans", "Open Sans", "Liberation Sans"};
    const char *const ibans[] = {"LI21 0881 0000 2324 0132 6", "CH05 4863 0000 0412 9491 2",
                                 "CH93 0076 2011 6238 5295 7"};
    for (const char *font : fonts) {
        for (const char *iban : ibans) {
            const QString printed = QStringLiteral("IBAN ") + QLatin1String(iban);
            const Grey g = greyOf(linerender::render(printed, QFont(QLatin1String(font)), 10, 650));
            const QString read = readText(g, QStringLiteral("IBAN"));
            const IbanMatch m = extractIban(read, true);
            EXPECT_EQ(m.iban, QString::fromLatin1(iban).remove(QLatin1Char(' '))) << font << ": " << qPrintable(read);
            EXPECT_FALSE(m.invalid) << font << ": " << qPrintable(read);
            for (QChar c : read)
                EXPECT_TRUE(c.isDigit() || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || c == QLatin1Char(' '))
                    << font << ": " << qPrintable(read);
        }
    }
    // A setup of its own: switching to it and back initialises the engine.
    const int before = ZaltoOcr::textEngineInitialisations();
    EXPECT_TRUE(ZaltoOcr::setLanguage(QStringLiteral("German")));
    EXPECT_TRUE(ZaltoOcr::setLanguage(QStringLiteral("IBAN")));
    EXPECT_EQ(ZaltoOcr::textEngineInitialisations(), before + 2);
}

TEST_F(ZaltoOcrTest, DigitsKeepTheBlanksBetweenGroups)
{
    for (const char *digits : {"12 345 6789", "0012 3456 7890 12"})
        EXPECT_EQ(readText(textImage(QString::fromLatin1(digits)), QStringLiteral("Digits")),
                  QString::fromLatin1(digits));
}

TEST_F(ZaltoOcrTest, SwitchesTheTextEngineOnlyWhenTheSetupChanges)
{
    const Grey german = textImage(QStringLiteral("Konto IBAN CH93 0076 2011 6238 5295 7"));
    // Counted from here, as earlier tests have already started the text engine. The first read
    // adds one only if the engine is not set to German yet; the digits test above leaves it at
    // "Digits".
    const int before = ZaltoOcr::textEngineInitialisations();
    readText(german, QStringLiteral("German"));
    readText(german, QStringLiteral("German"));
    EXPECT_EQ(ZaltoOcr::textEngineInitialisations(), before + 1);
    // Another name for the same data is another setup.
    readText(german, QStringLiteral("GermanNewSpelling"));
    EXPECT_EQ(ZaltoOcr::textEngineInitialisations(), before + 2);
    // Asking for the setup already in place succeeds without starting the engine again.
    EXPECT_TRUE(ZaltoOcr::setLanguage(QStringLiteral("GermanNewSpelling")));
    EXPECT_EQ(ZaltoOcr::textEngineInitialisations(), before + 2);
}

TEST_F(ZaltoOcrTest, ALanguageWithoutDataWarnsAndReadsNothing)
{
    const Grey g = textImage(QStringLiteral("Konto IBAN CH93 0076 2011 6238 5295 7"));
    ASSERT_FALSE(QFile::exists(tessdata() + QStringLiteral("/bul.traineddata")));
    const int before = ZaltoOcr::textEngineInitialisations();
    {
        WarningLog log;
        EXPECT_EQ(readText(g, QStringLiteral("Bulgarian")), QString());
        EXPECT_TRUE(log.lines().contains(QStringLiteral("OCR set language: cannot set to Bulgarian")))
            << log.lines().join(QLatin1Char('\n')).toStdString();
    }
    // A failed switch leaves no setup: the next read in the same language tries again.
    EXPECT_EQ(readText(g, QStringLiteral("Bulgarian")), QString());
    EXPECT_EQ(ZaltoOcr::textEngineInitialisations(), before + 2);
    // And the next language works again.
    EXPECT_EQ(readText(g, QStringLiteral("German")), QStringLiteral("Konto IBAN CH93 0076 2011 6238 5295 7"));
    EXPECT_FALSE(readCodeline(codelineImage(QStringLiteral("123456789>"))).isEmpty());
}

TEST_F(ZaltoOcrTest, RefusesImagesSmallerThanTheirSize)
{
    const Grey g = codelineImage(QStringLiteral("123456789>"));
    EXPECT_EQ(ZaltoOcr::readCodeline(g.bytes.left(g.bytes.size() - 1), g.width, g.height), QString());
    EXPECT_EQ(ZaltoOcr::readCodeline(g.bytes, 0, g.height), QString());
    EXPECT_EQ(ZaltoOcr::readCodeline(g.bytes, g.width, -1), QString());
    EXPECT_EQ(ZaltoOcr::readText(g.bytes, g.width, 0, QStringLiteral("Digits")), QString());
    // The untouched image still reads, so the empty results above come from the sizes and the
    // refusals leave the engine usable.
    EXPECT_EQ(readCodeline(g), QStringLiteral("123456789>"));
}

// Two pens deliver scans on two threads, each reading its code line and then
// text in its own setup, so that each switches the text engine under the
// other: every result as if the thread were alone.
TEST_F(ZaltoOcrTest, TwoThreadsReadAtOnce)
{
    const QString printed = QStringLiteral("0100003949753>120000000000234478943216899+ 010001628>");
    // Both images are rendered before the threads start and are only read afterwards, so the
    // threads share them without a lock.
    const Grey code = codelineImage(printed, 500);
    const Grey digits = textImage(QStringLiteral("12 345 6789"), 400);
    // Both threads add to it, hence atomic. Each comparison adds 0 or 1, over 12 reads in all: two
    // threads, three rounds, a code line and a text in each.
    std::atomic<int> wrong{0};
    auto pen = [&](const QString &setup) {
        for (int i = 0; i < 3; ++i) {
            wrong += readCodeline(code) != printed;
            wrong += readText(digits, setup) != QStringLiteral("12 345 6789");
        }
    };
    std::thread first(pen, QStringLiteral("Digits"));
    std::thread second(pen, QStringLiteral("English"));
    // Both threads must end before the count is compared, and before the locals they use by
    // reference go away.
    first.join();
    second.join();
    EXPECT_EQ(wrong, 0);
}

TEST(ZaltoOcrStartUp, FailsWithoutTheCodelineData)
{
    TempFiles dir;
    // Links only the English data into an empty folder, so the code-line data is the one thing
    // that init() cannot find.
    ASSERT_TRUE(QFile::link(tessdata() + QStringLiteral("/eng.traineddata"),
                            dir.folder() + QStringLiteral("/eng.traineddata")));
    EXPECT_FALSE(ZaltoOcr::init(dir.folder()));
    EXPECT_EQ(ZaltoOcr::lastError(), QStringLiteral("Could not open codeline.tessdata"));
    // Nothing is left running: readers answer empty.
    EXPECT_EQ(readCodeline(codelineImage(QStringLiteral("123456789>"))), QString());
    EXPECT_FALSE(ZaltoOcr::setLanguage(QStringLiteral("German")));
}

TEST(ZaltoOcrStartUp, FailsWithoutTheEnglishData)
{
    TempFiles dir;
    ASSERT_TRUE(QFile::link(tessdata() + QStringLiteral("/codeline.traineddata"),
                            dir.folder() + QStringLiteral("/codeline.traineddata")));
    EXPECT_FALSE(ZaltoOcr::init(dir.folder()));
    EXPECT_EQ(ZaltoOcr::lastError(), QStringLiteral("Could not open eng.tessdata"));
    // The code-line data was present this time, yet its reader answers empty too: init() starts
    // both engines or neither.
    EXPECT_EQ(readCodeline(codelineImage(QStringLiteral("123456789>"))), QString());
}

TEST(ZaltoOcrStartUp, StartsFromTheTessdataFolderBesideTheProgram)
{
    ASSERT_TRUE(ZaltoOcr::init());
    // A successful start leaves the error text empty, also after the failed starts of the tests
    // before.
    EXPECT_EQ(ZaltoOcr::lastError(), QString());
    EXPECT_EQ(readCodeline(codelineImage(QStringLiteral("123456789>"))), QStringLiteral("123456789>"));
    // Outside the fixture, the test has to stop the engines itself; after that the same image
    // reads as empty.
    ZaltoOcr::shutdown();
    EXPECT_EQ(readCodeline(codelineImage(QStringLiteral("123456789>"))), QString());
}

} // namespace
