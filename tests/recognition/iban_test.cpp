#include "iban.h"

#include "codelinegen.h"
#include "qtprint.h"

#include <gtest/gtest.h>

namespace {

// The check digits of an IBAN, computed here digit by digit: 98 minus the
// remainder of BBAN, country and "00" read as one number modulo 97.
QString withCheckDigits(const QString &country, const QString &bban)
{
    QString number;
    for (QChar c : bban + country)
        number += c.isDigit() ? QString(c) : QString::number(c.unicode() - 'A' + 10);
    number += QStringLiteral("00");
    int remainder = 0;
    for (QChar c : number)
        remainder = (remainder * 10 + (c.unicode() - '0')) % 97;
    return country + QStringLiteral("%1").arg(98 - remainder, 2, 10, QLatin1Char('0')) + bban;
}

// Groups of four, as IBANs are printed.
QString grouped(const QString &iban)
{
    QString out;
    for (int i = 0; i < iban.size(); i += 4)
        out += (i ? QStringLiteral(" ") : QString()) + iban.mid(i, 4);
    return out;
}

const char *const kCountries[] = {
    "EG", "AL", "DZ", "AD", "AO", "AZ", "BH", "BE", "BJ", "BA", "BR", "VG", "BG", "BF", "BI",
    "CR", "CI", "DK", "DE", "DO", "EE", "FO", "FI", "FR", "GA", "GE", "GI", "GR", "GL", "GT",
    "IR", "IE", "IS", "IL", "IT", "JO", "CM", "CV", "KZ", "QA", "CG", "XK", "HR", "KW", "LV",
    "LB", "LI", "LT", "LU", "MG", "ML", "MT", "MR", "MU", "MK", "MD", "MC", "ME", "MZ", "NL",
    "NO", "AT", "TL", "PK", "PS", "PL", "PT", "RO", "SM", "ST", "SA", "SE", "CH", "SN", "RS",
    "SC", "SK", "SI", "ES", "CZ", "TN", "TR", "UA", "HU", "AE", "GB", "CY", "CF", "BY", "DJ",
    "FK", "IQ", "LC", "LY", "MN", "NI", "OM", "RU", "SD", "SO", "SV", "VA"};

// A valid IBAN of each country, its BBAN digits from a fixed seed, with a
// letter in it where the country's BBAN is long enough.
QVector<QString> everyCountry()
{
    codelinegen::Random r(97);
    QVector<QString> ibans;
    for (const char *c : kCountries) {
        const QString country = QString::fromLatin1(c);
        QString bban = QString::fromLatin1(r.digits(ibanLength(country) - 4));
        if (bban.size() > 12)
            bban[5] = QLatin1Char('A' + char(r.next() % 26));
        ibans.append(withCheckDigits(country, bban));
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
    EXPECT_FALSE(isValidIban(QStringLiteral("CH9300762011623852958")));  // last digit
    EXPECT_FALSE(isValidIban(QStringLiteral("CH3900762011623852957")));  // check digits swapped
    EXPECT_FALSE(isValidIban(QStringLiteral("GB82west12345698765432")));  // lower case
    EXPECT_FALSE(isValidIban(QStringLiteral("CH93 0076 2011 6238 5295 7")));  // white space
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
    } cases[] = {{"CH", 21}, {"DE", 22}, {"NO", 15}, {"MT", 31}, {"BI", 27}, {"CR", 22},
                 {"EG", 29}, {"LC", 32}, {"RU", 33}, {"VA", 22}, {"XX", 0}, {"US", 0},
                 {"ch", 0}, {"C", 0}, {"", 0}};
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
        {"IBAN DE89 3704 0044 0532 0130 00 oder IBAN CH9300762011623852957", true,
         "CH9300762011623852957", 43, 63, false},
        // no word: anywhere, compact
        {"Zahlbar an CH9300762011623852957 danke", false, "CH9300762011623852957", 11, 31, false},
        // a blank between country and check digits
        {"IBAN CH 93 0076 2011 6238 5295 7", true, "CH9300762011623852957", 5, 31, false},
        // an unknown country is skipped, and the search goes on four later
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

TEST(ExtractIban, PositionsBeyondSixteenBitsAreClamped)
{
    const QString text = QString(40000, QLatin1Char('x')) + QStringLiteral(" CH9300762011623852957");
    const IbanMatch m = extractIban(text, false);
    EXPECT_EQ(m.iban, QStringLiteral("CH9300762011623852957"));
    EXPECT_EQ(m.start, 32767);
    EXPECT_EQ(m.end, 32767);
}

} // namespace
