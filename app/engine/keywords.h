// The vocabulary of keystroke programs: German keywords and their codes, and the
// parsed form of one program line.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QVariant>

// Keyword codes. A few names share a code ("5*TAB" and "TAB_5", ...), so the
// 111 names of the table carry 107 codes.
namespace Keyword {
enum Code : quint16 {
    Invalid = 0, // a line that could not be parsed

    // Special commands.
    Prog = 1,
    String = 2,
    Delay = 3,
    Eval = 4,

    // Conditions: each opens a block.
    IfQrCode = 5,
    IfQrBcd = 6,
    IfQrBv01 = 7,
    IfQrNv01 = 8,
    IfSpc = 9,
    IfSpc0100 = 10,
    IfIban = 11,
    IfText = 12,
    IfEsr16_9 = 13,
    IfEsr27_9 = 14,
    IfEsr16_9Plus = 15,
    IfEsr27_9Plus = 16,
    IfEsr15_5 = 17,
    IfEsr15_5Plus = 18,
    IfRed27_9 = 19,
    IfRed0_9 = 20,
    IfEuro27_9 = 21,
    IfEuro27_9Plus = 22,
    IfEuroPost = 23,
    IfEuroBank = 24,
    IfEsr16_9Euro = 25,
    IfEsr16_9EuroPlus = 26,
    IfEsrEuroVoucherPlus = 27,
    IfCheckDigitsOk = 28,

    // Block keywords.
    EndCondition = 29,
    Else = 30,

    // Code-line fields.
    CompleteLine = 31,
    CompleteLineNoBlanks = 32,
    CompleteLineDigits = 33,
    PointAmount = 34,
    CommaAmount = 35,
    PointAmountZeroPadded = 36,
    Francs = 37,
    Rappen = 38,
    Reference = 39,
    Participant = 40,
    ParticipantFormatted = 41,
    ParticipantFormattedNoZeros = 42,
    ParticipantWithTabs = 43,
    ClearingNumber = 44,
    ClearingNumberWithTabs = 45,
    ParticipantMinus = 46,
    DocumentTypeCode = 47,
    AmountCheckDigit = 48,
    TotalCheckDigits = 49,
    TypeCharNormal = 50,
    TypeCharConversion1 = 51,
    TypeCharConversion2 = 52,
    ReferenceLines = 53,
    Amount16_9Barcode = 54,
    Amount15_5Barcode = 55,

    // Typing speeds.
    Speed100 = 56,
    Speed50 = 57,
    Speed40 = 58,
    Speed30 = 59,
    Speed20 = 60,
    Speed10 = 61,

    // Keys.
    Enter = 62,
    Return = 63,
    Enter2 = 64,
    Escape = 65,
    Tab = 66,
    Tab5 = 67,
    Home = 68, // Home to CursorRight are pressed as the logical keys Home to CursorRight
    CursorRight = 80,
    ControlDown = 81,
    ControlUp = 82,
    CommandDown = 83,
    CommandUp = 84,
    ShiftDown = 85,
    ShiftUp = 86,
    ShiftTab = 87,
    ShiftTab5 = 88,
    AltDown = 89,
    AltUp = 90,
    AltGrDown = 91,
    AltGrUp = 92,
    F1 = 93, // F1 to F12 are 93 to 104
    F12 = 104,
    Space = 105,

    // Clipboard collection.
    BeginClipboard = 106,
    CommitClipboard = 107,
};

inline bool isCondition(quint16 code)
{
    return code >= IfQrCode && code <= IfCheckDigitsOk;
}
} // namespace Keyword

struct KeywordEntry {
    const char *name;
    quint16 code;
};

// The 111 keywords in table order.
extern const KeywordEntry keywordTable[111];

// Name -> code over keywordTable, built once for the life of the process.
const QHash<QByteArray, quint16> &keywordCodes();

// One parsed program line. The argument is a byte string for "STRING" and
// "COMMITCB" (possibly empty), an unsigned int for "DELAY", and null otherwise.
struct ProgramItem {
    quint16 code = Keyword::Invalid;
    QVariant argument;
};
