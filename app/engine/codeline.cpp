/*
 * Turns scanned text into the fields of a payment slip and verifies their check digits. parse()
 * drives the work: it normalises the text, classifies the layout by the distances between its
 * marks, cuts the fields at fixed columns and then calls checkDigitsValid(). Those columns count
 * the blanks that normalise() inserts, so a change there shifts classify() and every cut. The
 * check and the two formatting methods read the members that parse() filled, so they describe the
 * line parsed last.
 */
#include "codeline.h"

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Characters first..last (inclusive) of text, blanks skipped.
QByteArray cut(const QByteArray &text, int first, int last)
{
    QByteArray out;
    // A line that ends early gives a shorter or empty field instead of a read past the end;
    // checkRun then refuses it for its length. Skipping blanks lets a range include an inserted
    // blank: columns 42 to 51 give nine characters.
    for (int i = first; i <= last && i < text.size(); ++i) {
        if (text.at(i) != ' ')
            out += text.at(i);
    }
    return out;
}

// Franc digits without leading zeros, ".", both rappen digits.
QByteArray amountText(const QByteArray &francs, const QByteArray &rappen)
{
    int i = 0;
    // "00001234" and "50" become "1234.50". With nothing but zeros no franc digit is left, so the
    // result is ".00".
    while (i < francs.size() && francs.at(i) == '0')
        ++i;
    return francs.mid(i) + '.' + rappen;
}

// Characters a..b-1 of field are digits and their mod-10-recursive check digit
// equals the digit at b.
bool checkRun(const QByteArray &field, int a, int b)
{
    // An underscore anywhere in the field refuses it, even outside the run. The bound on b
    // protects the access to the check digit below.
    if (field.isEmpty() || field.contains('_') || b >= field.size() || a > b)
        return false;
    const QByteArray run = field.mid(a, b - a);
    for (char c : run) {
        if (!isDigit(c))
            return false;
    }
    const char check = field.at(b);
    if (!isDigit(check))
        return false;
    return Codeline::mod10Recursive(run) == check - '0';
}

// Modulo 11 over the 35 digits of a type-5 line: weights 4,3,2,7,6,5 over
// digits 2..34; the first two digits must equal the check.
bool mod11Valid(const QByteArray &codeline)
{
    // The marks and blanks are dropped first, so the weights depend on digit positions alone.
    QByteArray digits;
    for (char c : codeline) {
        if (isDigit(c))
            digits += c;
    }
    if (digits.size() != 35)
        return false;
    static const int weights[6] = {4, 3, 2, 7, 6, 5};
    int sum = 0;
    for (int i = 0; i <= 32; ++i)
        sum += weights[i % 6] * (digits.at(i + 2) - '0');
    const int rest = sum % 11;
    // The check runs from 0 to 10, which is why it takes two digits. A rest of 4 gives 7, written
    // 07; a rest of 1 gives 10.
    const int check = rest == 0 ? 0 : 11 - rest;
    const int given = (digits.at(0) - '0') * 10 + (digits.at(1) - '0');
    return given == check;
}

} // namespace

// Each digit is added to the carry and the sum is replaced through the table, so the order of the
// digits matters. For "12" the carry goes 0, 9, 9 and the result is 1, so "121" passes checkRun.
// The input must hold digits only, because other bytes could index outside the table; checkRun
// tests for that before it calls.
int Codeline::mod10Recursive(const QByteArray &digits)
{
    static const int S[10] = {0, 9, 4, 6, 8, 2, 7, 1, 3, 5};
    int carry = 0;
    for (char c : digits)
        carry = S[(carry + (c - '0')) % 10];
    return (10 - carry) % 10;
}

QByteArray Codeline::normalise(const QByteArray &text)
{
    QByteArray line;
    line.reserve(text.size() + 2);
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r')
            line += c;
    }
    // Without a plus sign no blank is inserted and no closing mark is added; only the 10-character
    // layout can still match such a line.
    if (line.isEmpty() || !line.contains('+'))
        return line;
    const int p = line.lastIndexOf('+');
    const int after = line.size() - p;
    // A missing closing mark is restored when the plus is followed by exactly 9 or 5 characters.
    // The count includes the plus itself, hence 10 and 6.
    if (!line.endsWith('>') && (after == 10 || after == 6))
        line += '>';
    line.insert(p + 1, ' ');
    // This second blank widens a 15-digit reference to 16 columns, which gives the distance of 17
    // that classify() expects for ESR_15_5.
    if (line.contains('<') && line.indexOf('>') == 16)
        line.insert(17, ' ');
    return line;
}

// Expects a normalised line. P is the last plus, g the first and G the last closing mark; G - P is
// 11 for a 9-digit participant and 7 for a 5-digit one, the inserted blank included. Only marks,
// length and prefix are tested here, so letters in a field are left for the check digits to catch.
CodelineType Codeline::classify(const QByteArray &line)
{
    const int L = line.size();
    const int P = line.lastIndexOf('+');
    const int G = line.lastIndexOf('>');
    const int g = line.indexOf('>');
    if (L == 0)
        return CODELINE_NOT_RECOGNISED;

    struct Prefix {
        const char *text;
        CodelineType type;
    };
    // A line whose marks fit but whose prefix is not in the table stays unrecognised.
    auto byPrefix = [&](const Prefix *table, int n) {
        for (int i = 0; i < n; ++i) {
            if (line.startsWith(table[i].text))
                return table[i].type;
        }
        return CODELINE_NOT_RECOGNISED;
    };

    // In a 53-character line the marks stand at 13, 41 and 52: 52 - 41 = 11, and 41 - 13 = 28
    // leaves room for 27 reference digits.
    if (G - P == 11 && P - g == 28) {
        if (g == 13)
            return L == 53 ? (line.startsWith("21") ? EURO_27_9 : ESR_27_9) : CODELINE_NOT_RECOGNISED;
        if (g == 3) {
            if (L != 43)
                return CODELINE_NOT_RECOGNISED;
            // clang-format off
            static const Prefix long27[] = {{"042", ESR_27_9_PLUS},       {"319", EURO_27_9_PLUS},
                                            {"335", ESR_EURO_GUTSCHEIN_PLUS}, {"415", EURO_POST},
                                            {"420", PLUS_420},             {"431", EURO_BANK}};
            // clang-format on
            return byPrefix(long27, 6);
        }
        return CODELINE_NOT_RECOGNISED;
    }
    if (G - P == 11 && P - g == 17) {
        if (g == 13)
            return L == 42 ? (line.startsWith("21") ? ESR_16_9_EURO : ESR_16_9) : CODELINE_NOT_RECOGNISED;
        if (g == 3 && L == 32) {
            static const Prefix short16[] = {{"042", ESR_16_9_PLUS}, {"319", ESR_16_9_EURO_PLUS}};
            return byPrefix(short16, 2);
        }
        return CODELINE_NOT_RECOGNISED;
    }
    if (G - P == 11)
        return (g == G && P == 27 && L == 39) ? ROTER_27_9 : CODELINE_NOT_RECOGNISED;
    if (G - P == 7) {
        if (P - g == 17 && g == 16 && line.startsWith('<'))
            return L == 41 ? ESR_15_5 : CODELINE_NOT_RECOGNISED;
        return (P == 15 && L == 23) ? ESR_15_5_PLUS : CODELINE_NOT_RECOGNISED;
    }
    return (P < 0 && L == 10) ? ROTER_0_9 : CODELINE_NOT_RECOGNISED;
}

int Codeline::parse(const QByteArray &text)
{
    codeline = normalise(text);
    type = classify(codeline);
    if (type == CODELINE_NOT_RECOGNISED)
        return NotRecognised;

    const QByteArray &c = codeline;
    // Not every layout fills every field. Without the clearing, a slip without an amount would
    // show that of the line before.
    reference.clear();
    amount.clear();
    participant.clear();
    documentTypeCode.clear();
    amountCheckDigit.clear();
    totalCheckDigits.clear();
    switch (type) {
    case ESR_27_9:
    case EURO_27_9:
        reference = cut(c, 14, 40);
        amount = amountText(cut(c, 2, 9), cut(c, 10, 11));
        participant = cut(c, 42, 51);
        documentTypeCode = cut(c, 0, 1);
        amountCheckDigit = cut(c, 12, 12);
        break;
    case ESR_16_9:
    case ESR_16_9_EURO:
        reference = cut(c, 14, 29);
        amount = amountText(cut(c, 2, 9), cut(c, 10, 11));
        participant = cut(c, 31, 40);
        documentTypeCode = cut(c, 0, 1);
        amountCheckDigit = cut(c, 12, 12);
        break;
    case ESR_16_9_PLUS:
    case ESR_16_9_EURO_PLUS:
        reference = cut(c, 4, 19);
        participant = cut(c, 21, 30);
        documentTypeCode = cut(c, 0, 1);
        amountCheckDigit = cut(c, 2, 2);
        break;
    case ESR_27_9_PLUS:
    case EURO_27_9_PLUS:
    case ESR_EURO_GUTSCHEIN_PLUS:
    case EURO_POST:
    case PLUS_420:
    case EURO_BANK:
        reference = cut(c, 4, 30);
        participant = cut(c, 32, 41);
        documentTypeCode = cut(c, 0, 1);
        amountCheckDigit = cut(c, 2, 2);
        break;
    case ESR_15_5:
        reference = cut(c, 17, 32);
        amount = amountText(cut(c, 7, 13), cut(c, 14, 15));
        participant = cut(c, 34, 39);
        documentTypeCode = cut(c, 5, 6);
        // Columns 3 and 4 go into no field, but mod11Valid still counts them because it reads the
        // whole line.
        totalCheckDigits = cut(c, 1, 2);
        break;
    case ESR_15_5_PLUS:
        reference = cut(c, 0, 14);
        participant = cut(c, 16, 21);
        break;
    case ROTER_27_9:
        reference = cut(c, 0, 26);
        participant = cut(c, 28, 37);
        break;
    case ROTER_0_9:
        participant = cut(c, 0, 8);
        break;
    default:
        break;
    }
    return checkDigitsValid() ? Valid : WrongCheckDigits;
}

bool Codeline::checkDigitsValid() const
{
    if (type == CODELINE_NOT_RECOGNISED || codeline.contains('_'))
        return false;
    switch (type) {
    case ESR_27_9:
    case EURO_27_9:
        // The first run covers type code and amount with the check digit in column 12. Reference
        // and participant each end in their own check digit.
        return checkRun(codeline, 0, 12) && checkRun(reference, 0, 26) && checkRun(participant, 0, 8);
    case ESR_16_9:
    case ESR_16_9_EURO:
        return checkRun(codeline, 0, 12) && checkRun(reference, 0, 15) && checkRun(participant, 0, 8);
    case ESR_16_9_PLUS:
    case ESR_16_9_EURO_PLUS:
        return checkRun(codeline, 0, 2) && checkRun(reference, 0, 15) && checkRun(participant, 0, 8);
    case ESR_27_9_PLUS:
    case EURO_27_9_PLUS:
    case ESR_EURO_GUTSCHEIN_PLUS:
    case EURO_POST:
    case PLUS_420:
    case EURO_BANK:
        return checkRun(codeline, 0, 2) && checkRun(reference, 0, 26) && checkRun(participant, 0, 8);
    case ESR_15_5:
        return checkRun(participant, 0, 4) && mod11Valid(codeline);
    case ESR_15_5_PLUS:
        return checkRun(participant, 0, 4);
    case ROTER_27_9:
        // The participant carries two check digits: index 7 covers indexes 2 to 6, and index 8
        // covers everything before it. Both must match.
        return checkRun(reference, 0, 26) && checkRun(participant, 2, 7) && checkRun(participant, 0, 8);
    case ROTER_0_9:
        // No check digit is computed for this layout; only the position of the closing mark is
        // tested.
        return codeline.size() > 9 && codeline.at(9) == '>';
    default:
        return false;
    }
}

QByteArray Codeline::groupedReference() const
{
    QByteArray out;
    const int n = reference.size();
    // The remainder goes in front: 27 digits give a group of 2 and five groups of 5. With 15
    // digits the head is empty, so the result starts with a blank.
    const int head = n % 5;
    out += reference.left(head);
    for (int i = head; i < n; i += 5) {
        out += ' ';
        out += reference.mid(i, 5);
    }
    return out;
}

// "010001628" becomes "01-000162-8", or "01-162-8" without leading zeros. Five-digit participants
// are returned unchanged, and the two types tested second give an empty text.
QByteArray Codeline::formattedParticipant(bool withoutLeadingZeros) const
{
    if (type == ESR_15_5 || type == ESR_15_5_PLUS)
        return participant;
    if (type == ROTER_27_9 || type == EURO_BANK)
        return QByteArray("");
    QByteArray out = participant.left(2);
    out += '-';
    QByteArray middle = participant.mid(2, 6);
    if (withoutLeadingZeros) {
        unsigned value = 0;
        bool number = !middle.isEmpty();
        for (char ch : middle) {
            if (!isDigit(ch)) {
                number = false;
                break;
            }
            value = value * 10 + static_cast<unsigned>(ch - '0');
        }
        // A middle part that is empty or holds a non-digit is shown as 0, not in part.
        middle = QByteArray::number(number ? value : 0u);
    }
    out += middle;
    if (participant.size() > 8) {
        out += '-';
        out += participant.mid(8);
    }
    return out;
}
