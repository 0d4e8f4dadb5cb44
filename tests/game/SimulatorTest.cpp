/*
 * Plays seeded games through the simulator and checks the outcome against the rules. Two tests
 * look at the totals that simulateGames returns; the other two pass a callback to playGame and
 * examine hands as they end, carrying what they need from one hand to the next in variables
 * captured by reference. The point lists in a hand record grow through a game, so the newest score
 * is at the back. Seeds are fixed, which makes a failure repeatable.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "game/Arrangement.h"
#include "game/Simulator.h"

namespace vesk::game {
namespace {

std::vector<CardNumber> sorted(std::vector<CardNumber> cards) {
    std::sort(cards.begin(), cards.end());
    return cards;
}

TEST(Simulator, TheSameSeedPlaysTheSameGames) {
    EXPECT_EQ(simulateGames(30, 77), simulateGames(30, 77));
    EXPECT_NE(simulateGames(30, 77), simulateGames(30, 78));
}

TEST(Simulator, CountsAddUp) {
    SimulationStats stats = simulateGames(200, 2024);
    EXPECT_EQ(stats.games, 200u);
    // A hand ends in one of three ways, so these three counts share out the hands. Undercuts
    // happen within knocked hands and are left out of the sum.
    EXPECT_EQ(stats.hands, stats.voidHands + stats.knocks + stats.goingVeskHands);
    EXPECT_EQ(stats.myWins + stats.opponentWins + stats.abandonedGames, stats.games);
    EXPECT_EQ(stats.abandonedGames, 0u);
    EXPECT_LE(stats.undercuts, stats.knocks + stats.goingVeskHands);
    // Both sides win, and every kind of hand end comes up in 200 games.
    EXPECT_GT(stats.myWins, 0u);
    EXPECT_GT(stats.opponentWins, 0u);
    EXPECT_GT(stats.voidHands, 0u);
    EXPECT_GT(stats.goingVeskHands, 0u);
    EXPECT_GT(stats.undercuts, 0u);
}

// Every hand of a few hundred games, checked against the rules as it ended.
TEST(Simulator, EveryHandFollowsTheRules) {
    GameSimulator simulator(31337);
    for (int g = 0; g < 300; ++g) {
        // Number of scored hands so far in this game; it restarts for the next game because the
        // point lists do.
        std::size_t scoredBefore = 0;
        GameResult game = simulator.playGame([&](const HandRecord& hand) {
            const Deal& deal = hand.deal;
            ASSERT_TRUE(deal.dealer == 1 || deal.dealer == 2);
            // No card is lost or doubled.
            std::vector<CardNumber> all;
            for (const auto* list :
                 {&hand.myCards, &hand.opponentCards, &hand.stockPile, &hand.discardPile}) {
                all.insert(all.end(), list->begin(), list->end());
            }
            // Comparing the sorted cards with the whole deck catches a missing card and a doubled
            // one in one step.
            ASSERT_EQ(sorted(all), orderedDeck());
            ASSERT_EQ(hand.myCards.size(), 10u);
            ASSERT_EQ(hand.opponentCards.size(), 10u);
            ASSERT_GE(hand.stockPile.size(), 2u);

            if (hand.end == HandEnd::voidHand) {
                ASSERT_EQ(hand.stockPile.size(), 2u);
                ASSERT_EQ(hand.myHandPoints.size(), scoredBefore);
            } else {
                ASSERT_EQ(hand.myHandPoints.size(), scoredBefore + 1);
                ASSERT_EQ(hand.opponentHandPoints.size(), scoredBefore + 1);
                const Showdown& s = hand.showdown;
                const auto& knocker = hand.knockerIsMe ? hand.myCards : hand.opponentCards;
                ASSERT_EQ(s.knocker.deadwoodWeight, arrangeCards(knocker).deadwoodWeight);
                if (hand.end == HandEnd::goingVesk) {
                    ASSERT_EQ(s.knockerDeadwood, 0);
                    ASSERT_TRUE(s.layOff.laidOff.empty());
                } else {
                    // The knock test held on 11 cards, so at most 10 are left after the throw.
                    ASSERT_LE(s.knockerDeadwood, 10);
                }
                int mine = hand.myHandPoints.back(), theirs = hand.opponentHandPoints.back();
                // Exactly one side scores: 25 and 0 pass, while 0 and 0 or 25 and 5 fail. The sum
                // below is therefore the scorer's points.
                ASSERT_TRUE((mine == 0) != (theirs == 0));
                ASSERT_EQ(mine + theirs, s.score.points);
                bool knockerScored = s.score.scorer == Scorer::knocker;
                // If the opponent knocks and is undercut, knockerScored and knockerIsMe are both
                // false, so they match and mine must be above 0.
                ASSERT_EQ(mine > 0, knockerScored == hand.knockerIsMe);
                scoredBefore = hand.myHandPoints.size();
            }
        });
        // A failed ASSERT in the callback leaves just the callback, so the test itself has to stop
        // here.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(game.finished);
        int mine = std::accumulate(game.myHandPoints.begin(), game.myHandPoints.end(), 0);
        int theirs =
            std::accumulate(game.opponentHandPoints.begin(), game.opponentHandPoints.end(), 0);
        ASSERT_EQ(game.localPlayerWon, mine >= 100);
        ASSERT_TRUE((mine >= 100) != (theirs >= 100));
    }
}

TEST(Simulator, TheScorerPlaysFirstAndAVoidHandIsDealtAgainBySameDealer) {
    GameSimulator simulator(4242);
    int voidsSeen = 0, scoredSeen = 0;
    for (int g = 0; g < 200; ++g) {
        int expectedDealer = 0;  // unknown at the start of a game
        simulator.playGame([&](const HandRecord& hand) {
            if (expectedDealer != 0) {
                EXPECT_EQ(hand.deal.dealer, expectedDealer);
            }
            if (hand.end == HandEnd::voidHand) {
                ++voidsSeen;
                expectedDealer = hand.deal.dealer;
            } else {
                ++scoredSeen;
                bool localScored = hand.myHandPoints.back() > 0;
                // The side that did not score deals next: 2 after a local score, 1 otherwise.
                expectedDealer = localScored ? 2 : 1;
            }
        });
    }
    EXPECT_GT(voidsSeen, 0);
    EXPECT_GT(scoredSeen, 0);
}

}  // namespace
}  // namespace vesk::game
