// Valid IBANs made from a seed, shaped like the ones banks print: the account
// number follows the country's format, account numbers padded with zeros.
#include "internal.h"
#include "random.h"

#include "iban.h"

#include <stdexcept>

namespace pensim {

namespace {

// Remainder of the number written in digits modulo 97, digit by digit.
int mod97(const std::string &digits)
{
    int r = 0;
    for (char c : digits)
        r = (r * 10 + (c - '0')) % 97;
    return r;
}

// Letters count as two digits, A = 10 ... Z = 35.
std::string asDigits(const std::string &text)
{
    std::string out;
    for (char c : text)
        out += (c >= 'A' && c <= 'Z') ? std::to_string(c - 'A' + 10) : std::string(1, c);
    return out;
}

} // namespace

std::vector<std::string> ibanCountries()
{
    std::vector<std::string> out;
    for (const QString &c : ::ibanCountries())
        out.push_back(c.toStdString());
    return out;
}

std::string makeIban(const std::string &country, uint32_t seed, int accountLetters)
{
    const QByteArray kinds = ibanFormat(QString::fromStdString(country));
    if (kinds.isEmpty())
        throw std::invalid_argument("no IBANs in the country " + country);
    Rng rng(seed, StreamText);
    std::string bban;
    // Account numbers sit right-aligned in their field: a run of zeros
    // often leads the last run of digits.
    const int firstC = int(kinds.indexOf('c'));
    const int zerosFrom = firstC >= 0 ? firstC : int(kinds.size()) / 2;
    int zeros = int(rng.next() % 7);
    for (int i = 4; i < int(kinds.size()); ++i) {
        const char kind = kinds[i];
        if (kind == 'a')
            bban += char('A' + rng.next() % 26);
        else if (i >= zerosFrom && zeros > 0) {
            bban += '0';
            --zeros;
        } else
            bban += char('0' + rng.next() % 10);
    }
    // Letters where the format allows either.
    std::vector<int> either;
    for (int i = 4; i < int(kinds.size()); ++i)
        if (kinds[i] == 'c')
            either.push_back(i - 4);
    for (int k = 0; k < accountLetters && !either.empty(); ++k) {
        const std::size_t pick = rng.next() % either.size();
        bban[std::size_t(either[pick])] = char('A' + rng.next() % 26);
        either.erase(either.begin() + std::ptrdiff_t(pick));
    }
    return ibanWithCheckDigits(country, bban);
}

std::string ibanWithCheckDigits(const std::string &country, const std::string &account)
{
    const int check = 98 - mod97(asDigits(account + country) + "00");
    return country + char('0' + check / 10) + char('0' + check % 10) + account;
}

std::string groupedIban(const std::string &iban)
{
    std::string out;
    for (std::size_t i = 0; i < iban.size(); i += 4)
        out += (i ? " " : "") + iban.substr(i, 4);
    return out;
}

} // namespace pensim
