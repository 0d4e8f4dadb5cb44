// A private table's code: six characters that cannot be taken for one another, drawn from the
// system's randomness, typed in either case.
#include <gtest/gtest.h>

#include <set>

#include "app/TableCode.h"

namespace vesk::testing {
namespace {

TEST(TableCode, DrawsSixCharactersOfTheAlphabetAndChecksThem) {
    std::set<std::string> drawn;
    for (int i = 0; i < 200; ++i) {
        std::string code = app::drawTableCode();
        EXPECT_TRUE(app::isTableCode(code)) << code;
        drawn.insert(code);
    }
    EXPECT_GT(drawn.size(), 195u);  // 25^6 codes: a repeat in 200 draws is all but impossible
    for (const char* bad : {"", "ACDEF", "ACDEFGH", "ACDEF0", "ACDEFO", "ACDEF1", "ACDEFI",
                            "ACDEFL", "ACDEFS", "ACDEF5", "ACDEFB", "ACDEF8", "ACDEFZ", "acdefg"})
        EXPECT_FALSE(app::isTableCode(bad)) << bad;
}

TEST(TableCode, ATypedCharacterCountsInEitherCaseAndLookAlikesAreRefused) {
    EXPECT_EQ(app::tableCodeChar("a"), 'A');
    EXPECT_EQ(app::tableCodeChar("Y"), 'Y');
    EXPECT_EQ(app::tableCodeChar("7"), '7');
    for (const char* bad :
         {"o", "O", "0", "i", "l", "1", "s", "5", "b", "8", "z", "2", " ", "AB", "\xc3\xa4"})
        EXPECT_EQ(app::tableCodeChar(bad), 0) << bad;
}

}  // namespace
}  // namespace vesk::testing
