// The prize and the house's share of every stake.
#include <gtest/gtest.h>

#include "account/GameMoney.h"

namespace vesk::account {
namespace {

TEST(GameMoney, ThePrizeIsNineFifthsOfTheStakeAndTheHouseKeepsTheRest) {
    struct Case {
        std::int64_t stake, prize, houseShare;
    };
    for (const Case& c :
         {Case{0, 0, 0}, Case{5, 9, 1}, Case{15, 27, 3}, Case{45, 81, 9}, Case{100, 180, 20}}) {
        EXPECT_EQ(prizeOf(c.stake), c.prize) << c.stake;
        EXPECT_EQ(houseShareOf(c.stake), c.houseShare) << c.stake;
    }
}

}  // namespace
}  // namespace vesk::account
