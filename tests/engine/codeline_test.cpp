/*
 * Feeds hand-written and generated code lines to Codeline::parse and compares its result, the type
 * and the fields. The result is 0 for a known layout with correct check digits, 2 for a known
 * layout that fails a check, and 1 with type 0 when no layout fits. The generator supplies each
 * line together with its expected fields and the positions of its checked digits, so one loop can
 * cover all sixteen types. Other tests set the fields directly and call the formatting or checking
 * methods on them.
 */
#include "codeline.h"
#include "codelinegen.h"

#include <gtest/gtest.h>

namespace {

// The 53 characters are a two-digit document code, ten digits of amount, its check digit, ">" at
// 13, 27 reference digits, "+", a blank, nine participant digits and ">".
const QByteArray kSample = "0100003949753>120000000000234478943216899+ 010001628>";

void expectFields(const Codeline &c, const GeneratedCodeline &g)
{
    EXPECT_EQ(c.codeline, g.line);
    EXPECT_EQ(c.type, g.type);
    EXPECT_EQ(c.reference, g.reference);
    EXPECT_EQ(c.amount, g.amount);
    EXPECT_EQ(c.participant, g.participant);
    EXPECT_EQ(c.documentTypeCode, g.documentTypeCode);
    EXPECT_EQ(c.amountCheckDigit, g.amountCheckDigit);
    EXPECT_EQ(c.totalCheckDigits, g.totalCheckDigits);
}

// The line as a scan might deliver it: blanks and tabs inside digit groups,
// none after the "+".
QByteArray scattered(const QByteArray &line)
{
    QByteArray out;
    // The line's own blanks are dropped and new ones put in after every fourth position, so the
    // sample starts as " 0100 0039", tab, blank, "4975 3>12". Parsing must give back the original
    // line.
    for (int i = 0; i < line.size(); ++i) {
        if (line[i] == ' ')
            continue;
        out += line[i];
        if (i % 4 == 3)
            out += i % 8 == 3 ? " " : "\t ";
    }
    return " " + out + "\r\n";
}

} // namespace

TEST(Codeline, SampleLineIsValidType1)
{
    Codeline c;
    EXPECT_EQ(c.parse(kSample), 0);
    EXPECT_EQ(c.type, ESR_27_9);
    EXPECT_EQ(c.codeline, kSample);
    EXPECT_EQ(c.documentTypeCode, QByteArray("01"));
    EXPECT_EQ(c.amount, QByteArray("3949.75"));
    EXPECT_EQ(c.amountCheckDigit, QByteArray("3"));
    EXPECT_EQ(c.reference, QByteArray("120000000000234478943216899"));
    EXPECT_EQ(c.participant, QByteArray("010001628"));
    EXPECT_TRUE(c.totalCheckDigits.isEmpty());
    EXPECT_EQ(c.groupedReference(), QByteArray("12 00000 00000 23447 89432 16899"));
    EXPECT_EQ(c.formattedParticipant(false), QByteArray("01-000162-8"));
    EXPECT_EQ(c.formattedParticipant(true), QByteArray("01-162-8"));

    Codeline other;
    EXPECT_EQ(other.parse("0100000124004>330115000160773400000027900+ 010033018>"), 0);
    EXPECT_EQ(other.amount, QByteArray("124.00"));
}

// A carry runs through the digits and the result is what it lacks to 10: "04" ends with carry 8
// and gives 2. The last case is the amount block of kSample, whose thirteenth digit is this 3.
TEST(Codeline, Mod10RecursiveExamples)
{
    EXPECT_EQ(Codeline::mod10Recursive("04"), 2);
    EXPECT_EQ(Codeline::mod10Recursive("31"), 9);
    EXPECT_EQ(Codeline::mod10Recursive(""), 0);
    EXPECT_EQ(Codeline::mod10Recursive("010000394975"), 3);
}

TEST(Codeline, EveryGeneratedLayoutParsesValid)
{
    for (int type = 1; type <= 16; ++type) {
        for (uint32_t seed = 0; seed < 50; ++seed) {
            const GeneratedCodeline g = codelinegen::make(type, seed);
            SCOPED_TRACE(g.line.constData());
            Codeline c;
            ASSERT_EQ(c.parse(g.line), 0);
            expectFields(c, g);

            Codeline s;
            EXPECT_EQ(s.parse(scattered(g.line)), 0);
            expectFields(s, g);

            // A final ">" that the scan lost is put back (type 8 has no "+").
            if (type != ROTER_0_9) {
                Codeline m;
                EXPECT_EQ(m.parse(g.line.left(g.line.size() - 1)), 0);
                expectFields(m, g);
            }
        }
    }
}

TEST(Codeline, ChangingAnyCheckedDigitFails)
{
    for (int type = 1; type <= 16; ++type) {
        for (uint32_t seed = 0; seed < 4; ++seed) {
            const GeneratedCodeline g = codelinegen::make(type, seed);
            for (int pos : g.checkedDigits) {
                for (int delta = 1; delta <= 9; ++delta) {
                    QByteArray line = g.line;
                    // Adding 1 to 9 modulo 10 tries each of the other nine digits and never the
                    // original: "7" with delta 5 becomes "2".
                    line[pos] = static_cast<char>('0' + (line[pos] - '0' + delta) % 10);
                    Codeline c;
                    const int result = c.parse(line);
                    EXPECT_FALSE(c.checkDigitsValid());
                    // The leading digits also name the layout: changed, they may
                    // name another one (still failing its checks) or none.
                    if (pos < 3 && type != ESR_15_5) {
                        EXPECT_NE(result, 0) << line.constData();
                        continue;
                    }
                    // Behind the leading digits a change leaves the layout recognisable, so the
                    // result is exactly 2 and the type stays.
                    ASSERT_EQ(result, 2) << line.constData() << " pos " << pos;
                    EXPECT_EQ(c.type, type);
                }
            }
        }
    }
}

TEST(Codeline, Classification)
{
    struct Case {
        const char *line;
        int type;
        int result;
    };
    // Lengths count after normalisation. A type other than 0 does not mean a valid line: with
    // result 2 the layout was recognised but its check failed.
    const Case cases[] = {
        {"", 0, 1},
        {"   \t\r\n", 0, 1},
        // ten characters once the blank is gone: a type 8 that fails its check
        {"hello world", 8, 2},
        {"hello, world", 0, 1},
        // 43 characters with a prefix that is none of the six.
        {"123>120000000000234478943216899+ 010001628>", 0, 1},
        // the same with a good prefix but one character short or long
        {"042>12000000000023447894321689+ 010001628>", 0, 1},
        {"042>1200000000002344789432168991+ 010001628>", 0, 1},
        // 53 characters but the first ">" elsewhere
        {"01000039497531>20000000000234478943216899+ 010001628>", 0, 1},
        // type 1 geometry with a wrong length
        {"010000394975>120000000000234478943216899+ 010001628>", 0, 1},
        // ten characters without "+": type 8, valid only with ">" at 9
        {"010001628>", 8, 0},
        {"0100016289", 8, 2},
        {"01000162_>", 8, 2},
        {"01000>1628", 8, 2},
        // 39 characters need a single ">"
        {"12000000000023447894321689>+ 010001628>", 0, 1},
        // underscore fails even a type 6 line
        {"12345678901234_+ 10304>", 6, 2},
        // type 5 with a letter in the first block has 34 digits
        {"<A10000000012345> 123456789012345+ 10304>", 5, 2},
        // "<" lines need the first ">" at 16
        {"<1000000001234> 123456789012345+ 10304>", 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        Codeline line;
        EXPECT_EQ(line.parse(c.line), c.result);
        EXPECT_EQ(line.type, c.type);
    }
}

TEST(Codeline, PrefixesDecideTheType)
{
    // The same tail behind each prefix; 27 and 16 reference digits.
    const struct {
        const char *prefix;
        int type27, type16;
        // clang-format off
    } prefixes[] = {{"042", 2, 4}, {"319", 10, 13}, {"335", 11, 0}, {"415", 14, 0},
                    {"420", 15, 0}, {"431", 16, 0}, {"043", 0, 0}, {"21>", 0, 0}};
    // clang-format on
    for (const auto &p : prefixes) {
        // The results of these parses are not looked at, because the type is set even if the check
        // digits do not fit. A 0 in the table means that the prefix does not go with that
        // reference length.
        Codeline a, b;
        a.parse(QByteArray(p.prefix) + ">120000000000234478943216899+ 010001628>");
        b.parse(QByteArray(p.prefix) + ">1200000000002344+ 010001628>");
        EXPECT_EQ(a.type, p.type27) << p.prefix;
        EXPECT_EQ(b.type, p.type16) << p.prefix;
    }
    // Same geometry as kSample; the leading "21" instead of "01" makes it the euro type, and also
    // changes the amount's check digit from 3 to 1.
    Codeline euro;
    EXPECT_EQ(euro.parse("2100003949751>120000000000234478943216899+ 010001628>"), 0);
    EXPECT_EQ(euro.type, EURO_27_9);
}

TEST(Codeline, NormalisationCompletesAndSeparates)
{
    struct Case {
        const char *in, *out;
    };
    // Blanks go, then one is put after "+". The final ">" is added when nine or five digits follow
    // the "+", not for one or eight. A line starting with "<" gets a blank after its first ">"
    // when that stands at 16, not at 13.
    const Case cases[] = {
        {"0100003949753>120000000000234478943216899+010001628",
         "0100003949753>120000000000234478943216899+ 010001628>"},
        {"123456789012345+10304", "123456789012345+ 10304>"},
        {"<000000001234> 5+ 1", "<000000001234>5+ 1"},
        {"<012345678901234>123456789012345+10304", "<012345678901234> 123456789012345+ 10304>"},
        // eight characters after "+" are left alone
        {"12+12345678", "12+ 12345678"},
        {"no plus here>", "noplushere>"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Codeline::normalise(c.in), QByteArray(c.out)) << c.in;
}

TEST(Codeline, FailedLayoutKeepsTheEarlierFields)
{
    Codeline c;
    ASSERT_EQ(c.parse(kSample), 0);
    // A line without a layout replaces the type and the code line but leaves the old reference and
    // amount in place, so callers must look at the result before using the fields.
    EXPECT_EQ(c.parse("not a code line"), 1);
    EXPECT_EQ(c.type, 0);
    EXPECT_EQ(c.codeline, QByteArray("notacodeline"));
    EXPECT_EQ(c.reference, QByteArray("120000000000234478943216899"));
    EXPECT_EQ(c.amount, QByteArray("3949.75"));
    EXPECT_FALSE(c.checkDigitsValid());

    // A recognised line replaces every field, also with empty ones.
    EXPECT_EQ(c.parse("010001628>"), 0);
    EXPECT_TRUE(c.reference.isEmpty());
    EXPECT_TRUE(c.amount.isEmpty());
    EXPECT_TRUE(c.documentTypeCode.isEmpty());
}

TEST(Codeline, AmountText)
{
    // The last two of the ten amount digits are the decimals and leading zeros are dropped, even
    // the one before the point: 0000000005 becomes ".05".
    struct Case {
        const char *line, *amount;
    };
    // Type 1 lines with the amount check digit computed for each.
    // clang-format off
    const Case cases[] = {{"0000000123450", "123.45"}, {"0100000000500", ".50"},
                          {"0100000000050", ".05"},    {"0199999999990", "99999999.99"}};
    // clang-format on
    for (const Case &c : cases) {
        // The thirteenth character in the table is a placeholder; it is cut off and computed anew
        // from the first twelve.
        QByteArray head = QByteArray(c.line).left(12);
        head += static_cast<char>('0' + codelinegen::mod10(head));
        Codeline line;
        EXPECT_EQ(line.parse(head + ">120000000000234478943216899+ 010001628>"), 0) << c.line;
        EXPECT_EQ(line.amount, QByteArray(c.amount));
    }
}

// The check works on the digits of codeline, here 15 + 15 + 5. With a digit more or less, a sum
// modulo 11 could still come out right by chance, so many seeds are tried to show that the length
// itself is checked.
TEST(Codeline, Modulo11NeedsExactly35Digits)
{
    for (uint32_t seed = 0; seed < 200; ++seed) {
        const GeneratedCodeline g = codelinegen::make(ESR_15_5, seed);
        Codeline c;
        ASSERT_EQ(c.parse(g.line), 0);
        // 36 and 34 digits: the checks are run on the fields as they stand.
        c.codeline = g.line + '7';
        EXPECT_FALSE(c.checkDigitsValid());
        c.codeline = g.line;
        c.codeline.remove(5, 1);
        EXPECT_FALSE(c.checkDigitsValid());
    }
}

TEST(Codeline, GroupedReference)
{
    struct Case {
        const char *ref, *grouped;
    };
    // Groups of five are counted from the right and the first takes the rest: 11 digits give 1 + 5
    // + 5. With 15 the rest is empty but its blank stays, hence the leading blank.
    const Case cases[] = {{"12345678901", "1 23456 78901"},
                          {"123456789012345", " 12345 67890 12345"},
                          {"1234", "1234"},
                          {"", ""},
                          {"120000000000234478943216899", "12 00000 00000 23447 89432 16899"}};
    for (const Case &c : cases) {
        Codeline line;
        line.reference = c.ref;
        EXPECT_EQ(line.groupedReference(), QByteArray(c.grouped)) << c.ref;
    }
}

TEST(Codeline, FormattedParticipant)
{
    struct Case {
        int type;
        const char *participant, *plain, *short_;
    };
    // The nine digits split into two, six and one; the short form drops the middle part's leading
    // zeros. Without a ninth character the last part and its hyphen are missing, and a middle part
    // that is no number becomes 0 in the short form. Five-digit participants stay as they are, and
    // two of the types give no text.
    const Case cases[] = {
        {ROTER_0_9, "010001628", "01-000162-8", "01-162-8"},
        {ESR_27_9, "010001628", "01-000162-8", "01-162-8"},
        {EURO_BANK, "010001628", "", ""},
        {ROTER_27_9, "010001628", "", ""},
        {ESR_15_5, "10304", "10304", "10304"},
        {ESR_15_5_PLUS, "10304", "10304", "10304"},
        {ESR_16_9, "01X00162", "01-X00162", "01-0"},
        {ESR_16_9, "0100", "01-00", "01-0"},
        {ESR_16_9, "01000000", "01-000000", "01-0"},
    };
    for (const Case &c : cases) {
        Codeline line;
        line.type = c.type;
        line.participant = c.participant;
        EXPECT_EQ(line.formattedParticipant(false), QByteArray(c.plain)) << c.participant;
        EXPECT_EQ(line.formattedParticipant(true), QByteArray(c.short_)) << c.participant;
    }
}
