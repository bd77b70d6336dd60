#include "iban.h"

#include <QHash>
#include <QRegularExpression>
#include <QVector>

#include <algorithm>
#include <limits>

namespace {

struct Country {
    int length;
    const char *code;
    // The basic account number's format as the IBAN registry gives it:
    // n digits, a capital letters, c either, in runs ("5n12c"); empty
    // for the countries whose IBANs the registry does not describe.
    const char *bban;
};

// The IBAN countries with their lengths and the format of their account numbers.
// clang-format off
const Country ibanCountryTable[] = {
    {29, "EG", "4n4n17n"}, {28, "AL", "8n16c"}, {24, "DZ", ""}, {24, "AD", "4n4n12c"},
    {25, "AO", ""}, {28, "AZ", "4a20c"}, {22, "BH", "4a14c"}, {16, "BE", "3n7n2n"},
    {28, "BJ", ""}, {20, "BA", "3n3n8n2n"}, {29, "BR", "8n5n10n1a1c"}, {24, "VG", "4a16n"},
    {22, "BG", "4a4n2n8c"}, {27, "BF", ""}, {27, "BI", "5n5n11n2n"}, {22, "CR", "4n14n"},
    {28, "CI", ""}, {18, "DK", "4n9n1n"}, {22, "DE", "8n10n"}, {28, "DO", "4c20n"},
    {20, "EE", "2n2n11n1n"}, {18, "FO", "4n9n1n"}, {18, "FI", "3n11n"}, {27, "FR", "5n5n11c2n"},
    {27, "GA", ""}, {22, "GE", "2a16n"}, {23, "GI", "4a15c"}, {27, "GR", "3n4n16c"},
    {18, "GL", "4n9n1n"}, {28, "GT", "4c20c"}, {26, "IR", ""}, {22, "IE", "4a6n8n"},
    {26, "IS", "4n2n6n10n"}, {23, "IL", "3n3n13n"}, {27, "IT", "1a5n5n12c"}, {30, "JO", "4a4n18c"},
    {27, "CM", ""}, {25, "CV", ""}, {20, "KZ", "3n13c"}, {29, "QA", "4a21c"},
    {27, "CG", ""}, {20, "XK", "4n10n2n"}, {21, "HR", "7n10n"}, {30, "KW", "4a22c"},
    {21, "LV", "4a13c"}, {28, "LB", "4n20c"}, {21, "LI", "5n12c"}, {20, "LT", "5n11n"},
    {20, "LU", "3n13c"}, {27, "MG", ""}, {28, "ML", ""}, {31, "MT", "4a5n18c"},
    {27, "MR", "5n5n11n2n"}, {30, "MU", "4a2n2n12n3n3a"}, {19, "MK", "3n10c2n"}, {24, "MD", "2c18c"},
    {27, "MC", "5n5n11c2n"}, {22, "ME", "3n13n2n"}, {25, "MZ", ""}, {18, "NL", "4a10n"},
    {15, "NO", "4n6n1n"}, {20, "AT", "5n11n"}, {23, "TL", "3n14n2n"}, {24, "PK", "4a16c"},
    {29, "PS", "4a21c"}, {28, "PL", "8n16n"}, {25, "PT", "4n4n11n2n"}, {24, "RO", "4a16c"},
    {27, "SM", "1a5n5n12c"}, {25, "ST", "4n4n11n2n"}, {24, "SA", "2n18c"}, {24, "SE", "3n16n1n"},
    {21, "CH", "5n12c"}, {28, "SN", ""}, {22, "RS", "3n13n2n"}, {31, "SC", "4a2n2n16n3a"},
    {24, "SK", "4n6n10n"}, {19, "SI", "5n8n2n"}, {24, "ES", "4n4n1n1n10n"}, {24, "CZ", "4n6n10n"},
    {24, "TN", "2n3n13n2n"}, {26, "TR", "5n1n16c"}, {29, "UA", "6n19c"}, {28, "HU", "3n4n1n15n1n"},
    {23, "AE", "3n16n"}, {22, "GB", "4a6n8n"}, {28, "CY", "3n5n16c"}, {27, "CF", ""},
    // countries that have joined since
    {28, "BY", "4c4n16c"}, {27, "DJ", "5n5n11n2n"}, {18, "FK", "2a12n"}, {23, "IQ", "4a3n12n"},
    {32, "LC", "4a24c"}, {25, "LY", "3n3n15n"}, {20, "MN", "4n12n"}, {28, "NI", "4a20n"},
    {23, "OM", "3n16c"}, {33, "RU", "9n5n15c"}, {18, "SD", "2n12n"}, {23, "SO", "4n3n12n"},
    {28, "SV", "4a20n"}, {22, "VA", "3n15n"},
};
// clang-format on

// The kind of every position of a country's IBANs: the country's letters,
// the check digits, then the account number's runs ('c' where unknown).
QByteArray expandFormat(const Country &c)
{
    if (!*c.bban)
        return QByteArray("aann") + QByteArray(c.length - 4, 'c');
    QByteArray kinds("aann");
    for (const char *f = c.bban; *f;) {
        int run = 0;
        while (*f >= '0' && *f <= '9')
            run = run * 10 + (*f++ - '0');
        if (*f)
            kinds.append(QByteArray(run, *f++));
    }
    return kinds;
}

struct CountryEntry {
    int length = 0;
    QByteArray kinds;
};

const QHash<QString, CountryEntry> &countries()
{
    static const QHash<QString, CountryEntry> table = [] {
        QHash<QString, CountryEntry> t;
        for (const Country &c : ibanCountryTable)
            t.insert(QString::fromLatin1(c.code), {c.length, expandFormat(c)});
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
QString letterValue(QChar c)
{
    return QString::number(int(uchar(c.toLatin1())) - 55);
}

// A decimal digit (also one above ASCII) stands for itself, anything else for its value.
QString digitOrValue(QChar c)
{
    return c.isDigit() ? QString(c) : letterValue(c);
}

// The text engine's confusions, each mapped one way only: what stands in a
// digit-only position for a digit, and what stands in a letter-only position
// for a letter. A map that guesses wrong leaves one character wrong, which
// the check always finds.
QChar asDigit(QChar c)
{
    switch (c.unicode()) {
    case 'O':
    case 'D':
    case 'Q':
    case 'U':
        return QLatin1Char('0');
    case 'I':
    case 'l':
    case '|':
    case 'T':
    case 'L':
        return QLatin1Char('1');
    case 'Z':
        return QLatin1Char('2');
    case 'S':
        return QLatin1Char('5');
    case '/':
        return QLatin1Char('7');
    default:
        return c;
    }
}

// The first letter of a country read as a 1 is an L ("LI" read as "1I"),
// other letters read as a 1 are an I.
QChar asLetter(QChar c, bool first)
{
    switch (c.unicode()) {
    case '0':
        return QLatin1Char('O');
    case '1':
    case 'l':
    case '|':
        return QLatin1Char(first ? 'L' : 'I');
    default:
        return c;
    }
}

bool isCapital(QChar c)
{
    return c >= QLatin1Char('A') && c <= QLatin1Char('Z');
}
bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}
bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// The candidate's characters as their positions allow them, and whether
// they fit there: a digit-only position takes what stands for a digit, a
// letter-only one what stands for a letter. Where the format allows either,
// the characters stay as read, but two kinds of letters there are taken for
// a misreading of digits: the check finds a letter read for a digit only 96
// times in 97, unlike a digit read for another. One is a letter standing
// alone among digits (CH38 9814 9000 0008 3U45 2), where real account
// numbers hold letters in runs; the other is an account number whose only
// letters are look-alikes of digits (CH93 0076 2011 6238 OO95 7).
QString normalisedCandidate(const QString &raw, const QByteArray &kinds, bool *fits)
{
    QString out = raw;
    *fits = true;
    for (int i = 0; i < out.size() && i < kinds.size(); ++i) {
        if (kinds.at(i) == 'n')
            out[i] = asDigit(out.at(i));
        else if (kinds.at(i) == 'a')
            out[i] = asLetter(out.at(i), i == 0);
    }
    bool lettersInAccount = false, onlyLookAlikes = true;
    for (int i = 0; i < out.size() && i < kinds.size(); ++i) {
        const QChar c = out.at(i);
        switch (kinds.at(i)) {
        case 'n':
            *fits = *fits && isAsciiDigit(c);
            break;
        case 'a':
            *fits = *fits && isCapital(c);
            break;
        default:
            *fits = *fits && (isCapital(c) || isAsciiDigit(c));
            if (isCapital(c)) {
                lettersInAccount = true;
                onlyLookAlikes = onlyLookAlikes && isAsciiDigit(asDigit(c));
                const bool letterBefore = i > 4 && isCapital(out.at(i - 1));
                const bool letterAfter = i + 1 < out.size() && isCapital(out.at(i + 1));
                *fits = *fits && (letterBefore || letterAfter);
            }
            break;
        }
    }
    if (lettersInAccount && onlyLookAlikes)
        *fits = false;
    return out;
}

bool isLetterLike(QChar c, bool first)
{
    return isCapital(asLetter(c, first));
}
bool isDigitLike(QChar c)
{
    return isAsciiDigit(asDigit(c));
}

// Whether an IBAN may begin at pos: two letters or what the engine takes for
// them, then (after at most one blank) two digits or their look-alikes.
bool beginsCandidate(const QString &text, qsizetype pos)
{
    if (pos + 3 >= text.size() || !isLetterLike(text.at(pos), true) || !isLetterLike(text.at(pos + 1), false))
        return false;
    qsizetype i = pos + 2;
    if (text.at(i).isSpace())
        ++i;
    return i + 1 < text.size() && isDigitLike(text.at(i)) && isDigitLike(text.at(i + 1));
}

// The country a candidate starting at pos names, with its letters normalised.
QString countryAt(const QString &text, qsizetype pos)
{
    return QString(asLetter(text.at(pos), true)) + asLetter(text.at(pos + 1), false);
}

// Where the engine read the first glyph of the check digits twice, as a
// look-alike letter and as the digit ("CHO05 4863 ...", "LIS54 9581 ...",
// "LI1T2 9212 ..."): the first group of a candidate in groups has five
// characters, and among the last three a look-alike letter stands beside
// the very digit it stands for. The position of that letter, or -1.
qsizetype glyphReadTwice(const QString &text, qsizetype pos)
{
    if (pos + 5 >= text.size() || !text.at(pos + 5).isSpace())
        return -1;
    for (qsizetype i = pos; i < pos + 5; ++i)
        if (text.at(i).isSpace())
            return -1;
    for (qsizetype i = pos + 2; i < pos + 5; ++i) {
        const QChar c = text.at(i);
        if (isAsciiDigit(c) || !isDigitLike(c))
            continue;
        const QChar digit = asDigit(c);
        if ((i > pos + 2 && text.at(i - 1) == digit) || (i + 1 < pos + 5 && text.at(i + 1) == digit))
            return i;
    }
    return -1;
}

// Whether a group of an IBAN written in groups (up to four characters, at
// least half of them digits) stands one blank before pos, or one blank after from.
// A candidate in groups next to such a group is a piece of a longer IBAN:
// one whose country was misread (LI80 3093 ... read as LT80 3093 ...), or
// the rest of one whose beginning was (... 3932 N030 0000 read as a
// Norwegian IBAN).
bool isGroup(const QString &text, qsizetype from, qsizetype to)
{
    if (to <= from || to - from > 4)
        return false;
    qsizetype digits = 0;
    for (qsizetype i = from; i < to; ++i)
        digits += isAsciiDigit(text.at(i));
    return 2 * digits >= to - from;
}

bool groupBefore(const QString &text, qsizetype pos)
{
    if (pos < 2 || !text.at(pos - 1).isSpace())
        return false;
    qsizetype from = pos - 1;
    while (from > 0 && !text.at(from - 1).isSpace())
        --from;
    return isGroup(text, from, pos - 1);
}

bool groupAfter(const QString &text, qsizetype from)
{
    if (from + 1 >= text.size() || text.at(from) != QLatin1Char(' '))
        return false;
    qsizetype to = from + 1;
    while (to < text.size() && !text.at(to).isSpace())
        ++to;
    return isGroup(text, from + 1, to);
}

// Whether the blanks inside a candidate stand where an IBAN written in groups
// of four has them: after a multiple of four characters, or after the
// country's letters. A blank may be missing; one elsewhere comes from a
// misreading (characters read twice or dropped), or another word was taken in.
bool plausibleBlanks(const QVector<int> &blanksAfter)
{
    for (int i = 0; i < blanksAfter.size(); ++i)
        if (blanksAfter[i] % 4 != 0 && !(i == 0 && blanksAfter[i] == 2))
            return false;
    return true;
}

// The candidates from "from" on (each at the beginning of a word, with
// atWordStart): the first valid one, or with keepInvalid the first one shaped
// like an IBAN, else the first one at all, flagged invalid.
IbanMatch findIbanCandidate(const QString &text, qsizetype from, bool atWordStart, bool keepInvalid)
{
    IbanMatch first;
    for (qsizetype pos = from; pos < text.size(); ++pos) {
        if ((atWordStart && pos > 0 && isWordChar(text.at(pos - 1))) || !beginsCandidate(text, pos))
            continue;
        const QByteArray kinds = ibanFormat(countryAt(text, pos));
        const int length = int(kinds.size());
        if (length > 0) {
            // Collect: blanks skipped, stopping at a line break.
            const qsizetype twice = glyphReadTwice(text, pos);
            QString raw;
            QVector<int> blanksAfter;
            qsizetype end = pos;
            for (; end < text.size(); ++end) {
                const QChar c = text.at(end);
                if (c == QLatin1Char('\n') || c == QLatin1Char('\r'))
                    break;
                if (end == twice)
                    continue;
                if (c.isSpace()) {
                    if (!raw.isEmpty() && (blanksAfter.isEmpty() || blanksAfter.last() != raw.size()))
                        blanksAfter.append(int(raw.size()));
                    continue;
                }
                raw += c;
                if (raw.size() == length)
                    break;
            }
            bool fits = true;
            const QString candidate = normalisedCandidate(raw, kinds, &fits);
            // A candidate cut short by a line break or the end of the text,
            // running on into a word, next to more groups of a longer IBAN,
            // with characters its country does not allow or with blanks where
            // an IBAN has none, is never a real IBAN, whatever its digits give.
            const bool complete = candidate.size() == length;
            const bool endsWord = end + 1 >= text.size() || !isWordChar(text.at(end + 1));
            const bool alone = blanksAfter.isEmpty() || (!groupBefore(text, pos) && !groupAfter(text, end + 1));
            const bool plausible = complete && endsWord && alone && fits && plausibleBlanks(blanksAfter);
            const IbanMatch match{candidate, position(pos), position(end), true};
            if (plausible && isValidIban(candidate))
                return {candidate, position(pos), position(end), false};
            // Kept invalid: the first candidate shaped like an IBAN, or
            // failing any, the first candidate at all.
            if (keepInvalid && plausible)
                return match;
            if (keepInvalid && first.iban.isEmpty())
                first = match;
        }
        // The next candidate may begin inside these characters: "AN LI12"
        // after the word IBAN, "NO LI80" after a word of the line.
    }
    return first;
}

} // namespace

int ibanLength(const QString &country)
{
    return countries().value(country).length;
}

QByteArray ibanFormat(const QString &country)
{
    return countries().value(country).kinds;
}

QStringList ibanCountries()
{
    QStringList codes;
    for (const Country &c : ibanCountryTable)
        codes << QString::fromLatin1(c.code);
    return codes;
}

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

    qsizetype last = -1;
    for (QRegularExpressionMatchIterator it = word.globalMatch(text); it.hasNext();)
        last = it.next().capturedStart();
    if (last >= 0) {
        const IbanMatch c = findIbanCandidate(text, last, false, true);
        if (!c.iban.isEmpty() && (!c.invalid || keepInvalid))
            return c;
    }
    return findIbanCandidate(text, 0, true, keepInvalid);
}
