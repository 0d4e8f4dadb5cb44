// A hand that ends void by the dealer's throw: the dealer deals again at once, and the other
// device, meeting the new shuffles before the throw, starts the new hand without replaying it.
#include <gtest/gtest.h>

#include "LiveStory.h"

namespace vesk::testing {
namespace {

using game::TurnPhase;

class VoidHand : public ::testing::TestWithParam<Backend> {};

TEST_P(VoidHand, TheDealersVoidingThrowMeetsTheNewShufflesFirstOnTheOtherDevice) {
    LiveStory s;
    if (!s.setUp(GetParam(), false)) GTEST_SKIP();
    s.createGame("0");
    s.openBoth();
    TableDevice& poster = *s.poster;
    TableDevice& claimant = *s.claimant;
    waitForPhase(s, claimant, TurnPhase::drawing);
    // Far into the hand: both tables hold the same four stock cards.
    for (TableDevice* d : {&poster, &claimant}) {
        auto& stock = d->state().stockPile;
        stock.erase(stock.begin(), stock.end() - 4);
    }

    drawFrom(s, claimant, false);
    waitForPhase(s, claimant, TurnPhase::throwing);
    throwCard(s, claimant, claimant.state().worstCard);
    waitForPhase(s, poster, TurnPhase::drawing);
    expectSameTable(poster, claimant, "before the dealer's last throw");

    // Right after one of the claimant's polls the dealer draws the stock down to 2 and throws:
    // the hand is void, and the new shuffles are stored before the claimant looks again.
    int polls = countersOf(claimant).pollRetries;
    ASSERT_TRUE(
        s.clock.advanceUntil([&] { return countersOf(claimant).pollRetries > polls; }, 10000));
    drawFrom(s, poster, false);
    waitForPhase(s, poster, TurnPhase::throwing);
    ASSERT_TRUE(poster.tapCard(poster.state().worstCard));
    ASSERT_TRUE(s.clock.advanceUntil([&] { return !poster.state().tapCardBeingHandled; }, 2000));
    ASSERT_TRUE(poster.tapCard(poster.state().worstCard));
    int highest = 0;
    ASSERT_TRUE(s.clock.advanceUntil(
        [&] {
            highest = std::max(highest, countersOf(claimant).statusIndex);
            return claimant.state().turnPhase == TurnPhase::drawing &&
                   !claimant.state().tapCardBeingHandled;
        },
        60000));
    EXPECT_EQ(highest, 2) << "the voiding throw was replayed";
    EXPECT_EQ(countersOf(claimant).statusIndex, 1);
    EXPECT_EQ(countersOf(claimant).pollRetries, 0);
    EXPECT_EQ(poster.state().dealer, 1);
    EXPECT_TRUE(poster.state().myHandPoints.empty());
    EXPECT_EQ(claimant.state().stockPile.size(), 31u);
    expectSameTable(poster, claimant, "after the new deal");
}

INSTANTIATE_TEST_SUITE_P(Stores, VoidHand, ::testing::Values(Backend::embedded, Backend::couch),
                         backendName);

}  // namespace
}  // namespace vesk::testing
