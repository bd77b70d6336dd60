// The symbology decoders on edge sequences made from the modules zint writes,
// read forwards and backwards, at several module widths and with jittered
// edges.
#include "barcode_support.h"
#include "decode.h"

using namespace bctest;

namespace {

struct Case {
    const char *name;
    int symbology; // zint's
    std::string data;
    int option2;
    int mask;
    std::string text; // expected
    int code;         // expected symbology code
};

const std::vector<Case> &cases()
{
    static const std::vector<Case> c = {
        {"EAN-13", BARCODE_EANX, "400638133393", 0, -1, "4006381333931", SYMBOLOGY_EAN13},
        {"UPC-A as EAN-13", BARCODE_UPCA, "03600029145", 0, -1, "0036000291452", SYMBOLOGY_EAN13},
        {"EAN-8", BARCODE_EANX, "9638507", 0, -1, "96385074", SYMBOLOGY_EAN8},
        {"UPC-E", BARCODE_UPCE, "0123456", 0, -1, "0012345000065", SYMBOLOGY_UPCE},
        {"UPC-E ending in 3", BARCODE_UPCE, "0654323", 0, -1, "0065400000326", SYMBOLOGY_UPCE},
        {"EAN-13 + 2", BARCODE_EANX, "400638133393+12", 0, -1, "400638133393112", SYMBOLOGY_EAN13_ADDON2},
        {"EAN-13 + 5", BARCODE_EANX, "400638133393+52495", 0, -1, "400638133393152495", SYMBOLOGY_EAN13_ADDON5},
        {"UPC-E + 2", BARCODE_UPCE, "0123456+07", 0, -1, "001234500006507", SYMBOLOGY_UPCE_ADDON2},
        {"UPC-E + 5", BARCODE_UPCE, "0123456+12345", 0, -1, "001234500006512345", SYMBOLOGY_UPCE_ADDON5},
        {"Code 128 set B", BARCODE_CODE128, "Hello, World!", 0, -1, "Hello, World!", SYMBOLOGY_CODE128},
        {"Code 128 set C", BARCODE_CODE128, "1234567890", 0, -1, "1234567890", SYMBOLOGY_CODE128},
        {"Code 128 set change", BARCODE_CODE128, "AB1234567890", 0, -1, "AB1234567890", SYMBOLOGY_CODE128},
        {"Code 128 set A", BARCODE_CODE128, "\tTAB\x01Z", 0, -1, "\tTAB\x01Z", SYMBOLOGY_CODE128},
        {"Code 128 shift", BARCODE_CODE128,
         "\x01"
         "a\x02",
         0, -1,
         "\x01"
         "a\x02",
         SYMBOLOGY_CODE128},
        {"Code 128 FNC4", BARCODE_CODE128,
         "Gr\xfc\xdf"
         "e",
         0, -1,
         "Gr\xfc\xdf"
         "e",
         SYMBOLOGY_CODE128},
        {"Code 128 FNC4 latched", BARCODE_CODE128, "\xc0\xc1\xc2\xc3\xc4\xc5\xc6\xc7", 0, -1,
         "\xc0\xc1\xc2\xc3\xc4\xc5\xc6\xc7", SYMBOLOGY_CODE128},
        {"Code 39 with check", BARCODE_CODE39, "CODE39-TEST $/+%", 1, -1, "CODE39-TEST $/+%", SYMBOLOGY_CODE39},
        {"Code 39 without check", BARCODE_CODE39, "0123456789.XYZ", 0, BARCODE_MASK_CODE39, "0123456789.XYZ",
         SYMBOLOGY_CODE39},
        {"Code 39 check kept without the bit", BARCODE_CODE39, "ABC", 1, BARCODE_MASK_CODE39, "ABCX", SYMBOLOGY_CODE39},
        {"ITF", BARCODE_C25INTER, "12345670", 0, -1, "12345670", SYMBOLOGY_ITF},
        {"ITF with a wrong check digit", BARCODE_C25INTER, "1234567891", 0, -1, "1234567891", SYMBOLOGY_ITF},
    };
    return c;
}

TEST(BarcodeDecode, EverySymbologyForwardsAndBackwardsAtSeveralWidths)
{
    uint32_t seed = 1;
    for (const Case &c : cases()) {
        const Modules symbol = zintModules(c.symbology, c.data, c.option2);
        // A stray bar beyond each quiet zone, so that the decoders do not
        // start at the first edge and have to check the quiet zones.
        const Modules strip = Modules{true, true} + quiet(12) + symbol + quiet(12) + Modules{true};
        for (bool backwards : {false, true}) {
            for (double px : {3.0, 4.0, 7.0}) {
                SCOPED_TRACE(std::string(c.name) + (backwards ? " backwards" : "") + " at " + std::to_string(px));
                const Sequence s = edgesOf(backwards ? reversed(strip) : strip, px, 0.3, ++seed);
                const Decoded d = decode({s}, c.mask);
                EXPECT_EQ(d.result, 0);
                EXPECT_EQ(d.text, c.text);
                EXPECT_EQ(d.length, int(c.text.size()));
                EXPECT_EQ(d.symbology, c.code);
            }
        }
        // The symbol alone: its first and last edges are the sequence's.
        const Decoded d = decode({edgesOf(symbol, 5.0)}, c.mask);
        EXPECT_EQ(d.text, c.text) << c.name << " without quiet zones";
    }
}

// Reading a sequence backwards turns every edge round (a bar's start becomes
// its end), and the mirrored first edge is the old last one: of the old
// first edge's kind when the count is odd, of the other kind when it is
// even. So the kind of the first edge flips for an odd count and stays for
// an even one; flipped for an even count, every decoder would start one edge
// off and read nothing backwards. A sequence cut inside a bar (it starts
// with a falling edge) or inside a space gives the odd counts.
TEST(BarcodeDecode, MirroredCopyIsTheSequenceOfTheStripReadBackwards)
{
    const Modules strip = quiet(3) + zintModules(BARCODE_CODE39, "MIRROR") + quiet(3);
    const Sequence whole = edgesOf(strip, 4.0);
    const Sequence back = edgesOf(reversed(strip), 4.0);
    auto cut = [](const Sequence &s, size_t from, size_t to) {
        Sequence c{from % 2 == 0 ? s.kind : 1 - s.kind,
                   std::vector<int>(s.positions.begin() + long(from), s.positions.begin() + long(to))};
        for (int &p : c.positions)
            p -= s.positions[from];
        return c;
    };
    const size_t n = whole.positions.size();
    ASSERT_EQ(n % 2, 0u);
    struct Case {
        const char *name;
        Sequence forwards, backwards; // the same edges read either way
    };
    const Case cases[] = {
        {"bar to bar, even", whole, back},
        {"from inside a bar, odd", cut(whole, 1, n), cut(back, 0, n - 1)},
        {"up to inside a bar, odd", cut(whole, 0, n - 1), cut(back, 1, n)},
        {"inside a bar to inside a bar, even", cut(whole, 1, n - 1), cut(back, 1, n - 1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        barcode_edge_sequence item{int(c.forwards.positions.size()), c.forwards.kind,
                                   const_cast<int *>(c.forwards.positions.data())};
        EdgeCopy copy;
        ASSERT_TRUE(copy.take(&item));
        copy.mirror();
        EXPECT_EQ(std::vector<int>(copy.pos, copy.pos + copy.n), c.backwards.positions);
        EXPECT_EQ(copy.kind, c.backwards.kind);
        EXPECT_EQ(copy.kind != c.forwards.kind, c.forwards.positions.size() % 2 == 1);
    }
}

// Splits an EAN or UPC-E symbol with add-on at the gap between the two.
std::pair<Modules, Modules> mainAndAddon(const Modules &m, size_t mainModules)
{
    return {Modules(m.begin(), m.begin() + long(mainModules)), Modules(m.begin() + long(mainModules) + 7, m.end())};
}

TEST(BarcodeDecode, AnAddOnInTheNextOrThePreviousSequenceIsJoined)
{
    const auto [ean, ean5] = mainAndAddon(zintModules(BARCODE_EANX, "400638133393+52495"), 95);
    const auto [upce, upce2] = mainAndAddon(zintModules(BARCODE_UPCE, "0123456+07"), 51);
    const Sequence main13 = edgesOf(quiet(9) + ean + quiet(9), 4.0, 0.2, 7);
    const Sequence addon5 = edgesOf(quiet(9) + ean5 + quiet(9), 4.0, 0.2, 8);
    const Sequence mainE = edgesOf(quiet(9) + upce + quiet(9), 4.0, 0.2, 9);
    const Sequence addon2 = edgesOf(quiet(9) + upce2 + quiet(9), 4.0, 0.2, 10);
    const Sequence noise = edgesOf(Modules{true, false, true, true, false, false, true}, 4.0);

    Decoded d = decode({main13, addon5});
    EXPECT_EQ(d.text, "4006381333931"
                      "52495");
    EXPECT_EQ(d.symbology, SYMBOLOGY_EAN13_ADDON5);
    d = decode({noise, addon5, main13});
    EXPECT_EQ(d.text, "4006381333931"
                      "52495");
    EXPECT_EQ(d.symbology, SYMBOLOGY_EAN13_ADDON5);
    // Read backwards, the add-on alone still decodes.
    d = decode({main13, Sequence{edgesOf(reversed(quiet(9) + ean5 + quiet(9)), 4.0)}});
    EXPECT_EQ(d.text, "4006381333931"
                      "52495");
    // Without the add-on bits the main symbol stands alone.
    d = decode({main13, addon5}, BARCODE_MASK_EAN13);
    EXPECT_EQ(d.text, "4006381333931");
    EXPECT_EQ(d.symbology, SYMBOLOGY_EAN13);
    d = decode({mainE, addon2});
    EXPECT_EQ(d.text, "0012345000065"
                      "07");
    EXPECT_EQ(d.symbology, SYMBOLOGY_UPCE_ADDON2);
    d = decode({addon2, mainE});
    EXPECT_EQ(d.symbology, SYMBOLOGY_UPCE_ADDON2);
    // An add-on two sequences away is not joined.
    d = decode({main13, noise, addon5});
    EXPECT_EQ(d.text, "4006381333931");
    // A combined mode needs the add-on in its own sequence: the first
    // sequence that decodes at all wins.
    d = decode({addon5, noise});
    EXPECT_NE(d.result, 0);
}

TEST(BarcodeDecode, RejectedSymbolsGiveNoText)
{
    struct Bad {
        const char *name;
        Modules modules;
        int mask;
    };
    Modules ean = zintModules(BARCODE_EANX, "400638133393");
    Modules wrongCheck = ean;
    // The check digit (1, the last of the right half) becomes a 7.
    const Modules seven = {true, false, false, false, true, false, false};
    std::copy(seven.begin(), seven.end(), wrongCheck.begin() + 85);
    const std::vector<Bad> bad = {
        {"UPC-E of number system 1", zintModules(BARCODE_UPCE, "1234567"), -1},
        {"EAN-13 with a wrong check digit", wrongCheck, -1},
        {"Code 39 with a wrong check character", zintModules(BARCODE_CODE39, "ABCZ"), -1},
        {"EAN-13 read as EAN-8 only", ean, BARCODE_MASK_EAN8 | BARCODE_MASK_CODE39},
    };
    for (const Bad &b : bad) {
        for (bool backwards : {false, true}) {
            const Modules strip = quiet(10) + b.modules + quiet(10);
            const Decoded d = decode({edgesOf(backwards ? reversed(strip) : strip, 4.0)}, b.mask);
            EXPECT_EQ(d.length, 0) << b.name;
            EXPECT_EQ(d.text, "") << b.name;
            EXPECT_EQ(d.symbology, 0) << b.name;
        }
    }
    // Without the check bit the Code 39 reads with its last character.
    EXPECT_EQ(decode({edgesOf(zintModules(BARCODE_CODE39, "ABCZ"), 4.0)}, BARCODE_MASK_CODE39).text, "ABCZ");
}

TEST(BarcodeDecode, TooFewEdgesForASymbologyAreSkipped)
{
    Sequence s = edgesOf(zintModules(BARCODE_EANX, "400638133393"), 4.0);
    ASSERT_EQ(s.positions.size(), 60u);
    s.positions.resize(59);
    EXPECT_EQ(decode({s}).length, 0);
    Sequence e8 = edgesOf(zintModules(BARCODE_EANX, "9638507"), 4.0);
    ASSERT_EQ(e8.positions.size(), 44u);
    e8.positions.resize(43);
    EXPECT_EQ(decode({e8}).length, 0);
    // Nothing at all to read.
    EXPECT_EQ(decode({Sequence{1, {0}}, Sequence{0, {}}}).length, 0);
}

TEST(BarcodeDecode, ResultTellsALikelyBarcodeFromNothing)
{
    // Nothing: no sequences, or short ones.
    EXPECT_EQ(decode({}).result, 3);
    EXPECT_EQ(decode({Sequence{1, {0, 4096, 8192}}}).result, 3);
    // A long sequence that reads as no symbology is a likely barcode (at most
    // two sequences averaging 12 or more edges and two).
    Sequence noise = edgesOf(zintModules(BARCODE_CODE128, "noise"), 4.0);
    noise.positions.resize(noise.positions.size() - 6);
    EXPECT_EQ(decode({noise}).result, 4);
    EXPECT_EQ(decode({noise, noise}).result, 4);
    EXPECT_EQ(decode({noise, noise, noise}).result, 3);
    EXPECT_EQ(decode({Sequence{1, std::vector<int>(9, 0)}}).result, 3);
}

TEST(BarcodeDecode, DegenerateEdgesGiveNoTextAndNoFault)
{
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> any(-(1 << 30), 1 << 30);
    std::uniform_int_distribution<int> small(-3, 3);
    for (int round = 0; round < 300; ++round) {
        Sequence s{round % 2, {}};
        const int n = 20 + round % 200;
        int p = 0;
        for (int i = 0; i < n; ++i) {
            // Repeated, falling and wildly large positions.
            p = round % 3 == 0 ? any(rng) : p + small(rng) * 4096 * (round % 5);
            s.positions.push_back(p);
        }
        const Decoded d = decode({s, s});
        EXPECT_TRUE(d.result == 3 || d.result == 4 || d.result == 0);
    }
}

TEST(BarcodeDecode, EachCode128SymbolValueDecodes)
{
    // Every printable character of set B and every digit pair of set C:
    // together they use all data values of the table.
    std::vector<std::string> symbols(4);
    for (int ch = 32; ch < 127; ++ch)
        symbols[ch < 80 ? 0 : 1] += char(ch);
    for (int v = 0; v < 100; ++v)
        symbols[v < 50 ? 2 : 3] += std::to_string(v / 10) + std::to_string(v % 10);
    for (const std::string &data : symbols) {
        const Decoded d = decode({edgesOf(quiet(10) + zintModules(BARCODE_CODE128, data) + quiet(10), 3.0, 0.25)});
        EXPECT_EQ(d.text, data);
    }
}

TEST(BarcodeDecode, DecoderTextsGoToTheDebugSink)
{
    DebugCapture capture;
    decode({edgesOf(zintModules(BARCODE_EANX, "400638133393+12"), 4.0)});
    const std::vector<std::string> lines = capture.take();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Decoding...\n");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Found EANUPC 15\n"), lines.end());
    EXPECT_EQ(lines.back(), "hit=0, edges->nbr=1\n");
}

} // namespace
