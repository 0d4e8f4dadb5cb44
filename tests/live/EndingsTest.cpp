// How a live game ends when one side stops: the 19th poll without a move, the other side's
// declaration found while moving, and a dealer whose shuffles never come or cannot be dealt.
#include <gtest/gtest.h>

#include "LiveStory.h"

namespace vesk::testing {
namespace {

using game::TurnPhase;

bool logSays(TableDevice& d, const std::string& text) {
    const auto& log = d.engine().log().lines();
    return std::any_of(log.begin(), log.end(), [&](const std::string& line) {
        return line.find(text) != std::string::npos;
    });
}

struct GoneCase {
    Backend backend;
    bool winnerAlreadyOther;  // the other player's code is in `winner` before the 19th poll
};

class OpponentGone : public ::testing::TestWithParam<GoneCase> {};

TEST_P(OpponentGone, TheNineteenthPollWithoutAMoveWinsByTheDeclineAndPaysOnce) {
    LiveStory s;
    if (!s.setUp(GetParam().backend, true)) GTEST_SKIP();
    s.createGame("5");
    s.openBoth();
    TableDevice& poster = *s.poster;
    const std::string posterCode = poster.globals().accountCode;
    const std::string claimantCode = s.claimant->globals().accountCode;

    // The claimant makes its first move and is gone (its device stops dead).
    ASSERT_TRUE(
        s.clock.advanceUntil([&] { return s.document()->value("statusIndex", 0) == 2; }, 120000));
    s.clock.remove(s.claimant->engine());
    ASSERT_TRUE(s.clock.advanceUntil([&] { return countersOf(poster).statusIndex == 3; }, 60000));
    ASSERT_TRUE(
        s.clock.advanceUntil([&] { return s.document()->value("statusIndex", 0) == 3; }, 2000));
    double moved = s.clock.now();
    if (GetParam().winnerAlreadyOther) {
        ASSERT_TRUE(s.merge({{"winner", claimantCode}}));
    }

    ASSERT_TRUE(s.clock.advanceUntil(
        [&] { return poster.text("gameTerminatedMessage") == live::opponentDeclinedText; },
        120000));
    EXPECT_NEAR(s.clock.now() - moved, 95000, 1000);
    EXPECT_EQ(countersOf(poster).pollRetries, 19);
    EXPECT_EQ(poster.view("homeBtn")->alpha, 1);
    EXPECT_EQ(poster.globals().level1GamesWonCount, 1);
    EXPECT_EQ(poster.reportedWins, std::vector<std::string>{"5"});
    s.clock.advance(200000);  // nothing more comes, nothing is paid again

    auto doc = s.document();
    if (GetParam().winnerAlreadyOther) {
        EXPECT_EQ(doc->value("winner", ""), claimantCode);
        EXPECT_EQ(doc->value("opponentReady", ""), "YES");
        EXPECT_EQ(s.gamePostings(posterCode), std::vector<long long>{-5});
        EXPECT_EQ(s.gamePostings(account::kHouseAccount), std::vector<long long>{10});
    } else {
        EXPECT_EQ(doc->value("winner", ""), posterCode);
        EXPECT_EQ(doc->value("opponentReady", ""), "DECLINED");
        EXPECT_EQ(s.gamePostings(posterCode), (std::vector<long long>{-5, 9}));
        EXPECT_EQ(s.gamePostings(account::kHouseAccount), (std::vector<long long>{10, -9}));
    }
    EXPECT_EQ(s.gamePostings(claimantCode), std::vector<long long>{-5});

    // The terminated table lets the player go home.
    EXPECT_TRUE(poster.tap("homeBtn"));
    EXPECT_TRUE(s.clock.advanceUntil([&] { return !poster.atTable(); }, 2000));
}

INSTANTIATE_TEST_SUITE_P(Stores, OpponentGone,
                         ::testing::Values(GoneCase{Backend::embedded, false},
                                           GoneCase{Backend::couch, false},
                                           GoneCase{Backend::embedded, true}),
                         [](const ::testing::TestParamInfo<GoneCase>& i) {
                             return std::string(i.param.backend == Backend::embedded ? "Embedded"
                                                                                     : "Couch") +
                                    (i.param.winnerAlreadyOther ? "WinnerAlreadyTheOther" : "");
                         });

TEST(LiveEnding, DeclinedFoundWhileMovingEndsTheGameAfterTheMoveWithNothingPaid) {
    LiveStory s;
    ASSERT_TRUE(s.setUp(Backend::embedded, true));
    s.createGame("5");
    s.openBoth();
    TableDevice& claimant = *s.claimant;
    ASSERT_TRUE(s.clock.advanceUntil(
        [&] { return claimant.state().turnPhase == TurnPhase::drawing; }, 60000));
    // The poster's device declares the claimant gone while it is on turn.
    ASSERT_TRUE(
        s.merge({{"opponentReady", "DECLINED"}, {"winner", s.poster->globals().accountCode}}));
    s.clock.remove(s.poster->engine());

    ASSERT_TRUE(s.clock.advanceUntil(
        [&] { return claimant.text("gameTerminatedMessage") == live::connectionTimeoutText; },
        60000));
    auto doc = s.document();
    EXPECT_EQ(doc->value("statusIndex", 0), 2);  // its move was still stored
    EXPECT_EQ(doc->value("opponentReady", ""), "DECLINED");
    EXPECT_EQ(claimant.globals().level1GamesWonCount, 0);
    EXPECT_EQ(s.gamePostings(claimant.globals().accountCode), std::vector<long long>{-5});
    EXPECT_EQ(s.gamePostings(account::kHouseAccount), std::vector<long long>{10});
}

TEST(LiveEnding, AShuffleListOf51NumbersIsNotDealtFromAndTheWaitGoesOn) {
    LiveStory s;
    ASSERT_TRUE(s.setUp(Backend::embedded, false));
    s.createGame("0");
    TableDevice& claimant = *s.claimant;
    s.openTable(claimant, false);
    std::vector<game::CardNumber> short51 = game::orderedDeck();
    short51.pop_back();
    ASSERT_TRUE(s.merge({{"statusIndex", 1},
                         {"firstShuffle", game::orderedDeck()},
                         {"secondShuffle", game::orderedDeck()},
                         {"thirdShuffle", short51}}));
    s.clock.advance(30000);
    EXPECT_EQ(countersOf(claimant).statusIndex, 0);
    EXPECT_TRUE(claimant.state().myCards.empty());
    EXPECT_EQ(claimant.text("opponentShuffleMessage"), live::waitingForShufflesText);
    EXPECT_TRUE(logSays(claimant, "thirdShuffle"));

    ASSERT_TRUE(s.merge({{"thirdShuffle", game::orderedDeck()}}));
    ASSERT_TRUE(s.clock.advanceUntil(
        [&] { return claimant.state().turnPhase == TurnPhase::drawing; }, 60000));
    EXPECT_EQ(countersOf(claimant).statusIndex, 1);
    EXPECT_EQ(claimant.state().myCards.size(), 10u);
    EXPECT_EQ(claimant.text("opponentShuffleMessage"), "");
}

TEST(LiveEnding, ADealerWhoseShufflesNeverComeLosesByTheDeclineAtTheNineteenthLook) {
    LiveStory s;
    ASSERT_TRUE(s.setUp(Backend::embedded, false));
    s.createGame("15");
    TableDevice& claimant = *s.claimant;
    s.openTable(claimant, false);
    ASSERT_TRUE(s.clock.advanceUntil([&] { return claimant.atTable(); }, 2000));
    double entered = s.clock.now();
    ASSERT_TRUE(s.clock.advanceUntil(
        [&] { return claimant.text("gameTerminatedMessage") == live::opponentDeclinedText; },
        120000));
    EXPECT_NEAR(s.clock.now() - entered, 90000, 1000);
    s.clock.advance(1000);
    EXPECT_EQ(s.document()->value("opponentReady", ""), "DECLINED");
    EXPECT_EQ(s.gamePostings(claimant.globals().accountCode), (std::vector<long long>{-15, 27}));
}

}  // namespace
}  // namespace vesk::testing
