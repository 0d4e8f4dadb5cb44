// The player's options in the hand flow of a game against the CPU: the relaxed clock and the
// fast pace between hands.
#include <gtest/gtest.h>

#include "TestCards.h"
#include "support/StandInTable.h"

namespace vesk::game {
namespace {

using testing::card;
using testing::cards;
using testing::StandInTable;

DealHooks always(Deal deal) {
    return {{}, [deal](int) { return deal; }};
}

// Neither hand holds a meld; the local player is first.
Deal junkDeal() {
    return testing::laidOutDeal(2, cards("2H 4H 6H 8H 10H QH 2C 4C 6C 8C"),
                                cards("3S 5S 7S 9S JS KS 3D 5D 7D 9D"), card("KD"), cards("AS AH"));
}

TEST(PlayerOptionsFlow, TheRelaxedClockLetsThePlayerTakeTheirTime) {
    StandInTable t(1, always(junkDeal()));
    t.flow.setRelaxedClock(true);
    t.startGame();
    ASSERT_EQ(t.state.turnPhase, TurnPhase::drawing);
    t.run(120);  // far beyond the 31 seconds after which the timer would draw
    EXPECT_EQ(t.state.turnPhase, TurnPhase::drawing);
    EXPECT_EQ(t.state.myCards.size(), 10u);
    EXPECT_EQ(t.view.text("throwCountDown"), "");
    // The player's draw and throw; the CPU then keeps its own pace: it draws 2 s and throws 3 s
    // into its turn.
    t.tap(t.state.stockPile.back());
    t.run(120);
    EXPECT_EQ(t.state.turnPhase, TurnPhase::throwing);
    CardNumber worst = t.state.worstCard;
    t.tap(worst);
    t.tap(worst);
    ASSERT_EQ(t.state.turnPhase, TurnPhase::opponentsTurn);
    t.run(3);
    EXPECT_EQ(t.state.turnPhase, TurnPhase::drawing);
}

TEST(PlayerOptionsFlow, WithoutTheOptionTheTimerStillMovesForThePlayer) {
    StandInTable t(1, always(junkDeal()));
    t.startGame();
    t.run(31);
    EXPECT_EQ(t.state.myCards.size(), 11u);
}

// The CPU knocks on its first turn: three melds, the ace, and a king from the stock.
Deal cpuKnocksDeal() {
    return testing::laidOutDeal(1, cards("2S 4H 6H 8H 10H QH 2C 4C 6C 8C"),
                                cards("3S 4S 5S 7H 7D 7C 9S 9H 9D AS"), card("KD"), cards("KS"));
}

TEST(PlayerOptionsFlow, TheFastPaceShortensThePauseAndATapEndsIt) {
    for (bool fast : {false, true}) {
        StandInTable t(1, always(cpuKnocksDeal()));
        t.flow.setFastPace(fast);
        t.startGame();
        t.run(3);
        ASSERT_EQ(t.view.knocks(), 1);
        ASSERT_TRUE(t.flow.waitingForNextHand());
        t.run(1);
        EXPECT_EQ(t.view.text("handCountDown"),
                  fast ? "Next hand in 5 seconds" : "Next hand in 30 seconds");
        int deals = t.view.deals();
        t.flow.nextHandNow();
        t.view.finishMoves();
        EXPECT_EQ(t.view.deals(), deals + 1);
        EXPECT_FALSE(t.flow.waitingForNextHand());
        EXPECT_EQ(t.view.text("handCountDown"), "");
        // During a hand the tap does nothing.
        t.flow.nextHandNow();
        t.view.finishMoves();
        EXPECT_EQ(t.view.deals(), deals + 1);
    }
}

}  // namespace
}  // namespace vesk::game
