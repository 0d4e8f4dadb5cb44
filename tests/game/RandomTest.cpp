#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <stdexcept>

#include "game/Random.h"

namespace vesk::game {
namespace {

TEST(RandomGenerator, TheEngineIsTheStandardMersenneTwister) {
    // The language fixes this output: the 10000th draw after the default seed.
    RandomGenerator random(5489);
    std::uint32_t draw = 0;
    for (int i = 0; i < 10000; ++i)
        draw = random.next();
    EXPECT_EQ(draw, 4123659995u);
}

TEST(RandomGenerator, OneSeedGivesTheseNumbersEverywhere) {
    // Our own reduction to a range: pinned so that no library or compiler can change a deal.
    RandomGenerator random(1);
    std::vector<int> draws;
    for (int i = 0; i < 8; ++i)
        draws.push_back(random.uniform(1, 52));
    EXPECT_EQ(draws, (std::vector<int>{46, 36, 17, 41, 20, 2, 8, 42}));
    // A range of 3 * 2^30 numbers refuses the top quarter of the raw draws (the 2nd, 4th and
    // 8th here) instead of folding them onto the low numbers.
    RandomGenerator wide(1);
    draws.clear();
    for (int i = 0; i < 6; ++i)
        draws.push_back(wide.uniform(INT_MIN, 1073741823));
    EXPECT_EQ(draws, (std::vector<int>{-356387803, 946286476, -2146992385, -1597193335, -848975157,
                                       -1517171889}));
}

TEST(RandomGenerator, StaysInTheClosedRangeAndReachesBothEnds) {
    RandomGenerator random(42);
    std::set<int> seen;
    for (int i = 0; i < 2000; ++i) {
        int x = random.uniform(-3, 3);
        ASSERT_GE(x, -3);
        ASSERT_LE(x, 3);
        seen.insert(x);
    }
    EXPECT_EQ(seen.size(), 7u);
    EXPECT_EQ(random.uniform(5, 5), 5);
    // The widest range takes a draw as it is, with no loop.
    int wide = random.uniform(INT_MIN, INT_MAX);
    (void)wide;
    EXPECT_THROW(random.uniform(2, 1), std::invalid_argument);
}

TEST(RandomGenerator, EqualSeedsGiveEqualSequences) {
    RandomGenerator a(99), b(99), c(100);
    bool differs = false;
    for (int i = 0; i < 100; ++i) {
        int x = a.uniform(1, 1000);
        EXPECT_EQ(x, b.uniform(1, 1000));
        differs = differs || x != c.uniform(1, 1000);
    }
    EXPECT_TRUE(differs);
}

TEST(RandomGenerator, SeedsFromTheClockInWholeSeconds) {
    RandomGenerator random;
    std::uint32_t before = wallClockSeconds();
    std::uint32_t seed = random.seedFromClock();
    std::uint32_t after = wallClockSeconds();
    EXPECT_GE(seed, before);
    EXPECT_LE(seed, after);
    RandomGenerator same(seed);
    EXPECT_EQ(random.next(), same.next());
}

}  // namespace
}  // namespace vesk::game
