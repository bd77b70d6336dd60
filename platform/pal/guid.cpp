#include "pal/guid.h"

#include <cstdio>

namespace pal {

std::string Guid::toString(bool upperCase) const
{
    char text[40];
    std::snprintf(text, sizeof text,
                  upperCase ? "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}"
                            : "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  data1, data2, data3, data4[0], data4[1], data4[2], data4[3], data4[4], data4[5], data4[6], data4[7]);
    return text;
}

std::optional<Guid> Guid::parse(std::string_view text)
{
    // Braces are removed only as a pair; a text with just one has 37 characters and fails the
    // length check.
    if (text.size() == 38 && text.front() == '{' && text.back() == '}')
        text = text.substr(1, 36);
    if (text.size() != 36)
        return std::nullopt;
    uint64_t digits[32];
    size_t n = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return std::nullopt;
            continue;
        }
        if (c >= '0' && c <= '9')
            digits[n++] = uint64_t(c - '0');
        else if (c >= 'a' && c <= 'f')
            digits[n++] = uint64_t(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digits[n++] = uint64_t(c - 'A' + 10);
        else
            return std::nullopt;
    }
    // Joins hex digits with the first one highest: 8 then 5 gives 0x85.
    auto take = [&](size_t from, size_t count) {
        uint64_t v = 0;
        for (size_t i = from; i < from + count; ++i)
            v = (v << 4) | digits[i];
        return v;
    };
    Guid g;
    g.data1 = uint32_t(take(0, 8));
    g.data2 = uint16_t(take(8, 4));
    g.data3 = uint16_t(take(12, 4));
    // The first 16 digits filled data1 to data3, so byte 1 comes from digits 18 and 19.
    for (size_t i = 0; i < 8; ++i)
        g.data4[i] = uint8_t(take(16 + 2 * i, 2));
    return g;
}

} // namespace pal
