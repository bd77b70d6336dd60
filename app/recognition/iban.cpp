/*
 * Pulls an IBAN out of recognised text and checks it. extractIban looks behind the last IBAN word
 * first and then through the whole text, both times with findIbanCandidate, which takes a pattern
 * match, asks ibanLength how many characters the country needs and collects them across blanks.
 * isValidIban then does the remainder check; it does not test the length, which is left to its
 * caller. The country table and the patterns are built on first use and stay unchanged.
 */
#include "iban.h"

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <limits>

namespace {

struct CountryLength {
    int length;
    const char *country;
};

// The registry's IBAN lengths by country.
const CountryLength ibanLengthTable[] = {
    {29, "EG"}, {28, "AL"}, {24, "DZ"}, {24, "AD"}, {25, "AO"}, {28, "AZ"}, {22, "BH"},
    {16, "BE"}, {28, "BJ"}, {20, "BA"}, {29, "BR"}, {24, "VG"}, {22, "BG"}, {27, "BF"},
    {27, "BI"}, {22, "CR"}, {28, "CI"}, {18, "DK"}, {22, "DE"}, {28, "DO"}, {20, "EE"},
    {18, "FO"}, {18, "FI"}, {27, "FR"}, {27, "GA"}, {22, "GE"}, {23, "GI"}, {27, "GR"},
    {18, "GL"}, {28, "GT"}, {26, "IR"}, {22, "IE"}, {26, "IS"}, {23, "IL"}, {27, "IT"},
    {30, "JO"}, {27, "CM"}, {25, "CV"}, {20, "KZ"}, {29, "QA"}, {27, "CG"}, {20, "XK"},
    {21, "HR"}, {30, "KW"}, {21, "LV"}, {28, "LB"}, {21, "LI"}, {20, "LT"}, {20, "LU"},
    {27, "MG"}, {28, "ML"}, {31, "MT"}, {27, "MR"}, {30, "MU"}, {19, "MK"}, {24, "MD"},
    {27, "MC"}, {22, "ME"}, {25, "MZ"}, {18, "NL"}, {15, "NO"}, {20, "AT"}, {23, "TL"},
    {24, "PK"}, {29, "PS"}, {28, "PL"}, {25, "PT"}, {24, "RO"}, {27, "SM"}, {25, "ST"},
    {24, "SA"}, {24, "SE"}, {21, "CH"}, {28, "SN"}, {22, "RS"}, {31, "SC"}, {24, "SK"},
    {19, "SI"}, {24, "ES"}, {24, "CZ"}, {24, "TN"}, {26, "TR"}, {29, "UA"}, {28, "HU"},
    {23, "AE"}, {22, "GB"}, {28, "CY"}, {27, "CF"},
    // countries that have joined since
    {28, "BY"}, {27, "DJ"}, {18, "FK"}, {23, "IQ"}, {32, "LC"}, {25, "LY"}, {20, "MN"},
    {28, "NI"}, {23, "OM"}, {33, "RU"}, {18, "SD"}, {23, "SO"}, {28, "SV"}, {22, "VA"},
};

const QHash<QString, int> &lengths()
{
    static const QHash<QString, int> table = [] {
        QHash<QString, int> t;
        for (const CountryLength &e : ibanLengthTable)
            t.insert(QString::fromLatin1(e.country), e.length);
        return t;
    }();
    return table;
}

qint16 position(qsizetype p)
{
    return qint16(std::min<qsizetype>(p, std::numeric_limits<qint16>::max()));
}

// A letter (or anything else) as its number: its code minus 55, so A is 10
// and Z 35; a character outside Latin-1 counts as code 0.
QString letterValue(QChar c) { return QString::number(int(uchar(c.toLatin1())) - 55); }

// A decimal digit (also one above ASCII) stands for itself, anything else for its value.
QString digitOrValue(QChar c) { return c.isDigit() ? QString(c) : letterValue(c); }

IbanMatch findIbanCandidate(const QRegularExpression &pattern, const QString &text,
                            bool keepInvalid)
{
    QRegularExpressionMatch m = pattern.match(text);
    while (m.hasMatch()) {
        const qsizetype pos = m.capturedStart();
        // In "IBAN 12" the pattern also fits "AN 12"; AN has no entry, so the length is 0 and the
        // search moves on.
        const int length = ibanLength(text.mid(pos, 2));
        if (length > 0) {
            QString candidate;
            qsizetype end = pos;
            for (; end < text.size(); ++end) {
                const QChar c = text.at(end);
                if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
                    break;
                if (c.isSpace())
                    continue;
                candidate += c;
                // Leaving here skips the increment, so end is the index of the last character
                // taken; after a cut it is the line break or the text's size.
                if (candidate.size() == length)
                    break;
            }
            // A candidate cut short by a line break or the end of the text is
            // never a real IBAN, whatever its digits give.
            const bool complete = candidate.size() == length;
            if (complete && isValidIban(candidate))
                return {candidate, position(pos), position(end), false};
            // With keepInvalid the first match with a known country wins, even a cut one;
            // otherwise the search goes on.
            if (keepInvalid)
                return {candidate, position(pos), position(end), true};
        }
        // Goes on just behind the country code, not behind the candidate, so an IBAN that starts
        // inside a failed candidate can still be found.
        m = pattern.match(text, pos + 4);
    }
    return {};
}

} // namespace

int ibanLength(const QString &country) { return lengths().value(country, 0); }

bool isValidIban(const QString &iban)
{
    if (iban.size() < 4)
        return false;
    QString digits;
    for (qsizetype i = 4; i < iban.size(); ++i)
        digits += digitOrValue(iban.at(i));
    // The country code goes behind the account part as numbers, followed by the two check digits:
    // CH93 ends up as 121793.
    digits += letterValue(iban.at(0)) + letterValue(iban.at(1));
    digits += iban.mid(2, 2);

    // The remainder nine digits at a time, each carried on as two digits.
    uint remainder = 0;
    for (;;) {
        bool ok = false;
        const uint chunk = digits.left(9).toUInt(&ok);
        remainder = ok ? chunk % 97 : 0;
        if (digits.size() <= 9)
            break;
        // Nine digits fit a uint. For 123456789 the remainder is 39, and "39" is put before the
        // remaining digits; a remainder of 5 goes on as "05".
        digits = QStringLiteral("%1").arg(remainder, 2, 10, QLatin1Char('0')) + digits.mid(9);
    }
    return remainder == 1;
}

IbanMatch extractIban(const QString &text, bool keepInvalid)
{
    static const QRegularExpression word(QStringLiteral("\\b[1I]BAN"));
    // No word boundary here, so a country code stuck to the word, as in "IBANCH93", is found too.
    static const QRegularExpression afterWord(QStringLiteral("[A-Z][A-Z]\\s?\\d\\d"));
    static const QRegularExpression anywhere(QStringLiteral("\\b[A-Z][A-Z]\\s?\\d\\d"));

    qsizetype last = -1;
    for (QRegularExpressionMatchIterator it = word.globalMatch(text); it.hasNext();)
        last = it.next().capturedStart();
    if (last >= 0) {
        // Asks for invalid candidates as well; without keepInvalid such a one is dropped below and
        // the whole text is searched.
        IbanMatch c = findIbanCandidate(afterWord, text.mid(last), true);
        if (!c.iban.isEmpty() && (!c.invalid || keepInvalid)) {
            // Positions count from the word until here: a word at 20 and a country code 5 further
            // on give 25.
            c.start = position(c.start + last);
            c.end = position(c.end + last);
            return c;
        }
    }
    return findIbanCandidate(anywhere, text, keepInvalid);
}
