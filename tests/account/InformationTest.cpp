// The hidden amount of a transaction document: layout, check digits, decoding and what counts
// for nothing.
#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "account/Information.h"

namespace vesk::account {
namespace {

using nlohmann::json;

// Filler digits whose check digits come out as `checks`: each group's first body digit alone
// sets its check (7 * 3 = 21, so the digit 3c gives the check c); the other body digits are 0.
std::array<int, 56> fillerWithChecks(const std::array<int, 8>& checks, int leadFiller = 0) {
    // Eight groups of seven digits each: a lead, then six body digits. The check digit that
    // follows each group is worked out later, which makes the 64 entries of a finished list.
    std::array<int, 56> filler{};
    for (int g = 0; g < 8; ++g) {
        filler[static_cast<std::size_t>(7 * g)] = leadFiller;
        // For the check 4 this gives 12 % 10 = 2, and 7 * 2 = 14 ends in 4 again.
        filler[static_cast<std::size_t>(7 * g + 1)] =
            (3 * checks[static_cast<std::size_t>(g)]) % 10;
    }
    return filler;
}

int checkAt(const std::vector<int>& list, int group) {
    // Groups and positions count from 1. The check of group g is at position 8g, so group 1 has it
    // at index 7 and group 8 at index 63.
    return list[static_cast<std::size_t>(8 * group - 1)];
}
// Returns a reference, so that tests can overwrite a single position of a finished list.
int& position(std::vector<int>& list, int p) {
    return list[static_cast<std::size_t>(p - 1)];
}

TEST(Information, WorkedExampleNineWithChecksSummingToThirty) {
    const std::array<int, 8> checks = {3, 4, 5, 2, 6, 1, 5, 4};
    ASSERT_EQ(std::accumulate(checks.begin(), checks.end(), 0), 30);
    auto list = layInformation(9, fillerWithChecks(checks, 7));
    ASSERT_TRUE(list);
    for (int g = 1; g <= 8; ++g)
        EXPECT_EQ(checkAt(*list, g), checks[g - 1]) << g;
    // S = 39, L = 2.
    EXPECT_EQ(position(*list, 1), 3 + 2);
    // S = 9 + 30 = 39 is stored lowest digit first in the leads of the groups from the second on:
    // 9 at position 9, 3 at position 17.
    EXPECT_EQ(position(*list, 9), 9);
    EXPECT_EQ(position(*list, 17), 3);
    // Leads of groups 4 to 7 keep their filler.
    for (int p : {25, 33, 41, 49})
        EXPECT_EQ(position(*list, p), 7) << p;
    // The sign mark is relative to the last check digit, here 4, so the same digit can mean credit
    // in one list and debit in another.
    EXPECT_EQ(position(*list, 57), (4 + kCreditOffset) % 10);
    EXPECT_TRUE(verifyInformation(*list));
    EXPECT_EQ(decodeInformation(*list), 9);
}

TEST(Information, FirstPositionReadsTheSameWithOrWithoutItsTens) {
    // C1 = 9: position 1 holds 9 + L, at least 10.
    const std::array<int, 8> checks = {9, 0, 0, 0, 0, 0, 0, 0};
    // The checks add up to 9, so the masked sums are 10, 14, 99, 1000 and 99999, with 2, 2, 2, 4
    // and 5 digits. They include both sides of a change in length.
    for (std::int64_t amount : {1, -5, 90, 991, -99990}) {
        auto list = layInformation(amount, fillerWithChecks(checks));
        ASSERT_TRUE(list);
        EXPECT_GE(position(*list, 1), 10);
        EXPECT_EQ(decodeInformation(*list), amount);
        auto reduced = *list;
        // For the amount 1 the position goes from 11 to 1. Reading it gives 1 - 9 = -8, and adding
        // 10 restores the digit count 2.
        position(reduced, 1) -= 10;
        EXPECT_TRUE(verifyInformation(reduced));
        EXPECT_EQ(decodeInformation(reduced), amount) << amount;
    }
}

TEST(Information, ZeroIsWrittenAsADebitAndEveryOtherMarkReadsAsOne) {
    auto zero = layInformation(0, fillerWithChecks({1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_TRUE(zero);
    EXPECT_EQ(position(*zero, 57), (8 + kDebitOffset) % 10);
    EXPECT_EQ(decodeInformation(*zero), 0);

    auto credit = layInformation(25, fillerWithChecks({1, 2, 3, 4, 5, 6, 7, 8}));
    ASSERT_TRUE(credit);
    for (int mark = 0; mark <= 9; ++mark) {
        auto list = *credit;
        position(list, 57) = mark;
        // Position 57 is a lead digit: the checks still hold whatever it says.
        EXPECT_TRUE(verifyInformation(list));
        // Exactly one of the ten digits reads as credit. The other nine turn the 25 into -25,
        // including those that are not the debit mark.
        EXPECT_EQ(decodeInformation(list), mark == (8 + kCreditOffset) % 10 ? 25 : -25) << mark;
    }
}

TEST(Information, AnyChangedBodyOrCheckDigitFailsTheCheck) {
    // Seed and second are both fixed, so the list under test is the same on each run.
    common::RandomGenerator random(42);
    auto list = encodeInformation(123, random, 1700000000u);
    ASSERT_TRUE(list);
    ASSERT_TRUE(verifyInformation(*list));
    for (int p = 1; p <= 64; ++p) {
        bool lead = p % 8 == 1;
        for (int delta = 1; delta <= 9; ++delta) {
            auto broken = *list;
            // Adding 1 to 9 modulo 10 reaches each of the other nine digits once.
            position(broken, p) = (position(broken, p) + delta) % 10;
            // The check digits do not cover the leads, which hold the length, the amount's digits
            // and the mark, so a changed lead may still pass.
            if (lead) continue;
            EXPECT_FALSE(verifyInformation(broken)) << "position " << p << " +" << delta;
            EXPECT_FALSE(amountOfInformation(json(broken))) << p;
        }
    }
}

TEST(Information, PostingsInOneSecondShareTheirDigitsYetKeepTheirAmounts) {
    common::RandomGenerator random;
    auto first = encodeInformation(50, random, 1766500000u);
    auto second = encodeInformation(-15, random, 1766500000u);
    ASSERT_TRUE(first && second);
    for (int p = 1; p <= 64; ++p) {
        // Within a group the remainder p % 8 is 1 for the lead, 2 to 7 for the body and 0 for the
        // check.
        bool body = p % 8 >= 2 && p % 8 <= 7;
        bool check = p % 8 == 0;
        if (body || check) {
            EXPECT_EQ(position(*first, p), position(*second, p)) << p;
        }
    }
    // The lists must differ in their leads. With equal check digits, 50 and 15 give different
    // masked sums, and the marks differ as well.
    EXPECT_NE(*first, *second);
    EXPECT_EQ(decodeInformation(*first), 50);
    EXPECT_EQ(decodeInformation(*second), -15);
    // The next second draws differently.
    auto later = encodeInformation(50, random, 1766500001u);
    EXPECT_NE(*later, *first);
}

TEST(Information, EveryAmountUpToNineHundredNinetyNineRoundTrips) {
    common::RandomGenerator random;
    for (std::int64_t amount = -999; amount <= 999; ++amount) {
        // The offset keeps the seed positive, from 4001 to 5999, and gives each amount a seed of
        // its own.
        auto list = encodeInformation(amount, random, static_cast<std::uint32_t>(amount + 5000));
        ASSERT_TRUE(list) << amount;
        ASSERT_EQ(list->size(), 64u);
        // Starts at 2 because position 1 holds a check digit plus a length and may be 10 or more.
        for (int p = 2; p <= 64; ++p)
            ASSERT_TRUE(position(*list, p) >= 0 && position(*list, p) <= 9);
        ASSERT_TRUE(verifyInformation(*list)) << amount;
        ASSERT_EQ(decodeInformation(*list), amount) << amount;
        ASSERT_EQ(amountOfInformation(json(*list)), amount) << amount;
    }
}

TEST(Information, LargeAmountsRoundTripUpToTheirLimitAndNoFurther) {
    std::mt19937 pick(7);
    common::RandomGenerator random;
    for (int i = 0; i < 2000; ++i) {
        auto seed = static_cast<std::uint32_t>(pick());
        // 8 check digits add at most 72.
        std::int64_t amount = std::uniform_int_distribution<std::int64_t>(-999927, 999927)(pick);
        // Even with the largest checks the masked sum is 999927 + 72 = 999999, so no draw can make
        // an amount in this range fail.
        auto list = encodeInformation(amount, random, seed);
        ASSERT_TRUE(list) << amount;
        ASSERT_EQ(decodeInformation(*list), amount) << amount;
    }
    for (std::uint32_t seed : {1u, 2u, 3u, 1766500000u}) {
        // The check digits depend on the seed and not on the amount, so encoding 0 first reveals
        // them and the exact limit for this seed can be worked out.
        auto probe = encodeInformation(0, random, seed);
        ASSERT_TRUE(probe);
        int checks = 0;
        for (int g = 1; g <= 8; ++g)
            checks += checkAt(*probe, g);
        std::int64_t limit = kMaxMasked - checks;
        for (std::int64_t amount : {limit, -limit}) {
            auto list = encodeInformation(amount, random, seed);
            ASSERT_TRUE(list);
            EXPECT_EQ(decodeInformation(*list), amount);
        }
        // One more in either direction pushes the masked sum past kMaxMasked.
        EXPECT_FALSE(encodeInformation(limit + 1, random, seed));
        EXPECT_FALSE(encodeInformation(-limit - 1, random, seed));
    }
    std::string error;
    EXPECT_FALSE(encodeInformation(5000000, random, &error));
    EXPECT_FALSE(error.empty());
    // The smallest 64-bit number has no positive counterpart, and the largest leaves no room to
    // add the check digits. Both have to be refused before such arithmetic overflows.
    EXPECT_FALSE(encodeInformation(std::numeric_limits<std::int64_t>::min(), random, &error));
    EXPECT_FALSE(encodeInformation(std::numeric_limits<std::int64_t>::max(), random, &error));
}

TEST(Information, WhatCannotBeDecodedCountsForNothing) {
    common::RandomGenerator random;
    auto good = *encodeInformation(77, random, 1234u);
    const int c1 = checkAt(good, 1);
    // Works on a copy, so each case differs from the good list in one position.
    auto with = [&](int p, int value) {
        auto list = good;
        position(list, p) = value;
        return json(list);
    };
    auto shortList = good;
    shortList.pop_back();
    auto longList = good;
    longList.push_back(0);
    json floatEntry = json(good);
    floatEntry[5] = 3.5;
    json textEntry = json(good);
    textEntry[5] = "3";
    json nullEntry = json(good);
    nullEntry[10] = nullptr;
    json hugeEntry = json(good);
    hugeEntry[0] = 1e12;
    json bigUnsigned = json(good);
    // Larger than a signed 64-bit number can hold, so a careless conversion would turn it into a
    // small or negative one.
    bigUnsigned[0] = 18446744073709551615ull;

    // The digit count is position 1 less the first check, plus 10 if negative. c1 gives 0, c1 + 7
    // gives 7, which is above the six digits allowed, and c1 - 11 gives -11 + 10 = -1.
    const std::vector<std::pair<std::string, json>> cases = {
        {"digit count 0", with(1, c1)},
        {"digit count 7", with(1, c1 + 7)},
        {"digit count 9", with(1, c1 + 9)},
        {"first position far below its check", with(1, c1 - 11)},
        {"lead above 9", with(9, 10)},
        {"negative lead", with(17, -3)},
        {"63 entries", json(shortList)},
        {"65 entries", json(longList)},
        {"no entries", json::array()},
        {"a fraction", floatEntry},
        {"a text", textEntry},
        {"a null", nullEntry},
        {"a huge number", hugeEntry},
        {"a huge unsigned", bigUnsigned},
        {"not a list", json{{"information", 5}}},
        {"a text instead", json("1,2,3")},
        {"null", json(nullptr)},
    };
    for (const auto& [what, value] : cases) {
        EXPECT_FALSE(amountOfInformation(value)) << what;
    }
    // What the reading never looks at, or takes as a number, does not make a list unreadable:
    // position 57 other than the credit mark is a debit whatever it holds, position 1 is taken
    // less C1 (plus 10 when negative), and the filler leads of the groups after the amount's
    // digits are not read at all.
    const int c8 = checkAt(good, 8);
    int length = position(good, 1) - c1;
    // The amount's digits fill the leads of groups 2 to length + 1, so the next lead is at 8 *
    // (length + 2) - 7. With a length of 3 that is position 33. With 6 it would be 57, the mark
    // itself, hence the bound of 5.
    ASSERT_GE(length, 1);
    ASSERT_LE(length, 5) << "the seed leaves no filler lead after the amount's digits";
    auto mark = [&](int m) { return amountOfInformation(with(57, m)); };
    EXPECT_EQ(mark(12), -77);
    EXPECT_EQ(mark(c8 + kCreditOffset + 10), -77);
    EXPECT_EQ(mark(-1000), -77);
    EXPECT_EQ(mark(c8 + kCreditOffset - 10), 77) << "negative, plus 10: the credit mark";
    EXPECT_EQ(mark(std::numeric_limits<int>::min()), -77);
    EXPECT_EQ(amountOfInformation(with(1, c1 + length - 10)), 77);
    auto small = *layInformation(77, fillerWithChecks({1, 2, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(position(small, 1), 1 + 2);
    // The checks add up to 3, so S is 80 with two digits and position 1 is 3. It becomes -7 here,
    // which reads as -7 - 1 + 10 = 2.
    position(small, 1) -= 10;
    EXPECT_EQ(amountOfInformation(json(small)), 77) << "a negative first position, plus 10";
    EXPECT_EQ(amountOfInformation(with(8 * (length + 2) - 7, 42)), 77);
    // Taking C1 off the smallest int would leave the range of int, and the list counts for
    // nothing.
    EXPECT_FALSE(amountOfInformation(with(1, std::numeric_limits<int>::min())));

    // A whole number written as 3.0 is still a whole number.
    json wholeFloats = json::array();
    for (int v : good)
        wholeFloats.push_back(static_cast<double>(v));
    EXPECT_EQ(amountOfInformation(wholeFloats), 77);
}

TEST(Information, AMaskedAmountBelowItsCheckDigitsIsRefused) {
    // All eight checks 9 (sum 72); a list claiming S = 5 would be worth -67.
    auto list = *layInformation(1, fillerWithChecks({9, 9, 9, 9, 9, 9, 9, 9}));
    // The masked sum was 73, two digits. Claiming one digit with the value 5 changes leads alone,
    // so the check digits still pass and the comparison of S with their sum is what refuses the
    // list.
    position(list, 1) = 9 + 1;
    position(list, 9) = 5;
    ASSERT_TRUE(verifyInformation(list));
    EXPECT_FALSE(decodeInformation(list));
}

TEST(Information, CheckRuleCatchesEverySingleDigitChange) {
    for (int i = 0; i < 6; ++i) {
        int body[6] = {1, 2, 3, 4, 5, 6};
        int before = checkDigit(body);
        for (int d = 1; d <= 9; ++d) {
            // body[i] starts as 1 + i, so d from 1 to 9 tries each other digit once. It is put
            // back afterwards so that one digit at a time differs.
            body[i] = (1 + i + d) % 10;
            EXPECT_NE(checkDigit(body), before) << i << " " << d;
            body[i] = 1 + i;
        }
    }
    // With equal offsets a credit and a debit would carry the same mark and the sign would be
    // lost.
    EXPECT_NE(kCreditOffset, kDebitOffset);
}

}  // namespace
}  // namespace vesk::account
