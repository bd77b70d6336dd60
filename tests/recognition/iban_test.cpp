#include "iban.h"

#include "pensim/pensim.h"
#include "qtprint.h"

#include <gtest/gtest.h>

namespace {

// Groups of four, as IBANs are printed.
QString grouped(const QString &iban)
{
    return QString::fromStdString(pensim::groupedIban(iban.toStdString()));
}

// A valid IBAN of each country in the table, made from a fixed seed in the
// country's format, with letters that look like no digit (KX) in its
// account number where the format allows them.
QVector<QString> everyCountry()
{
    QVector<QString> ibans;
    for (const QString &country : ibanCountries()) {
        std::string iban = pensim::makeIban(country.toStdString(), 97);
        const int either = int(ibanFormat(country).indexOf("cc"));
        if (either >= 0) {
            std::string account = iban.substr(4);
            account.replace(std::size_t(either - 4), 2, "KX");
            iban = pensim::ibanWithCheckDigits(country.toStdString(), account);
        }
        ibans.append(QString::fromStdString(iban));
    }
    return ibans;
}

TEST(IsValidIban, ChecksMod97)
{
    EXPECT_TRUE(isValidIban(QStringLiteral("CH9300762011623852957")));
    EXPECT_TRUE(isValidIban(QStringLiteral("DE89370400440532013000")));
    EXPECT_TRUE(isValidIban(QStringLiteral("GB82WEST12345698765432")));
    EXPECT_TRUE(isValidIban(QStringLiteral("FR1420041010050500013M02606")));
    EXPECT_TRUE(isValidIban(QStringLiteral("NO9386011117947")));
    EXPECT_FALSE(isValidIban(QStringLiteral("CH9300762011623852958")));      // last digit
    EXPECT_FALSE(isValidIban(QStringLiteral("CH3900762011623852957")));      // check digits swapped
    EXPECT_FALSE(isValidIban(QStringLiteral("GB82west12345698765432")));     // lower case
    EXPECT_FALSE(isValidIban(QStringLiteral("CH93 0076 2011 6238 5295 7"))); // white space
    EXPECT_FALSE(isValidIban(QStringLiteral("CH9")));
    EXPECT_FALSE(isValidIban(QString()));
    EXPECT_FALSE(isValidIban(QStringLiteral("CH93-0076-2011-6238-5295-7")));
    EXPECT_FALSE(isValidIban(QString::fromUtf8("CH93007620116238529€7")));
}

TEST(IsValidIban, EveryCountryOfTheTable)
{
    for (const QString &iban : everyCountry()) {
        EXPECT_EQ(iban.size(), ibanLength(iban.left(2))) << qPrintable(iban);
        EXPECT_TRUE(isValidIban(iban)) << qPrintable(iban);
        // Any single changed digit fails the check.
        for (int i = 4; i < iban.size(); ++i) {
            if (!iban[i].isDigit())
                continue;
            QString changed = iban;
            changed[i] = QChar(u'0' + (iban[i].unicode() - u'0' + 3) % 10);
            EXPECT_FALSE(isValidIban(changed)) << qPrintable(changed);
        }
    }
}

TEST(IbanLength, TableIsUpToDate)
{
    const struct {
        const char *country;
        int length;
        // clang-format off
    } cases[] = {{"CH", 21}, {"DE", 22}, {"NO", 15}, {"MT", 31}, {"BI", 27}, {"CR", 22},
                 {"EG", 29}, {"LC", 32}, {"RU", 33}, {"VA", 22}, {"XX", 0}, {"US", 0},
                 {"ch", 0}, {"C", 0}, {"", 0}};
    // clang-format on
    for (const auto &c : cases)
        EXPECT_EQ(ibanLength(QString::fromLatin1(c.country)), c.length) << c.country;
}

struct SearchCase {
    const char *text;
    bool keepInvalid;
    const char *iban;
    int start;
    int end;
    bool invalid;
};

TEST(ExtractIban, Cases)
{
    const SearchCase cases[] = {
        // after the word, grouped
        {"Konto IBAN CH93 0076 2011 6238 5295 7", true, "CH9300762011623852957", 11, 36, false},
        {"Konto IBAN CH93 0076 2011 6238 5295 7", false, "CH9300762011623852957", 11, 36, false},
        // wrong last digit: kept and flagged, or nothing
        {"Konto IBAN CH93 0076 2011 6238 5295 8", true, "CH9300762011623852958", 11, 36, true},
        {"Konto IBAN CH93 0076 2011 6238 5295 8", false, "", 0, 0, false},
        // the word read with a 1
        {"Konto 1BAN CH93 0076 2011 6238 5295 7", true, "CH9300762011623852957", 11, 36, false},
        // the last word counts
        {"IBAN DE89 3704 0044 0532 0130 00 oder IBAN CH9300762011623852957", true, "CH9300762011623852957", 43, 63,
         false},
        // no word: anywhere, compact
        {"Zahlbar an CH9300762011623852957 danke", false, "CH9300762011623852957", 11, 31, false},
        // a blank between country and check digits
        {"IBAN CH 93 0076 2011 6238 5295 7", true, "CH9300762011623852957", 5, 31, false},
        // an unknown country is skipped, and the search goes on
        {"XX12 CH9300762011623852957", false, "CH9300762011623852957", 5, 25, false},
        {"Ref XX12 34", true, "", 0, 0, false},
        // a line break ends the collection: the short candidate is invalid
        {"IBAN CH93 0076 2011\n6238 5295 7", true, "CH9300762011", 5, 19, true},
        {"IBAN CH93 0076 2011\r\n6238 5295 7", false, "", 0, 0, false},
        // so is a candidate cut short by the end of the text
        {"IBAN CH93 0076 2011 6238", true, "CH93007620116238", 5, 24, true},
        // lower case is no IBAN
        {"iban ch93 0076 2011 6238 5295 7", true, "", 0, 0, false},
        // nothing at all
        {"", true, "", 0, 0, false},
        {"Zahlung erhalten, besten Dank", true, "", 0, 0, false},
    };
    for (const SearchCase &c : cases) {
        const IbanMatch m = extractIban(QString::fromLatin1(c.text), c.keepInvalid);
        EXPECT_EQ(m.iban, QString::fromLatin1(c.iban)) << c.text;
        EXPECT_EQ(m.start, c.start) << c.text;
        EXPECT_EQ(m.end, c.end) << c.text;
        EXPECT_EQ(m.invalid, c.invalid) << c.text;
    }
}

TEST(ExtractIban, InvalidAfterTheWordFallsBackToAValidOneElsewhere)
{
    const QString text = QStringLiteral("DE89370400440532013000 IBAN CH9300762011623852958");
    EXPECT_EQ(extractIban(text, false).iban, QStringLiteral("DE89370400440532013000"));
    const IbanMatch kept = extractIban(text, true);
    EXPECT_EQ(kept.iban, QStringLiteral("CH9300762011623852958"));
    EXPECT_TRUE(kept.invalid);
}

TEST(ExtractIban, EveryCountryCompactGroupedAndInText)
{
    for (const QString &iban : everyCountry()) {
        for (const QString &written : {iban, grouped(iban)}) {
            for (const QString &text : {written, QStringLiteral("Konto IBAN ") + written + QStringLiteral(" Bank"),
                                        QStringLiteral("Bitte an ") + written + QStringLiteral(" zahlen")}) {
                const IbanMatch m = extractIban(text, false);
                EXPECT_EQ(m.iban, iban) << qPrintable(text);
                EXPECT_FALSE(m.invalid) << qPrintable(text);
                EXPECT_EQ(text.mid(m.start, 2), iban.left(2)) << qPrintable(text);
                EXPECT_EQ(m.end, text.indexOf(written) + written.size() - 1) << qPrintable(text);
            }
        }
        // With one length too few, the candidate runs into the next word or
        // the end of the text and fails.
        const QString shortened = iban.left(iban.size() - 1);
        EXPECT_TRUE(extractIban(QStringLiteral("IBAN ") + shortened, true).invalid) << qPrintable(iban);
        EXPECT_EQ(extractIban(QStringLiteral("IBAN ") + shortened, false).iban, QString());
    }
}

// What the text engine makes of printed IBANs, and what the search makes of it.
struct ReadCase {
    const char *what;
    const char *text;
    const char *iban; // what is found
    bool valid;
};

TEST(ExtractIban, ReadsBackWhatTheEngineConfusesWhereThePositionAllowsOnlyOne)
{
    const ReadCase cases[] = {
        {"O for 0 in the check digits", "IBAN CHO5 4863 0000 0412 9491 2", "CH0548630000041294912", true},
        {"D and O for 0 in the bank's number", "CH93 OO76 2011 6238 5295 7", "CH9300762011623852957", true},
        {"I for 1 where a country's accounts are digits", "DE89 37O4 OO44 O532 0I30 00", "DE89370400440532013000",
         true},
        {"l for 1", "CH44 3l99 9123 0008 8901 2", "CH4431999123000889012", true},
        {"| for 1 in the check digits", "DE89 3704 0044 0532 0|30 00", "DE89370400440532013000", true},
        {"/ for 7", "CH93 00/6 2011 6238 5295 7", "CH9300762011623852957", true},
        {"S for 5", "CH56 0483 S012 3456 7800 9", "CH5604835012345678009", true},
        {"O for 0 where a country's accounts are digits", "DE89 3704 0044 0532 0130 OO", "DE89370400440532013000",
         true},
        {"L for 1 in the check digits", "LIL2 9212 3000 0545 7382 8", "LI1292123000054573828", true},
        {"LI read as 1I", "1I21 0881 0000 2324 0132 6", "LI2108810000232401326", true},
        {"LI read as 11", "1121 0881 0000 2324 0132 6", "LI2108810000232401326", true},
        {"LI read as L1", "IBAN L121 0881 0000 2324 0132 6", "LI2108810000232401326", true},
        {"a bank's letters read as digits", "GB82 WE5T 1234 5698 7654 32", "GB82WE5T12345698765432", false},
        {"0 for O in a bank's letters", "GB29 NWBK 6016 1331 9268 19", "GB29NWBK60161331926819", true},
        {"the check digits' first glyph read twice", "LIS54 9581 2000 0283 6798 4", "LI5495812000028367984", true},
        {"read twice as O and 0", "IBAN CHO05 4863 0000 0412 9491 2", "CH0548630000041294912", true},
        {"read twice as 2 and Z", "LI2Z1 0881 0000 2324 0132 6", "LI2108810000232401326", true},
        {"the blank before the last group lost", "CH93 0076 2011 6238 52957", "CH9300762011623852957", true},
        {"no blanks at all", "CH9300762011623852957", "CH9300762011623852957", true},
        {"print before and after on the line", "KN CH93 0076 2011 6238 5295 7 W CHF", "CH9300762011623852957", true},
        {"after another word that begins like a country", "NO LI21 0881 0000 2324 0132 6 W CHF",
         "LI2108810000232401326", true},
        {"after words that begin like an IBAN", "ALIIMULINZJVO PTI LI21 0881 0000 2324 0132 6", "LI2108810000232401326",
         true},
    };
    for (const ReadCase &c : cases) {
        const IbanMatch m = extractIban(QString::fromLatin1(c.text), true);
        EXPECT_EQ(m.iban, QString::fromLatin1(c.iban)) << c.what;
        EXPECT_EQ(!m.invalid && !m.iban.isEmpty(), c.valid) << c.what;
    }
}

TEST(ExtractIban, RefusesWhatAMisreadingMakesOfAnIban)
{
    const ReadCase cases[] = {
        // Where the account number may hold letters, a letter that looks like
        // a digit among digits is a misreading the check may miss: refused.
        {"O for 0 in the account number", "IBAN LI24 0127 9020 0584 9860 O", "LI240127902005849860O", false},
        {"a run of U read for zeros", "IBAN LI6Z 4559 SUUU U338 2053 7 WA CHF", "LI6245595UUUU33820537", false},
        {"groups read twice", "CH72 2328 8565563 1140 1863 6", "CH7223288565563114018", false},
        {"a group cut in two", "LI12 9212 3000 DO 00 0545 7382 8", "LI1292123000000005457", false},
        {"a digit read twice", "LI554 9581 2000 0283 6798 4", "LI55495812000028367984", false},
        {"a look-alike beside another digit", "LIS44 9581 2000 0283 6798 4", "LI54495812000028367984", false},
        {"the next word taken in", "LI80 3093 8000 7051 Währung CHF", "LI80309380007051W", false},
        {"running on into a word", "CH93007620116238529571 CHF", "CH9300762011623852957", false},
        {"a letter where only digits stand", "CH93 0076 2011 6238 5295 K", "CH930076201162385295K", false},
        {"lower case in the account number", "FR14 2004 1010 0505 0001 3m02 606", "FR1420041010050500013m02606", false},
        // A letter alone among digits: far more often a digit misread (U for
        // 0) than a real one, which this refuses too.
        {"U for 0 in the account number", "KN CH38 9814 9000 0008 3U45 2", "CH389814900000083U452", false},
        {"a lone letter in a French account number", "FR14 2004 1010 0505 0001 3M02 606", "FR1420041010050500013M02606",
         false},
    };
    for (const ReadCase &c : cases) {
        const IbanMatch m = extractIban(QString::fromUtf8(c.text), true);
        EXPECT_TRUE(m.invalid || m.iban.isEmpty()) << c.what << ": " << qPrintable(m.iban);
        EXPECT_EQ(extractIban(QString::fromUtf8(c.text), false).iban, QString()) << c.what;
    }
    // Letters in a run, as account numbers hold them, stay as read.
    EXPECT_EQ(extractIban(QStringLiteral("QA58 DOHB 0000 1234 5678 90AB CDEF G"), false).iban,
              QStringLiteral("QA58DOHB00001234567890ABCDEFG"));
}

// Valid IBANs of every country with account numbers of digits only.
QVector<QString> digitIbans()
{
    QVector<QString> ibans;
    for (const QString &country : ibanCountries())
        for (uint32_t seed : {5u, 6u})
            ibans.append(QString::fromStdString(pensim::makeIban(country.toStdString(), seed)));
    return ibans;
}

// The same and one of each country with a letter in its account number
// where the format allows one.
QVector<QString> tableIbans()
{
    return everyCountry() + digitIbans();
}

// Every character the engine may put in a position: capitals, digits, lower
// case and the look-alikes of digits.
const QString kReadable = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ilos|/");

TEST(IbanNormalisation, NeverMakesAnotherValidIbanOfOneChangedCharacter)
{
    // Every single-character change of every IBAN of the table, compact and
    // in groups: the search either reads the IBAN back (the change was a
    // confusion it undoes) or refuses it, unless the check alone would have
    // taken the changed text for valid as it stands.
    int readBack = 0, wrongBySearch = 0, wrongByCheck = 0;
    for (const QString &iban : tableIbans()) {
        for (int i = 0; i < iban.size(); ++i) {
            for (QChar c : kReadable) {
                if (c == iban.at(i))
                    continue;
                QString changed = iban;
                changed[i] = c;
                const bool check = isValidIban(changed);
                wrongByCheck += check;
                for (const QString &written : {changed, grouped(changed)}) {
                    const IbanMatch m = extractIban(written, false);
                    if (m.iban.isEmpty())
                        continue;
                    if (m.iban == iban) {
                        ++readBack;
                        continue;
                    }
                    ++wrongBySearch;
                    EXPECT_TRUE(check && m.iban == changed)
                        << qPrintable(written) << " gives " << qPrintable(m.iban) << " for " << qPrintable(iban);
                }
            }
        }
    }
    EXPECT_LE(wrongBySearch, 2 * wrongByCheck); // each of the check's, compact and grouped at most
    EXPECT_GT(readBack, 1000);
    std::printf("single changes: %d read back, %d wrong by the search, %d wrong by the check alone\n", readBack,
                wrongBySearch, wrongByCheck);
}

TEST(IbanNormalisation, OneCharacterTooManyGivesTheIbanOrNothing)
{
    // Every character inserted anywhere into every IBAN of the table in
    // groups: a look-alike read beside the digit it stands for in the first
    // group is taken out again; anything else is refused, unless the check
    // alone would take the characters as they stand for valid.
    int readBack = 0, wrong = 0;
    for (const QString &iban : tableIbans()) {
        const QString written = grouped(iban);
        for (int i = 1; i <= written.size(); ++i) {
            for (QChar c : kReadable) {
                QString read = written;
                read.insert(i, c);
                const IbanMatch m = extractIban(read, false);
                if (m.iban.isEmpty() || m.iban == iban) {
                    readBack += m.iban == iban;
                    continue;
                }
                ++wrong;
                const QString asRead = QString(read).remove(QLatin1Char(' ')).left(iban.size());
                EXPECT_TRUE(m.iban == asRead && isValidIban(asRead))
                    << qPrintable(read) << " gives " << qPrintable(m.iban);
            }
        }
    }
    EXPECT_GT(readBack, 1000);
    std::printf("insertions: %d read back, %d wrong as the check alone takes them\n", readBack, wrong);
}

TEST(IbanNormalisation, TwoConfusionsGiveTheIbanOrNothing)
{
    // Every pair of positions of IBANs with account numbers of digits, each
    // read as a look-alike: the search reads the IBAN back or refuses it.
    // (Where an account number holds real letters, letters read for its
    // digits are left to the check, which finds one in 97 of them.)
    const struct {
        char digit, read;
        // clang-format off
    } confusions[] = {{'0', 'O'}, {'0', 'D'}, {'0', 'U'}, {'1', 'I'}, {'1', 'l'}, {'1', '|'}, {'1', 'L'},
                      {'1', 'T'}, {'2', 'Z'}, {'5', 'S'}, {'7', '/'}};
    // clang-format on
    int readBack = 0, refused = 0;
    for (const QString &iban : digitIbans()) {
        for (int i = 2; i < iban.size(); ++i)
            for (int j = i + 1; j < iban.size(); ++j)
                for (const auto &a : confusions)
                    for (const auto &b : confusions) {
                        if (iban.at(i) != QLatin1Char(a.digit) || iban.at(j) != QLatin1Char(b.digit))
                            continue;
                        QString read = iban;
                        read[i] = QLatin1Char(a.read);
                        read[j] = QLatin1Char(b.read);
                        const IbanMatch m = extractIban(grouped(read), true);
                        if (m.iban == iban && !m.invalid)
                            ++readBack;
                        else {
                            EXPECT_TRUE(m.invalid || m.iban.isEmpty())
                                << qPrintable(read) << " gives " << qPrintable(m.iban);
                            ++refused;
                        }
                    }
    }
    EXPECT_GT(readBack, 100);
    EXPECT_GT(refused, 100);
}

TEST(IbanNormalisation, TextsThatAreNoIbanPassNoMoreOftenThanTheCheckAllows)
{
    // Random texts shaped like IBANs of every country, many with look-alikes
    // of digits where digits belong: a text passes the check by chance one
    // time in 97; the search must not let more through than that.
    pensim::Params unused;
    (void)unused;
    const QString lookAlikes = QStringLiteral("ODQUIl|TLZS/");
    const QStringList countries = ibanCountries();
    uint64_t state = 12345;
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(state >> 33);
    };
    const int n = 40000;
    int bySearch = 0, byCheck = 0;
    for (int k = 0; k < n; ++k) {
        const QString country = countries[int(next() % uint32_t(countries.size()))];
        const QByteArray kinds = ibanFormat(country);
        QString text = country;
        for (int i = 2; i < kinds.size(); ++i) {
            const uint32_t r = next();
            if (kinds.at(i) == 'a')
                text += QChar(u'A' + char16_t(r % 26));
            else if (r % 5 == 0)
                text += lookAlikes.at(int(r / 5 % uint32_t(lookAlikes.size())));
            else
                text += QChar(u'0' + char16_t(r / 5 % 10));
        }
        byCheck += isValidIban(text);
        bySearch += !extractIban(grouped(text), false).iban.isEmpty();
    }
    std::printf("%d random texts: %d pass the search, %d the check alone\n", n, bySearch, byCheck);
    EXPECT_LE(bySearch, int(1.25 * n / 97));
}

TEST(IbanNormalisation, FindsNoIbanInThePrintAroundIt)
{
    const char *const texts[] = {
        "Zahlbar durch Max Muster, Musterstrasse 1, 8000 Zürich",
        "Referenz 21 00000 00003 13947 14300 09017",
        "RF18 5390 0754 7034",
        "Währung CHF Betrag 1 949.75",
        "Konto / Zahlbar an",
        "11 10 2024 Rechnung 1123 4567 8901 2345 6789 0",
        "Empfangsschein Annahmestelle",
    };
    for (const char *t : texts) {
        const IbanMatch m = extractIban(QString::fromUtf8(t), false);
        EXPECT_TRUE(m.iban.isEmpty()) << t << " gives " << qPrintable(m.iban);
    }
}

TEST(ExtractIban, PositionsBeyondSixteenBitsAreClamped)
{
    const QString text = QString(40000, QLatin1Char('x')) + QStringLiteral(" CH9300762011623852957");
    const IbanMatch m = extractIban(text, false);
    EXPECT_EQ(m.iban, QStringLiteral("CH9300762011623852957"));
    EXPECT_EQ(m.start, 32767);
    EXPECT_EQ(m.end, 32767);
}

} // namespace
