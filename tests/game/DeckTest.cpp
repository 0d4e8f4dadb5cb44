/*
 * Checks the chain from a seed to a dealt hand: three shuffle passes, each working on the order
 * the last one left, then a deal by fixed positions in the third order. The tests rebuild the
 * expected results from a second generator with the same seed, so they pin the number and order of
 * random draws as well as the outcome. Seeds and clocks are fixed, which makes each run repeat
 * exactly. The later tests cover the two devices of a game: one shuffles and deals, the other
 * deals from the orders it receives and must refuse lists that are no full deck.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>

#include "game/Deck.h"

namespace vesk::game {
namespace {

// Takes its list by value, so the caller's order survives. Comparing the result with orderedDeck()
// shows that a list holds each of the 52 cards once.
std::vector<CardNumber> sorted(std::vector<CardNumber> cards) {
    std::sort(cards.begin(), cards.end());
    return cards;
}

TEST(Deck, ThreePassesAreThreeDifferentPermutations) {
    common::RandomGenerator random;
    Shuffles s = shuffleDeck(random, 1700000000);
    for (const auto* list : {&s.firstShuffle, &s.secondShuffle, &s.thirdShuffle}) {
        EXPECT_EQ(deckListProblem(*list), "");
        EXPECT_EQ(sorted(*list), orderedDeck());
    }
    // With a fixed seed these inequalities cannot fail by chance.
    EXPECT_NE(s.firstShuffle, orderedDeck());
    EXPECT_NE(s.secondShuffle, s.firstShuffle);
    EXPECT_NE(s.thirdShuffle, s.secondShuffle);
}

TEST(Deck, EachPassWorksOnThePreviousOrder) {
    // Replaying the passes by hand from the same seed gives the same three orders.
    common::RandomGenerator random;
    Shuffles s = shuffleDeck(random, 12345);
    // One generator runs on through all three passes. Reseeding it between passes would change the
    // second and third orders.
    common::RandomGenerator replay(12345);
    auto first = shufflePass(orderedDeck(), replay);
    auto second = shufflePass(first, replay);
    auto third = shufflePass(second, replay);
    EXPECT_EQ(s.firstShuffle, first);
    EXPECT_EQ(s.secondShuffle, second);
    EXPECT_EQ(s.thirdShuffle, third);
}

TEST(Deck, APassTakesThePoolsJthCard) {
    // The pass draws j from 1..cards left; a pass with a pool that closes up behind each card.
    common::RandomGenerator draws(7);
    std::vector<CardNumber> pool = orderedDeck(), expected;
    while (!pool.empty()) {
        int j = draws.uniform(1, static_cast<int>(pool.size()));
        // j counts from 1, hence the j - 1. If the first j is 3, card 3 goes out and card 4 moves
        // into its place, so a second 3 would pick card 4.
        expected.push_back(pool[static_cast<std::size_t>(j - 1)]);
        pool.erase(pool.begin() + (j - 1));
    }
    common::RandomGenerator random(7);
    EXPECT_EQ(shufflePass(orderedDeck(), random), expected);
}

TEST(Deck, DealsByPositions) {
    std::vector<CardNumber> d(deckSize);
    std::iota(d.begin(), d.end(), 1);
    std::reverse(d.begin(), d.end());  // D[p] = 53 - p, so every position is easy to follow
    auto at = [&](int p) { return d[static_cast<std::size_t>(p - 1)]; };

    // The last argument is the dealer, 1 for this side and 2 for the other. The cards go out from
    // the end of the list: the dealer's opponent gets positions 52, 50 and so on to 34, the dealer
    // 51, 49 and so on to 33.
    DealtCards one = dealFrom(d, 1);
    ASSERT_EQ(one.myCards.size(), 10u);
    ASSERT_EQ(one.opponentCards.size(), 10u);
    EXPECT_EQ(one.myCards.front(), at(51));
    EXPECT_EQ(one.opponentCards.front(), at(52));
    EXPECT_EQ(one.myCards.back(), at(33));
    EXPECT_EQ(one.opponentCards.back(), at(34));
    // 52 cards less two hands of ten and one discard card leave 31.
    ASSERT_EQ(one.stockPile.size(), 31u);
    EXPECT_EQ(one.stockPile.front(), at(1));
    EXPECT_EQ(one.stockPile.back(), at(31));  // drawn first
    EXPECT_EQ(one.discardPile, std::vector<CardNumber>{at(32)});

    DealtCards two = dealFrom(d, 2);
    EXPECT_EQ(two.myCards, one.opponentCards);
    EXPECT_EQ(two.opponentCards, one.myCards);
    EXPECT_EQ(two.stockPile, one.stockPile);

    // No card may be lost or dealt twice: the four piles together must make up the whole deck.
    std::vector<CardNumber> all;
    for (const auto* list : {&one.myCards, &one.opponentCards, &one.stockPile, &one.discardPile}) {
        all.insert(all.end(), list->begin(), list->end());
    }
    EXPECT_EQ(sorted(all), orderedDeck());
}

TEST(Deck, TheDealerIsDrawnBeforeTheClockReseeds) {
    const ClockSeconds clock = [] { return std::uint32_t{1700000042}; };
    common::RandomGenerator fresh;
    Shuffles expected = shuffleDeck(fresh, 1700000042);

    std::set<int> dealers;
    // Dealer 0 asks for a random draw. The copy starts in the same state as the generator passed
    // in, so it predicts the dealer only if that draw comes before the reseeding.
    for (std::uint32_t state = 0; state < 20; ++state) {
        common::RandomGenerator random(state);
        common::RandomGenerator copy(state);
        Deal deal = shuffleAndDeal(0, random, clock);
        EXPECT_EQ(deal.dealer, drawDealer(copy));
        dealers.insert(deal.dealer);
        // Whatever the dealer draw took, the shuffles come from the clock seed alone.
        EXPECT_EQ(deal.shuffles.thirdShuffle, expected.thirdShuffle);
        EXPECT_EQ(deal.cards.myCards, dealFrom(expected.thirdShuffle, deal.dealer).myCards);
    }
    // Guards against a draw that gives the same dealer every time, which the comparison with the
    // copy would not notice.
    EXPECT_EQ(dealers, (std::set<int>{1, 2}));
}

TEST(Deck, TwoDealsInTheSameSecondAreTheSame) {
    const ClockSeconds clock = [] { return std::uint32_t{1700000100}; };
    common::RandomGenerator a(1), b(2);
    Deal first = shuffleAndDeal(1, a, clock);
    Deal second = shuffleAndDeal(1, b, clock);
    EXPECT_EQ(first.shuffles.firstShuffle, second.shuffles.firstShuffle);
    EXPECT_EQ(first.shuffles.thirdShuffle, second.shuffles.thirdShuffle);
    EXPECT_EQ(first.cards.myCards, second.cards.myCards);
    EXPECT_EQ(first.dealer, 1);
    // Starts in the same state as the first generator, so only the clock, one second later, can
    // account for the different order.
    common::RandomGenerator c(1);
    Deal later = shuffleAndDeal(1, c, [] { return std::uint32_t{1700000101}; });
    EXPECT_NE(later.shuffles.thirdShuffle, first.shuffles.thirdShuffle);
}

TEST(Deck, TheReceiverDealsTheSameCardsFromTheReceivedOrders) {
    common::RandomGenerator random;
    Deal dealerSide = shuffleAndDeal(1, random, [] { return std::uint32_t{99}; });
    // The receiving device is the one whose dealer is 2.
    ReceivedDeal received = dealFromReceived(dealerSide.shuffles, 2);
    ASSERT_TRUE(received.ok) << received.error;
    EXPECT_EQ(received.cards.myCards, dealerSide.cards.opponentCards);
    EXPECT_EQ(received.cards.opponentCards, dealerSide.cards.myCards);
    EXPECT_EQ(received.cards.stockPile, dealerSide.cards.stockPile);
    EXPECT_EQ(received.cards.discardPile, dealerSide.cards.discardPile);
}

TEST(Deck, AReceivedListThatIsNoDeckIsNotDealtFrom) {
    common::RandomGenerator random;
    Shuffles good = shuffleDeck(random, 5);
    struct Case {
        const char* what;
        // A pointer to member picks the one list to spoil. The other two stay good, so the error
        // has to name the right list.
        std::vector<CardNumber> Shuffles::*list;
        std::vector<CardNumber> value;
        std::string error;
    };
    auto repeated = good.thirdShuffle;
    repeated[10] = repeated[11];  // 52 entries, one card twice and one missing
    auto withZero = good.secondShuffle;
    withZero[0] = 0;
    auto tooHigh = good.firstShuffle;
    tooHigh[51] = 53;
    auto shortList = good.thirdShuffle;
    shortList.pop_back();
    auto longList = good.thirdShuffle;
    // Card 1 is now also there twice, yet the expected error is about the count: the length is
    // checked before the cards.
    longList.push_back(1);
    for (const Case& c : {
             Case{"repeated", &Shuffles::thirdShuffle, repeated,
                  "thirdShuffle holds card " + std::to_string(repeated[10]) + " twice"},
             Case{"zero", &Shuffles::secondShuffle, withZero,
                  "secondShuffle holds 0, which is no card"},
             Case{"too high", &Shuffles::firstShuffle, tooHigh,
                  "firstShuffle holds 53, which is no card"},
             Case{"short", &Shuffles::thirdShuffle, shortList,
                  "thirdShuffle holds 51 cards, not 52"},
             Case{"long", &Shuffles::thirdShuffle, longList, "thirdShuffle holds 53 cards, not 52"},
             Case{"empty", &Shuffles::firstShuffle, {}, "firstShuffle holds 0 cards, not 52"},
         }) {
        Shuffles bad = good;
        bad.*c.list = c.value;
        ReceivedDeal received = dealFromReceived(bad, 2);
        EXPECT_FALSE(received.ok) << c.what;
        // A refused deal hands out no cards, not even when the third order, the one dealt from, is
        // good.
        EXPECT_TRUE(received.cards.myCards.empty()) << c.what;
        EXPECT_EQ(received.error, c.error) << c.what;
    }
    // A received deal needs a known dealer, so the 0 that asks shuffleAndDeal for a draw is
    // refused here. Bad received data comes back as a result with ok false, while dealFrom throws
    // on a bad list or dealer.
    EXPECT_FALSE(dealFromReceived(good, 0).ok);
    EXPECT_THROW(dealFrom(repeated, 1), std::invalid_argument);
    EXPECT_THROW(dealFrom(good.thirdShuffle, 3), std::invalid_argument);
}

}  // namespace
}  // namespace vesk::game
