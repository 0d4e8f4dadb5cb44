#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <stdexcept>

#include "common/Random.h"

namespace vesk::common {
namespace {

TEST(RandomGenerator, TheEngineIsPcg32) {
    // The first outputs of PCG32's reference demonstration, seeded with state 42, sequence 54.
    Pcg32 engine(42, 54);
    std::vector<std::uint32_t> draws;
    for (int i = 0; i < 6; ++i)
        draws.push_back(engine.next());
    EXPECT_EQ(draws, (std::vector<std::uint32_t>{0xa15c02b7, 0x7b47f409, 0xba1d3330, 0x83d2f293,
                                                 0xbfa4784b, 0xcbed606e}));
}

TEST(RandomGenerator, OneSeedGivesTheseNumbersEverywhere) {
    // Our own seeding and reduction to a range: pinned, so that no library or compiler can
    // change a deal.
    RandomGenerator random(1);
    std::vector<int> draws;
    for (int i = 0; i < 8; ++i)
        draws.push_back(random.uniform(1, 52));
    EXPECT_EQ(draws, (std::vector<int>{42, 52, 18, 26, 52, 24, 29, 30}));
    // For a range of 3 * 2^30 numbers a quarter of the raw draws would make some numbers
    // likelier; the 9th raw draw here is one of them and is refused, so the 9th number comes
    // from the 10th draw.
    RandomGenerator wide(1);
    draws.clear();
    for (int i = 0; i < 9; ++i)
        draws.push_back(wide.uniform(INT_MIN, 1073741823));
    EXPECT_EQ(draws, (std::vector<int>{396977346, 1025348259, -1072234450, -579005958, 1057514925,
                                       -713802951, -411694706, -310197243, 320890726}));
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
}  // namespace vesk::common
