// Finding an IBAN in recognised text and checking it (ISO 13616 with the
// ISO 7064 MOD 97-10 check).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

struct IbanMatch {
    QString iban;         // without white space; empty when none was found
    qint16 start = 0;     // where the IBAN begins in the text (its country code)
    qint16 end = 0;       // where the collection of its characters stopped
    bool invalid = false; // iban is not empty and fails the check
};

// Finds an IBAN in text: after the last "IBAN" (or "1BAN") word first, then
// anywhere. With keepInvalid false only an IBAN that passes the check is
// returned; with keepInvalid true the first candidate, flagged when invalid.
// Positions beyond the range of the 16-bit fields are clamped to it.
IbanMatch extractIban(const QString &text, bool keepInvalid);

// The MOD 97-10 check of a candidate without white space.
bool isValidIban(const QString &iban);

// The length of the IBANs of a country (two capital letters); 0 when the
// country is no IBAN country.
int ibanLength(const QString &country);

// What a country's IBANs hold at each position, one byte a position: 'a' a
// capital letter, 'n' a digit, 'c' either. The country's letters and the
// check digits come first ("aann"), then the account number as the IBAN
// registry describes it; where it does not, every position is 'c'. Empty
// when the country is no IBAN country.
QByteArray ibanFormat(const QString &country);

// The IBAN countries, in the order of the table.
QStringList ibanCountries();
