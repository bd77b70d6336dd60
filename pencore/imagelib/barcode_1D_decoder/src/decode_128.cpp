// Code 128 in its three character sets, with shift, code-set changes, FNC4
// and the modulo-103 check character.
#include "cbarcode.h"
#include "decode.h"

#include <array>

namespace {

// Element widths of the symbols 0..105 and of the stop's first six elements.
constexpr const char *kPatterns[107] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213", "221312",
    "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132", "221231", "213212",
    "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211", "212123", "212321", "232121",
    "111323", "131123", "131321", "112313", "132113", "132311", "211313", "231113", "231311", "112133", "112331",
    "132131", "113123", "113321", "133121", "313121", "211331", "231131", "213113", "213311", "213131", "311123",
    "311321", "331121", "312113", "312311", "332111", "314111", "221411", "431111", "111224", "111422", "121124",
    "121421", "141122", "141221", "112214", "112412", "122114", "122411", "142112", "142211", "241211", "221114",
    "413111", "241112", "134111", "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112",
    "421211", "212141", "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311",
    "113141", "114131", "311141", "411131", "211412", "211214", "211232", "233111",
};

// Values 103 to 106 are symbols of the code; 107 is only a marker for the stop as it appears when
// the strip is read from its far end.
constexpr int kStartA = 103, kStartB = 104, kStartC = 105, kStop = 106, kStopBackwards = 107;
constexpr int kInvalid = 255;

// Packs four edge-to-similar-edge measures, each the sum of two neighbouring elements, in base 4.
// Such sums do not change when all bars spread by the same amount. The smallest case, four sums of
// 2, gives 2 + 8 + 32 + 128 = 170, hence the offset. "212222" has the sums 3, 3, 4, 4 and so index
// 3 + 12 + 64 + 256 - 170 = 165. code128_symbol must use the same formula.
int pattern_index(const char *widths)
{
    int w[6];
    for (int k = 0; k < 6; ++k)
        w[k] = widths[k] - '0';
    const int e1 = w[0] + w[1], e2 = w[1] + w[2], e3 = w[2] + w[3], e4 = w[3] + w[4];
    return static_cast<int>(static_cast<uint32_t>(e1 + 4 * e2 + 16 * e3 + 64 * e4 - 170) % 241u);
}

// Symbol value + 1 by the index of its four measures; 0 invalid.
const std::array<uint8_t, 241> &symbol_table()
{
    static const std::array<uint8_t, 241> table = [] {
        std::array<uint8_t, 241> t{};
        for (int v = 0; v <= kStop; ++v)
            t[size_t(pattern_index(kPatterns[v]))] = static_cast<uint8_t>(v + 1);
        // The stop's seven elements 2331112 reversed begin 211133, with the sums 3, 2, 2, 4: 3 + 8
        // + 32 + 256 - 170 = 129.
        t[129] = kStopBackwards + 1;
        return t;
    }();
    return table;
}

enum class Set { A, B, C };

// State of one pass from a start symbol onwards. The check character is not known as such until
// the stop appears, so apply() treats it as data and remembers its value, weighted term and
// character count for decode_code128 to take back out.
struct Reading {
    bool open = false;
    Set set = Set::B;
    bool shift = false;
    bool fnc4_next = false; // a single FNC4 applies to the next character
    bool fnc4_latched = false;
    bool last_fnc4 = false;
    int64_t sum = 0; // start value + weighted symbols so far
    int weight = 0;
    int last_value = 0;
    int64_t last_term = 0;
    int last_chars = 0;
    int length = 0;

    void start(int value)
    {
        *this = {};
        open = true;
        set = value == kStartA ? Set::A : value == kStartB ? Set::B : Set::C;
        sum = value;
        weight = 1;
    }

    // False when the text would not fit.
    bool put(char *text, int ch)
    {
        // Keeps length at BARCODE_TEXT_MAX - 1 or less, so one place in the buffer stays free.
        if (length + 1 >= BARCODE_TEXT_MAX)
            return false;
        text[length++] = static_cast<char>(ch);
        ++last_chars;
        return true;
    }

    // One symbol of the reading; false when the text is full.
    bool apply(int value, char *text)
    {
        last_chars = 0;
        last_value = value;
        // Weights count 1, 2, 3 from the first symbol after the start, and code-set changes,
        // shifts and function symbols are weighted too.
        last_term = int64_t(weight) * value;
        sum += last_term;
        ++weight;
        const bool was_fnc4 = last_fnc4;
        last_fnc4 = false;
        // In set C a value below 100 is two digits, so 7 gives "07"; 100 and 101 leave the set and
        // 102 adds no text.
        if (set == Set::C) {
            shift = false;
            if (value < 100) {
                if (!put(text, '0' + value / 10) || !put(text, '0' + value % 10))
                    return false;
            } else if (value == 100) {
                set = Set::B;
            } else if (value == 101) {
                set = Set::A;
            }
            return true;
        }
        // A shift swaps A and B for one symbol only; set itself stays as it was.
        const Set current = shift ? (set == Set::A ? Set::B : Set::A) : set;
        shift = false;
        if (value < 96) {
            // Set A maps 64..95 to the control characters 0..31, so 65 becomes 1, while set B maps
            // the same values to 96..127.
            int ch = current == Set::A ? (value < 64 ? 32 + value : value - 64) : 32 + value;
            // With the latch on, a single FNC4 takes the next character back out of the upper
            // half, so +128 applies only when exactly one of the two flags is set.
            if (fnc4_latched != fnc4_next)
                ch += 128;
            fnc4_next = false;
            return put(text, ch);
        }
        switch (value) {
        case 98:
            shift = true;
            break;
        case 99:
            set = Set::C;
            break;
        case 100:
        case 101:
            // 100 means FNC4 in set B but "change to B" in set A; 101 is the reverse.
            if ((value == 100) == (set == Set::B)) {
                // FNC4: once for the next character; two in a row switch
                // the +128 on (or off) for the characters that follow.
                if (was_fnc4 && fnc4_next) {
                    fnc4_latched = !fnc4_latched;
                    fnc4_next = false;
                } else {
                    fnc4_next = true;
                }
                last_fnc4 = true;
            } else {
                set = value == 100 ? Set::B : Set::A;
            }
            break;
        default: // FNC3, FNC2, FNC1
            break;
        }
        return true;
    }
};

} // namespace

// Rounds each pair measure to modules, taking the six elements as 11 modules wide. With t = 110 a
// measure of 28 gives (28 + 5) * 11 / 110 = 3. Edges p[0] to p[6] must exist.
int code128_symbol(const int *p)
{
    uint32_t t = static_cast<uint32_t>(p[6]) - static_cast<uint32_t>(p[0]);
    if (t == 0)
        t = 1;
    auto norm = [&](int a, int b) {
        const uint32_t measure = static_cast<uint32_t>(p[b]) - static_cast<uint32_t>(p[a]);
        return (measure + (t / 11) / 2) * 11 / t;
    };
    const uint32_t index = norm(0, 2) + 4 * norm(1, 3) + 16 * norm(2, 4) + 64 * norm(3, 5) - 170;
    const int entry = symbol_table()[index % 241];
    return entry == 0 ? kInvalid : entry - 1;
}

int decode_code128(const barcode_edge_sequence *sequence, int *length, char *text)
{
    EdgeCopy e;
    if (!e.take(sequence))
        return 0;
    auto at = [&](int i) -> int64_t { return e.pos[i]; };
    // Modules of the space from edge a to a+1 against the symbol at s.
    auto space_modules = [&](int a, int s) -> int64_t {
        const int64_t t = at(s + 6) - at(s);
        return t > 0 ? modules(at(a + 1) - at(a), 11, t) : -1;
    };
    Reading r;
    bool mirrored = false;
    bool stopped = false;
    int i = e.first_rising();
    // The stop has a seventh element, so edge i + 7 must be present even though the other symbols
    // end at i + 6.
    while (!stopped && i + 7 < e.n && r.length < BARCODE_TEXT_MAX) {
        const int value = code128_symbol(&e.pos[i]);
        // The strip lies the other way round. The edges are mirrored and the reading starts
        // afresh, at most once; a second backwards stop ends the decode, which rules out an
        // endless loop.
        if (value == kStopBackwards) {
            if (mirrored)
                return 0;
            e.mirror();
            mirrored = true;
            r = {};
            i = e.first_rising();
            continue;
        }
        if (value >= kStartA && value <= kStartC) {
            // A start counts only at the first edge or after a space of at least 6 modules.
            // Otherwise the pattern is taken as a chance match and the search moves on by one bar
            // and one space, which keeps i on the same kind of edge.
            if (i == 0 || space_modules(i - 1, i) >= 6) {
                r.start(value);
                i += 6;
            } else {
                r = {};
                i += 2;
            }
            continue;
        }
        if (!r.open) {
            i += 2;
            continue;
        }
        if (value == kStop) {
            if (i + 7 == e.n - 1 || space_modules(i + 7, i) >= 6) {
                stopped = true;
            } else {
                r = {};
                i += 2;
            }
            continue;
        }
        if (value == kInvalid) {
            r = {};
            i += 2;
            continue;
        }
        if (!r.apply(value, text))
            return 0;
        i += 6;
    }
    // At least the check character between start and stop.
    if (!stopped || r.weight < 2)
        return 0;
    // Start B (104) and "A" (33, weight 1) sum to 137, and 137 % 103 = 34. The check symbol 34
    // added 2 * 34 = 68, which is subtracted again before the test.
    if ((r.sum - r.last_term) % 103 != r.last_value)
        return 0;
    // The check symbol also wrote text, two digits in set C or one character in A and B, and this
    // drops it.
    const int len = r.length - r.last_chars;
    if (len <= 0)
        return 0;
    *length = len;
    return 1;
}
