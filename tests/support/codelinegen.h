// Builds valid payment-slip code lines of every layout from the layout tables
// and the check-digit rules, independently of the code under test.
#pragma once

#include <QByteArray>
#include <QVector>

#include <cstdint>

// Makes a random but well-formed code line for a layout number, together with the field values a
// parser should find in it. The seed starts a small generator that supplies the digits, check
// digits are appended to the groups that have them, and the positions they protect are recorded.
// Fields that a layout lacks stay empty, and an unknown layout number gives an empty line.
struct GeneratedCodeline {
    QByteArray line; // normalised form: blank after the last "+" (and after ">" for type 5)
    int type = 0;
    QByteArray reference, amount, participant, documentTypeCode, amountCheckDigit, totalCheckDigits;
    QVector<int> checkedDigits; // positions in line of the digits that a check covers
};

namespace codelinegen {

// Modulo 10 recursive through the 10 x 10 carry table, row r being the
// sequence 0 9 4 6 8 2 7 1 3 5 rotated left by r places.
inline int mod10(const QByteArray &digits)
{
    static const int S[10] = {0, 9, 4, 6, 8, 2, 7, 1, 3, 5};
    int carry = 0;
    for (char c : digits)
        carry = S[(carry + (c - '0')) % 10]; // row carry, column digit
    return (10 - carry) % 10;
}

class Random {
public:
    explicit Random(uint32_t seed) : state_(seed * 2654435761u + 12345u) {}
    int digit() { return static_cast<int>(next() % 10); }
    QByteArray digits(int n)
    {
        QByteArray out;
        for (int i = 0; i < n; ++i)
            out += static_cast<char>('0' + digit());
        return out;
    }
    uint32_t next()
    {
        state_ = state_ * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after few steps (the lowest just alternates), so
        // they are dropped.
        return state_ >> 8;
    }

private:
    uint32_t state_;
};

inline QByteArray withCheck(const QByteArray &digits)
{
    return digits + char('0' + mod10(digits));
}

// Drops all leading zeros, even the last one: "00000120" and "05" give "120.05", while zero francs
// give ".05".
inline QByteArray amountText(const QByteArray &francs, const QByteArray &rappen)
{
    int i = 0;
    while (i < francs.size() && francs[i] == '0')
        ++i;
    return francs.mid(i) + '.' + rappen;
}

// Both ends are included.
inline void markDigits(GeneratedCodeline &g, int first, int last)
{
    for (int i = first; i <= last; ++i)
        g.checkedDigits.append(i);
}

inline GeneratedCodeline make(int type, uint32_t seed)
{
    Random r(seed);
    GeneratedCodeline g;
    g.type = type;
    switch (type) {
    case 1:
    case 9:
    case 3:
    case 12: {
        const bool longRef = type == 1 || type == 9;
        const QByteArray doc = (type == 9 || type == 12) ? "21" : "01";
        // Occasionally an amount of zero francs.
        const QByteArray francs = r.next() % 4 == 0 ? QByteArray("00000000") : r.digits(8);
        const QByteArray rappen = r.digits(2);
        const QByteArray head = withCheck(doc + francs + rappen);
        const QByteArray ref = withCheck(r.digits(longRef ? 26 : 15));
        const QByteArray part = withCheck(r.digits(8));
        g.line = head + '>' + ref + "+ " + part + '>';
        g.reference = ref;
        g.amount = amountText(francs, rappen);
        g.participant = part;
        g.documentTypeCode = doc;
        g.amountCheckDigit = head.mid(12, 1);
        // The head fills 0 to 12 and ">" is at 13. A 27-digit reference then fills 14 to 40, "+"
        // and the blank 41 and 42, and the participant 43 to 51.
        markDigits(g, 0, 12);
        markDigits(g, 14, 13 + ref.size());
        markDigits(g, 16 + ref.size(), 24 + ref.size());
        break;
    }
    case 2:
    case 10:
    case 11:
    case 14:
    case 15:
    case 16:
    case 4:
    case 13: {
        // Indexed by type. A type added to the case labels needs an entry here, since a null
        // pointer would turn into an empty prefix.
        const char *prefixes[17] = {};
        prefixes[2] = prefixes[4] = "04";
        prefixes[10] = prefixes[13] = "31";
        prefixes[11] = "33";
        prefixes[14] = "41";
        prefixes[15] = "42";
        prefixes[16] = "43";
        const QByteArray head = withCheck(prefixes[type]);
        const QByteArray ref = withCheck(r.digits(type == 4 || type == 13 ? 15 : 26));
        const QByteArray part = withCheck(r.digits(8));
        g.line = head + '>' + ref + "+ " + part + '>';
        g.reference = ref;
        g.participant = part;
        g.documentTypeCode = head.left(2);
        g.amountCheckDigit = head.mid(2, 1);
        // The same arrangement with a head of only 3 digits, so what follows starts at 4. These
        // layouts carry no amount.
        markDigits(g, 0, 2);
        markDigits(g, 4, 3 + ref.size());
        markDigits(g, 6 + ref.size(), 14 + ref.size());
        break;
    }
    case 5: {
        // 35 digits: two total check digits, 13 more in the first block, a
        // 15-digit reference and a 5-digit participant.
        QByteArray d = "00" + r.digits(13) + r.digits(15) + withCheck(r.digits(4));
        static const int weights[6] = {4, 3, 2, 7, 6, 5};
        int sum = 0;
        // Covers the 33 digits after the two check places. Seen from the right, the weights run 2,
        // 3, 4, 5, 6, 7 and start over.
        for (int i = 0; i <= 32; ++i)
            sum += weights[i % 6] * (d[i + 2] - '0');
        // Ranges from 0 to 10, hence two places: a sum of 200 leaves 2 and gives "09", a sum of
        // 199 leaves 1 and gives "10".
        const int check = sum % 11 == 0 ? 0 : 11 - sum % 11;
        d[0] = static_cast<char>('0' + check / 10);
        d[1] = static_cast<char>('0' + check % 10);
        // Assembled only now, because the check digits have just replaced the "00" in d.
        g.line = '<' + d.left(15) + "> " + d.mid(15, 15) + "+ " + d.mid(30, 5) + '>';
        g.totalCheckDigits = d.left(2);
        g.documentTypeCode = d.mid(4, 2);
        g.amount = amountText(d.mid(6, 7), d.mid(13, 2));
        g.reference = d.mid(15, 15);
        g.participant = d.mid(30, 5);
        markDigits(g, 1, 15);
        markDigits(g, 18, 32);
        markDigits(g, 35, 39);
        break;
    }
    case 6: {
        const QByteArray ref = r.digits(15);
        const QByteArray part = withCheck(r.digits(4));
        g.line = ref + "+ " + part + '>';
        g.reference = ref;
        g.participant = part;
        // The reference has no check digit here, so only the participant is marked.
        markDigits(g, 17, 21);
        break;
    }
    case 7: {
        const QByteArray ref = withCheck(r.digits(26));
        // Two nested checks: five digits get one, then two digits are put in front and all eight
        // get another, which makes nine.
        const QByteArray part = withCheck(r.digits(2) + withCheck(r.digits(5)));
        g.line = ref + "+ " + part + '>';
        g.reference = ref;
        g.participant = part;
        markDigits(g, 0, 26);
        markDigits(g, 29, 37);
        break;
    }
    case 8: {
        // No check digit at all, so checkedDigits stays empty.
        g.participant = r.digits(9);
        g.line = g.participant + '>';
        break;
    }
    default:
        break;
    }
    return g;
}

} // namespace codelinegen
