// Interface class identifiers as the device bus and the notifications carry them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pal {

struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    std::array<uint8_t, 8> data4{};

    friend constexpr bool operator==(const Guid &, const Guid &) = default;

    // "{a165badf-6e6a-4126-85c1-bfbe09014345}" (braces included).
    std::string toString(bool upperCase = false) const;
    // Accepts the text with or without braces, in either letter case.
    static std::optional<Guid> parse(std::string_view text);
};

} // namespace pal
