// Hands of a stake game laid out card by card, played by taps on two devices: the counters of
// the first hand, draws from both piles, a knock and a going-Vesk knock scored alike on both
// sides, and the money of a game won by points.
#include <gtest/gtest.h>

#include "LiveStory.h"

namespace vesk::testing {
namespace {

using game::TurnPhase;

class LiveHands : public ::testing::TestWithParam<Backend> {};

TEST_P(LiveHands, AKnockAndAGoingVeskWinTheStakeGameByPointsOnBothTables) {
    LiveStory s;
    if (!s.setUp(GetParam(), false)) GTEST_SKIP();
    // The poster deals both hands; the claimant scores the first and so plays first again.
    s.poster->deals.push_back(dealOf(1, cards("2H 4H 6H 8H 10H JS QS KS 7C 3D"),
                                     cards("AS 2S 3S 5D 5C 5H 9C 9H KD QC"), cards("9S")[0],
                                     cards("2C 7D")));
    s.poster->deals.push_back(dealOf(1, cards("2H 4H 6H 8H 10H JS QS KS 9C 3C"),
                                     cards("AS 2S 3S 4D 5D 6D 7C 7H 7S KH"), cards("2D")[0],
                                     cards("4S")));
    s.createGame("45");
    TableDevice& poster = *s.poster;
    TableDevice& claimant = *s.claimant;

    // The poster publishes its shuffles with the counter 1 before the claimant looks.
    s.openTable(poster, true);
    ASSERT_TRUE(s.clock.advanceUntil([&] { return poster.atTable(); }, 2000));
    ASSERT_TRUE(
        s.clock.advanceUntil([&] { return s.document()->value("statusIndex", 0) == 1; }, 2000));
    double published = s.clock.now();
    s.openTable(claimant, false);
    EXPECT_TRUE(s.clock.advanceUntil(
        [&] { return claimant.atTable() && countersOf(claimant).statusIndex == 1; }, 2000));
    // A live game cannot be left by the home button: it is hidden.
    EXPECT_EQ(poster.view("homeBtn")->alpha, 0);
    EXPECT_EQ(claimant.view("homeBtn")->alpha, 0);

    // Move 2: the claimant takes the discard top and throws the king.
    waitForPhase(s, claimant, TurnPhase::drawing);
    expectSameTable(claimant, poster, "after the deal");
    drawFrom(s, claimant, true);
    throwCard(s, claimant, cards("KD")[0]);
    EXPECT_EQ(s.document()->value("statusIndex", 0), 2);
    EXPECT_EQ(countersOf(poster).statusIndex, 1);
    // The poster's first poll comes 20 s after its shuffles were stored, and takes move 2.
    ASSERT_TRUE(s.clock.advanceUntil([&] { return countersOf(poster).statusIndex == 2; }, 30000));
    EXPECT_NEAR(s.clock.now() - published, 20000, 100);
    EXPECT_EQ(countersOf(poster).pollRetries, 0);
    EXPECT_EQ(poster.sounds().back().file, "bell.wav");

    // Move 3: the poster draws the stock's top and throws.
    waitForPhase(s, poster, TurnPhase::drawing);
    expectSameTable(poster, claimant, "when move 2 has been replayed");
    drawFrom(s, poster, false);
    throwCard(s, poster, cards("KS")[0]);
    EXPECT_EQ(s.document()->value("statusIndex", 0), 3);

    // Move 4: the claimant draws 7D and knocks with 7 against the poster's 62.
    waitForPhase(s, claimant, TurnPhase::drawing);
    expectSameTable(claimant, poster, "when move 3 has been replayed");
    drawFrom(s, claimant, false);
    knock(s, claimant);
    ASSERT_TRUE(s.clock.advanceUntil(
        [&] {
            return poster.state().myHandPoints.size() == 1 &&
                   claimant.state().myHandPoints.size() == 1;
        },
        60000));
    EXPECT_EQ(claimant.state().myHandPoints, std::vector<int>{55});
    EXPECT_EQ(claimant.text("balanceDeadWoodWeight"), "Hand Points: 55");
    EXPECT_EQ(poster.text("balanceDeadWoodWeight"), "Hand Points: 55");
    expectSameTable(poster, claimant, "after the knock");

    // The second hand: the claimant draws 4S and goes Vesk at once, against 42.
    waitForPhase(s, claimant, TurnPhase::drawing);
    expectSameTable(claimant, poster, "after the second deal");
    drawFrom(s, claimant, false);
    ASSERT_TRUE(s.clock.advanceUntil(
        [&] { return poster.flow().gameIsOver() && claimant.flow().gameIsOver(); }, 60000));
    EXPECT_TRUE(s.document()->value("goingVesk", false));
    EXPECT_EQ(claimant.text("balanceDeadWoodWeight"), "Hand Points (Going Vesk): 62");
    EXPECT_EQ(poster.text("balanceDeadWoodWeight"), "Hand Points (Going Vesk): 62");
    expectSameTable(poster, claimant, "at the end");

    // The winner's device records itself and posts the prize; the house keeps 9 of 90.
    s.clock.advance(2000);
    EXPECT_EQ(s.document()->value("winner", ""), claimant.globals().accountCode);
    EXPECT_EQ(s.gamePostings(claimant.globals().accountCode), (std::vector<long long>{-45, 81}));
    EXPECT_EQ(s.gamePostings(poster.globals().accountCode), (std::vector<long long>{-45}));
    EXPECT_EQ(s.gamePostings(account::kHouseAccount), (std::vector<long long>{90, -81}));
    EXPECT_EQ(claimant.globals().level3GamesWonCount, 1);
    EXPECT_EQ(claimant.reportedWins, std::vector<std::string>{"45"});
    EXPECT_EQ(poster.globals().level3GamesPlayedCount, 1);
    EXPECT_EQ(poster.globals().level3GamesWonCount, 0);
    EXPECT_TRUE(claimant.text("gameOverCountDown").starts_with("CONGRATULATIONS, back to menu in"));
    EXPECT_TRUE(poster.text("gameOverCountDown").starts_with("Better luck next time"));
}

TEST(LiveHandsAcross, PollsAfterAKnockCountOnIntoTheNextHand) {
    LiveStory s;
    ASSERT_TRUE(s.setUp(Backend::embedded, false));
    s.poster->deals.push_back(dealOf(1, cards("2H 4H 6H 8H 10H JS QS KS 7C 3D"),
                                     cards("AS 2S 3S 5D 5C 5H 9C 9H KD QC"), cards("9S")[0],
                                     cards("2C 7D")));
    s.createGame("45");
    TableDevice& poster = *s.poster;
    TableDevice& claimant = *s.claimant;
    s.openBoth();
    drawFrom(s, claimant, true);
    throwCard(s, claimant, cards("KD")[0]);
    drawFrom(s, poster, false);
    throwCard(s, poster, cards("KS")[0]);
    drawFrom(s, claimant, false);
    knock(s, claimant);

    // The claimant's polls after its knock find nothing through the next-hand countdown, and
    // the count goes on in the next hand, which the poster deals.
    ASSERT_TRUE(s.clock.advanceUntil(
        [&] {
            return claimant.state().myHandPoints.size() == 1 &&
                   countersOf(claimant).statusIndex == 1;
        },
        120000));
    int counted = countersOf(claimant).pollRetries;
    EXPECT_EQ(counted, 6);
    drawFrom(s, claimant, false);
    waitForPhase(s, claimant, TurnPhase::throwing);
    throwCard(s, claimant, claimant.state().worstCard);
    s.clock.remove(poster.engine());
    ASSERT_TRUE(
        s.clock.advanceUntil([&] { return s.document()->value("statusIndex", 0) == 2; }, 2000));
    double moved = s.clock.now();
    ASSERT_TRUE(s.clock.advanceUntil(
        [&] { return claimant.text("gameTerminatedMessage") == live::opponentDeclinedText; },
        120000));
    // 13 further polls without a move, the first 5 s after the move was stored.
    EXPECT_NEAR(s.clock.now() - moved, (19 - counted) * 5000.0, 1000);
    EXPECT_EQ(countersOf(claimant).pollRetries, 19);
}

TEST(LiveHandsAcross, APollDueDuringADealIsMadeWhenTheFirstTurnBeginsIfTheOpponentPlaysFirst) {
    LiveStory s;
    ASSERT_TRUE(s.setUp(Backend::embedded, false));
    s.createGame("0");
    TableDevice& poster = *s.poster;
    TableDevice& claimant = *s.claimant;
    s.openBoth();
    auto link = [](TableDevice& d) { return dynamic_cast<live::LiveGame*>(d.scene().liveLink()); };
    ASSERT_TRUE(s.clock.advanceUntil([&] { return claimant.state().dealInProgress; }, 20000));
    // Both polls fall due while the cards are still being dealt.
    link(poster)->pollOpponentMove();
    link(claimant)->pollOpponentMove();
    s.clock.advance(100);
    EXPECT_EQ(countersOf(poster).pollRetries, 0);
    EXPECT_EQ(countersOf(claimant).pollRetries, 0);

    // The dealer waits for the first move: its poll is made as the opponent's turn begins.
    ASSERT_TRUE(s.clock.advanceUntil(
        [&] { return poster.state().turnPhase == TurnPhase::opponentsTurn; }, 30000));
    s.clock.advance(100);
    EXPECT_EQ(countersOf(poster).pollRetries, 1);
    // The claimant plays first: it polls only after its own move.
    waitForPhase(s, claimant, TurnPhase::drawing);
    s.clock.advance(20000);
    EXPECT_EQ(countersOf(claimant).pollRetries, 0);
}

INSTANTIATE_TEST_SUITE_P(Stores, LiveHands, ::testing::Values(Backend::embedded, Backend::couch),
                         backendName);

}  // namespace
}  // namespace vesk::testing
