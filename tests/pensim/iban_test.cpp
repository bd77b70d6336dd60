// IBANs made from a seed: valid, shaped by their country's format, printed
// in groups of four.
#include "iban.h"

#include "pensim/pensim.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace {

// Judges the IBANs that pensim makes by the separate functions of iban.h, so the generator is not
// its own measure. Each country returned by ibanCountries is tried with three seeds, without and
// with letters, and the later tests cover repeatability, refused country codes and grouped
// printing.
TEST(MakeIban, GivesAValidIbanOfEveryCountryInItsFormat)
{
    const std::vector<std::string> countries = pensim::ibanCountries();
    ASSERT_GE(countries.size(), 88u);
    for (const std::string &country : countries) {
        const QByteArray kinds = ibanFormat(QString::fromStdString(country));
        for (uint32_t seed : {1u, 2u, 3u}) {
            for (int letters : {0, 2}) {
                const std::string iban = pensim::makeIban(country, seed, letters);
                SCOPED_TRACE(iban);
                ASSERT_EQ(int(iban.size()), ibanLength(QString::fromStdString(country)));
                EXPECT_EQ(iban.substr(0, 2), country);
                EXPECT_TRUE(isValidIban(QString::fromStdString(iban)));
                int inEither = 0;
                for (std::size_t i = 2; i < iban.size(); ++i) {
                    // The format string covers the whole IBAN, country code included, so the same
                    // index serves both. The loop starts at 2 because the code itself is compared
                    // above.
                    const char c = iban[i], kind = kinds[int(i)];
                    const bool digit = c >= '0' && c <= '9', letter = c >= 'A' && c <= 'Z';
                    EXPECT_TRUE(kind == 'n' ? digit : kind == 'a' ? letter : digit || letter) << i;
                    inEither += kind == 'c' && letter;
                }
                // The letters asked for go only into 'c' places and are capped by their number: a
                // format without a 'c' gets 0 letters even when 2 are asked for.
                EXPECT_EQ(inEither, std::min<int>(letters, int(kinds.count('c'))));
            }
        }
    }
}

TEST(MakeIban, SeedsGiveDifferentAccountsAndTheSameSeedTheSame)
{
    std::set<std::string> seen;
    for (uint32_t seed = 1; seed <= 50; ++seed)
        seen.insert(pensim::makeIban("CH", seed));
    // Up to four of the 50 seeds may repeat an account.
    EXPECT_GT(seen.size(), 45u);
    EXPECT_EQ(pensim::makeIban("LI", 7), pensim::makeIban("LI", 7));
    EXPECT_THROW(pensim::makeIban("XX", 1), std::invalid_argument);
    EXPECT_THROW(pensim::makeIban("ch", 1), std::invalid_argument);
}

TEST(GroupedIban, PrintsGroupsOfFour)
{
    EXPECT_EQ(pensim::groupedIban("CH9300762011623852957"), "CH93 0076 2011 6238 5295 7");
    EXPECT_EQ(pensim::groupedIban("NO9386011117947"), "NO93 8601 1117 947");
    EXPECT_EQ(pensim::groupedIban("BE68539007547034"), "BE68 5390 0754 7034");
    EXPECT_EQ(pensim::groupedIban(""), "");
}

} // namespace
