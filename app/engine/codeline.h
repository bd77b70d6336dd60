// Model of a Swiss payment-slip code line: normalisation, the 16 layouts,
// the fields cut from them and their check digits.
#pragma once

#include <QByteArray>

enum CodelineType : int {
    CODELINE_NOT_RECOGNISED = 0,
    ESR_27_9 = 1,
    ESR_27_9_PLUS = 2,
    ESR_16_9 = 3,
    ESR_16_9_PLUS = 4,
    ESR_15_5 = 5,
    ESR_15_5_PLUS = 6,
    ROTER_27_9 = 7,
    ROTER_0_9 = 8,
    EURO_27_9 = 9,
    EURO_27_9_PLUS = 10,
    ESR_EURO_GUTSCHEIN_PLUS = 11,
    ESR_16_9_EURO = 12,
    ESR_16_9_EURO_PLUS = 13,
    EURO_POST = 14,
    PLUS_420 = 15,
    EURO_BANK = 16,
};

class Codeline {
public:
    // Results of parse().
    enum { Valid = 0, NotRecognised = 1, WrongCheckDigits = 2 };

    // Normalises, classifies, cuts and checks. After a result of 1 only
    // codeline and type are replaced; the other fields keep the last line's parts.
    int parse(const QByteArray &text);
    bool checkDigitsValid() const;
    // The reference with a blank before every complete group of five, counted from the right.
    QByteArray groupedReference() const;
    QByteArray formattedParticipant(bool withoutLeadingZeros) const;

    // Modulo 10 recursive check digit over a run of decimal digits.
    static int mod10Recursive(const QByteArray &digits);
    static CodelineType classify(const QByteArray &normalised);
    static QByteArray normalise(const QByteArray &text);

    QByteArray codeline;
    QByteArray reference;
    QByteArray amount;
    QByteArray participant;
    QByteArray documentTypeCode;
    QByteArray amountCheckDigit;
    QByteArray totalCheckDigits;
    int type = CODELINE_NOT_RECOGNISED;
};
