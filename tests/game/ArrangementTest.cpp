#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>
#include <stdexcept>

#include "ReferenceArrangement.h"
#include "TestCards.h"
#include "common/Random.h"
#include "game/Arrangement.h"

namespace vesk::game {
namespace {

using testing::card;
using testing::cardLists;
using testing::cards;

struct ExampleHand {
    const char* hand;
    const char* discardTop;  // "" for none
    std::vector<std::string> runs;
    std::vector<std::string> sets;
    const char* deadwood;
    int deadwoodWeight;
    const char* worstCard;  // "" for 0
    int meldedCount;
    bool knockAllowed;
    bool vesk;
    const char* order;
};

void PrintTo(const ExampleHand& example, std::ostream* os) {
    *os << example.hand;
}

class ExampleHands : public ::testing::TestWithParam<ExampleHand> {};

TEST_P(ExampleHands, ArrangeFieldByField) {
    const ExampleHand& e = GetParam();
    CardNumber top = *e.discardTop ? card(e.discardTop) : noCard;
    HandArrangement a = arrangeCards(cards(e.hand), top);
    EXPECT_EQ(a.runs, cardLists(e.runs));
    EXPECT_EQ(a.sets, cardLists(e.sets));
    EXPECT_EQ(a.deadwood, cards(e.deadwood));
    EXPECT_EQ(a.deadwoodWeight, e.deadwoodWeight);
    EXPECT_EQ(a.worstCard, *e.worstCard ? card(e.worstCard) : noCard);
    EXPECT_EQ(a.meldedCount, e.meldedCount);
    EXPECT_EQ(a.knockAllowed, e.knockAllowed);
    EXPECT_EQ(a.vesk, e.vesk);
    EXPECT_EQ(a.order, cards(e.order));
}

// The rules' own example hands, then a few of ours.
INSTANTIATE_TEST_SUITE_P(
    Rules, ExampleHands,
    ::testing::Values(
        // 7S is ambiguous: as a run card it melds 24 points, as a set card 21.
        ExampleHand{"7S 8S 9S 7D 7C 2D 3C 5H QD KH",
                    "",
                    {"7S 8S 9S"},
                    {},
                    "2D 3C 5H 7D 7C QD KH",
                    44,
                    "",
                    3,
                    false,
                    false,
                    "7S 8S 9S 2D 3C 5H 7D 7C QD KH"},
        // QH was just taken from the pile, so JC is thrown, but the knock test counts QH.
        ExampleHand{"3S 4S 5S 9S 9D 9C 2D 4H 6C JC QH",
                    "QH",
                    {"3S 4S 5S"},
                    {"9S 9D 9C"},
                    "2D 4H 6C JC QH",
                    32,
                    "JC",
                    6,
                    false,
                    false,
                    "3S 4S 5S 9S 9D 9C 2D 4H 6C JC QH"},
        ExampleHand{"3S 4S 5S 9S 9D 9C 10H JH QH AD 2C",
                    "",
                    {"3S 4S 5S", "10H JH QH"},
                    {"9S 9D 9C"},
                    "AD 2C",
                    3,
                    "2C",
                    9,
                    true,
                    false,
                    "3S 4S 5S 10H JH QH 9S 9D 9C AD 2C"},
        ExampleHand{"3S 4S 5S 9S 9D 9C 10H JH QH KH AD",
                    "",
                    {"3S 4S 5S", "10H JH QH KH"},
                    {"9S 9D 9C"},
                    "AD",
                    1,
                    "AD",
                    10,
                    true,
                    true,
                    "3S 4S 5S 10H JH QH KH 9S 9D 9C AD"},
        // The only deadwood card goes even when it was just taken from the pile.
        ExampleHand{"3S 4S 5S 9S 9D 9C 10H JH QH KH AD",
                    "AD",
                    {"3S 4S 5S", "10H JH QH KH"},
                    {"9S 9D 9C"},
                    "AD",
                    1,
                    "AD",
                    10,
                    true,
                    true,
                    "3S 4S 5S 10H JH QH KH 9S 9D 9C AD"},
        // The set of four comes before the run of four.
        ExampleHand{"3S 4S 5S 6S 9S 9D 9C 9H JD QD KD",
                    "",
                    {"3S 4S 5S 6S", "JD QD KD"},
                    {"9S 9D 9C 9H"},
                    "",
                    0,
                    "9H",
                    11,
                    true,
                    true,
                    "3S 4S 5S 6S JD QD KD 9S 9D 9C 9H"},
        // 9D melds 85 points as a set card against 67 as a run card; the later run is looked
        // at first.
        ExampleHand{"3S 4S 5S 6S 9S 9D 9C 10D JD QD KD",
                    "",
                    {"3S 4S 5S 6S", "10D JD QD KD"},
                    {"9S 9D 9C"},
                    "",
                    0,
                    "KD",
                    11,
                    true,
                    true,
                    "3S 4S 5S 6S 10D JD QD KD 9S 9D 9C"},
        // Nine ambiguous cards; all runs and all sets tie, and all runs is tried first.
        ExampleHand{"3S 4S 5S 3D 4D 5D 3C 4C 5C 9H KH",
                    "",
                    {"3S 4S 5S", "3D 4D 5D", "3C 4C 5C"},
                    {},
                    "9H KH",
                    19,
                    "KH",
                    9,
                    true,
                    false,
                    "3S 4S 5S 3D 4D 5D 3C 4C 5C 9H KH"},
        ExampleHand{"2S 3S 4S 7D 8D 9D KS KD KC KH",
                    "",
                    {"2S 3S 4S", "7D 8D 9D"},
                    {"KS KD KC KH"},
                    "",
                    0,
                    "KH",
                    10,
                    true,
                    false,
                    "2S 3S 4S 7D 8D 9D KS KD KC KH"},
        // The king of spades and the ace of diamonds are no neighbours.
        ExampleHand{"QS KS AD 2D 3D 5C 6C 9H 10H JH",
                    "",
                    {"AD 2D 3D", "9H 10H JH"},
                    {},
                    "5C 6C QS KS",
                    31,
                    "",
                    6,
                    false,
                    false,
                    "AD 2D 3D 9H 10H JH 5C 6C QS KS"},
        // A 10-card hand without a meld of four has no worst card.
        ExampleHand{"2S 3S 4S 7D 8D 9D KS KD KC 5H",
                    "",
                    {"2S 3S 4S", "7D 8D 9D"},
                    {"KS KD KC"},
                    "5H",
                    5,
                    "",
                    9,
                    true,
                    false,
                    "2S 3S 4S 7D 8D 9D KS KD KC 5H"},
        // Every 7, 8 and 9 but 9H is ambiguous and all of them go to the sets: the set list is
        // 9H first, then the ambiguous cards, so the last nine in its order is 9C, not 9H.
        ExampleHand{"7S 8S 9S 7D 7C 8D 8C 9D 9C 9H",
                    "",
                    {},
                    {"7S 7D 7C", "8S 8D 8C", "9S 9D 9C 9H"},
                    "",
                    0,
                    "9C",
                    10,
                    true,
                    false,
                    "7S 7D 7C 8S 8D 8C 9S 9D 9C 9H"},
        // The taken card is not the highest deadwood card: the highest goes.
        ExampleHand{"3S 4S 5S 9S 9D 9C 2D 4H 6C JC QH",
                    "2D",
                    {"3S 4S 5S"},
                    {"9S 9D 9C"},
                    "2D 4H 6C JC QH",
                    32,
                    "QH",
                    6,
                    false,
                    false,
                    "3S 4S 5S 9S 9D 9C 2D 4H 6C JC QH"},
        // Of two deadwood cards of the top rank the higher card number is last.
        ExampleHand{"3S 4S 5S 9S 9D 9C 10H JH QH KS KD",
                    "KD",
                    {"3S 4S 5S", "10H JH QH"},
                    {"9S 9D 9C"},
                    "KS KD",
                    20,
                    "KS",
                    9,
                    true,
                    false,
                    "3S 4S 5S 10H JH QH 9S 9D 9C KS KD"},
        // The ace is only low: Q K A of one suit is no run.
        ExampleHand{"QH KH AH 2C 4C 6C 8C 10S 10D 10C",
                    "",
                    {},
                    {"10S 10D 10C"},
                    "AH 2C 4C 6C 8C QH KH",
                    41,
                    "",
                    3,
                    false,
                    false,
                    "10S 10D 10C AH 2C 4C 6C 8C QH KH"}));

TEST(BestSplit, PicksTheMostMeldedPointsAndTheFirstOfEqualOnes) {
    // 9D ambiguous: b = 1 puts it in the runs (67 points), b = 2 in the sets (85).
    EXPECT_EQ(bestSplit(cards("9S 9C"), cards("3S 4S 5S 6S 10D JD QD KD"), cards("9D")), 2);
    EXPECT_EQ(meldedValue(cards("9S 9C"), cards("3S 4S 5S 6S 9D 10D JD QD KD")), 67);
    EXPECT_EQ(meldedValue(cards("9S 9C 9D"), cards("3S 4S 5S 6S 10D JD QD KD")), 85);
    // All runs and all sets are worth 36: the all-runs assignment, b = 1, wins.
    EXPECT_EQ(bestSplit({}, {}, cards("3S 4S 5S 3D 4D 5D 3C 4C 5C")), 1);
    // The bits follow the order of A, A[1] taking bit 1: 7S to the sets and 7H to the runs
    // melds 45 points, more than any other assignment.
    EXPECT_EQ(bestSplit(cards("7D 7C"), cards("8H 9H"), {card("7S"), card("7H")}), 2);
    EXPECT_EQ(bestSplit(cards("7D 7C"), cards("8H 9H"), {card("7H"), card("7S")}), 3);
    EXPECT_EQ(bestSplit({}, {}, {}), 0);
}

TEST(BestSplit, RefusesWhatIsNoList) {
    EXPECT_THROW(bestSplit({}, {}, cards("AS 2S 3S 4S 5S 6S 7S 8S 9S 10S JS QS")),
                 std::invalid_argument);
    EXPECT_THROW(meldedValue({1, 1, 1}, {}), std::invalid_argument);
    EXPECT_THROW(meldedValue({53}, {}), std::invalid_argument);
}

TEST(Arrangement, RefusesHandsThatCannotBeDealt) {
    EXPECT_THROW(arrangeCards(cards("AS 2S 3S 4S 5S 6S 7S 8S 9S 10S JS QS")),
                 std::invalid_argument);
    EXPECT_THROW(arrangeCards({1, 2, 3, 3}), std::invalid_argument);
    EXPECT_THROW(arrangeCards({0, 2, 3}), std::invalid_argument);
    EXPECT_THROW(arrangeCards({-4, 2, 3}), std::invalid_argument);
    EXPECT_THROW(arrangeCards({60, 2, 3}), std::invalid_argument);
    EXPECT_NO_THROW(arrangeCards({}));
}

// Properties over many hands: the fast arrangement equals the step-by-step one, its melds are
// real melds, and its deadwood is the least any split of the hand can leave.
class ArrangementProperties : public ::testing::Test {
  protected:
    // The step-by-step arrangement is slow in a debug build with the sanitizers, so it is
    // compared on a share of the hands; the brute-force deadwood check runs on all of them.
    void check(const std::vector<CardNumber>& hand, CardNumber top, bool againstSteps) {
        HandArrangement a = arrangeCards(hand, top);

        std::vector<CardNumber> sortedOrder = a.order, sortedHand = hand;
        std::sort(sortedOrder.begin(), sortedOrder.end());
        std::sort(sortedHand.begin(), sortedHand.end());
        ASSERT_EQ(sortedOrder, sortedHand) << "order is not the hand";

        std::vector<CardNumber> expectedOrder;
        for (std::size_t i = 0; i < a.runs.size(); ++i) {
            const auto& run = a.runs[i];
            ASSERT_GE(run.size(), 3u);
            for (std::size_t j = 1; j < run.size(); ++j) {
                ASSERT_EQ(run[j], run[j - 1] + 1);
                ASSERT_EQ(suitOf(run[j]), suitOf(run[0]));
            }
            if (i > 0) {
                ASSERT_LT(a.runs[i - 1].front(), run.front());
            }
            expectedOrder.insert(expectedOrder.end(), run.begin(), run.end());
        }
        for (std::size_t i = 0; i < a.sets.size(); ++i) {
            const auto& set = a.sets[i];
            ASSERT_TRUE(set.size() == 3 || set.size() == 4);
            ASSERT_TRUE(std::is_sorted(set.begin(), set.end()));
            for (CardNumber c : set)
                ASSERT_EQ(rankOf(c), rankOf(set[0]));
            if (i > 0) {
                ASSERT_LT(rankOf(a.sets[i - 1][0]), rankOf(set[0]));
            }
            expectedOrder.insert(expectedOrder.end(), set.begin(), set.end());
        }
        expectedOrder.insert(expectedOrder.end(), a.deadwood.begin(), a.deadwood.end());
        ASSERT_EQ(a.order, expectedOrder);

        int weight = 0;
        for (CardNumber c : a.deadwood)
            weight += pointValue(c);
        ASSERT_EQ(a.deadwoodWeight, weight);
        ASSERT_EQ(a.meldedCount, static_cast<int>(hand.size() - a.deadwood.size()));
        ASSERT_EQ(a.deadwoodWeight, testing::leastDeadwood(hand)) << "more deadwood than needed";
        if (hand.size() == 11) {
            // Eleven cards always have a card to throw, and it is in the hand.
            ASSERT_NE(std::find(hand.begin(), hand.end(), a.worstCard), hand.end());
        }
        if (againstSteps) {
            ASSERT_EQ(a, testing::referenceArrangement(hand, top));
        }
    }

    std::vector<CardNumber> draw(std::vector<CardNumber> pool, std::size_t count) {
        std::vector<CardNumber> hand;
        for (std::size_t i = 0; i < count; ++i) {
            int j = random.uniform(0, static_cast<int>(pool.size()) - 1);
            hand.push_back(pool[static_cast<std::size_t>(j)]);
            pool.erase(pool.begin() + j);
        }
        return hand;
    }

    // Half of the 11-card hands have just taken one of their cards from the discard pile.
    CardNumber topFor(const std::vector<CardNumber>& hand) {
        if (hand.size() != 11 || random.uniform(0, 1) == 0) return noCard;
        return hand[static_cast<std::size_t>(random.uniform(0, 10))];
    }

    common::RandomGenerator random{20240601};
};

TEST_F(ArrangementProperties, RandomHands) {
    std::vector<CardNumber> deck(deckSize);
    std::iota(deck.begin(), deck.end(), 1);
    for (int i = 0; i < 100000; ++i) {
        auto hand = draw(deck, i % 4 == 0 ? 10 : 11);
        CardNumber top = topFor(hand);
        check(hand, top, i % 4 < 2);
        if (HasFatalFailure()) {
            ADD_FAILURE() << "hand " << cardsText(hand) << " | " << cardText(top);
            return;
        }
    }
}

TEST_F(ArrangementProperties, DenseHands) {
    // Few ranks in all four suits: many cards fit a set and a run at once.
    for (int i = 0; i < 100000; ++i) {
        int ranks = random.uniform(3, 4);
        int low = random.uniform(1, 14 - ranks);
        std::vector<CardNumber> pool;
        for (int suit = 0; suit < 4; ++suit) {
            for (int rank = low; rank < low + ranks; ++rank)
                pool.push_back(suit * 13 + rank);
        }
        auto hand = draw(pool, i % 4 == 0 ? 10 : 11);
        CardNumber top = topFor(hand);
        check(hand, top, i % 16 < 2);
        if (HasFatalFailure()) {
            ADD_FAILURE() << "hand " << cardsText(hand) << " | " << cardText(top);
            return;
        }
    }
}

}  // namespace
}  // namespace vesk::game
