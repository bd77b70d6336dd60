// The IBAN search over arbitrary text, with the invariants that always hold.
#include "iban.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const bool keepInvalid = data[0] & 1;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), int(size - 1));
    const IbanMatch m = extractIban(text, keepInvalid);
    if (m.iban.isEmpty()) {
        if (m.start != 0 || m.end != 0 || m.invalid)
            __builtin_trap();
        return 0;
    }
    if (m.start < 0 || m.end < m.start || m.start >= text.size() || m.iban.size() < 2)
        __builtin_trap();
    for (QChar c : m.iban)
        if (c.isSpace())
            __builtin_trap();
    const int length = ibanLength(m.iban.left(2));
    if (length == 0 || m.iban.size() > length)
        __builtin_trap();
    // A valid result is a whole IBAN of its country that passes the check.
    if (!m.invalid && (m.iban.size() != length || !isValidIban(m.iban)))
        __builtin_trap();
    if (!keepInvalid && m.invalid)
        __builtin_trap();
    // Below the 16-bit limit the IBAN starts where the result says: its
    // country's letters stand there, or what the engine takes for them.
    if (m.end < 32767) {
        for (int k = 0; k < 2; ++k) {
            const QChar c = text.at(m.start + k);
            if (c != m.iban.at(k) && !c.isDigit() && c != QLatin1Char('l') && c != QLatin1Char('|'))
                __builtin_trap();
        }
    }
    return 0;
}
