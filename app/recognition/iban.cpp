#include "iban.h"

#include <QHash>
#include <QRegularExpression>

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
QString letterValue(QChar c) { return QString::number(int(uchar(c.toLatin1())) - 55); }

// A decimal digit (also one above ASCII) stands for itself, anything else for its value.
QString digitOrValue(QChar c) { return c.isDigit() ? QString(c) : letterValue(c); }

IbanMatch findIbanCandidate(const QRegularExpression &pattern, const QString &text,
                            bool keepInvalid)
{
    QRegularExpressionMatch m = pattern.match(text);
    while (m.hasMatch()) {
        const qsizetype pos = m.capturedStart();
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
                if (candidate.size() == length)
                    break;
            }
            // A candidate cut short by a line break or the end of the text is
            // never a real IBAN, whatever its digits give.
            const bool complete = candidate.size() == length;
            if (complete && isValidIban(candidate))
                return {candidate, position(pos), position(end), false};
            if (keepInvalid)
                return {candidate, position(pos), position(end), true};
        }
        m = pattern.match(text, pos + 4);
    }
    return {};
}

} // namespace

int ibanLength(const QString &country) { return countries().value(country).length; }

QByteArray ibanFormat(const QString &country) { return countries().value(country).kinds; }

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
        digits = QStringLiteral("%1").arg(remainder, 2, 10, QLatin1Char('0')) + digits.mid(9);
    }
    return remainder == 1;
}

IbanMatch extractIban(const QString &text, bool keepInvalid)
{
    static const QRegularExpression word(QStringLiteral("\\b[1I]BAN"));
    static const QRegularExpression afterWord(QStringLiteral("[A-Z][A-Z]\\s?\\d\\d"));
    static const QRegularExpression anywhere(QStringLiteral("\\b[A-Z][A-Z]\\s?\\d\\d"));

    qsizetype last = -1;
    for (QRegularExpressionMatchIterator it = word.globalMatch(text); it.hasNext();)
        last = it.next().capturedStart();
    if (last >= 0) {
        IbanMatch c = findIbanCandidate(afterWord, text.mid(last), true);
        if (!c.iban.isEmpty() && (!c.invalid || keepInvalid)) {
            c.start = position(c.start + last);
            c.end = position(c.end + last);
            return c;
        }
    }
    return findIbanCandidate(anywhere, text, keepInvalid);
}
