// The store out of reach in the middle of a live game: a write that failed is sent again every
// 5 s, so a short outage is harmless; a long one ends the game on both tables with nothing
// written and nothing paid.
#include <gtest/gtest.h>

#include "LiveStory.h"

namespace vesk::testing {
namespace {

using game::TurnPhase;

TEST(UnreachableStore, AMoveThatCouldNotBeStoredIsSentAgainAndTheGameGoesOn) {
    LiveStory s;
    if (!s.setUp(Backend::couch, true, true)) GTEST_SKIP();
    s.createGame("0");
    s.openBoth();
    TableDevice& claimant = *s.claimant;
    ASSERT_TRUE(s.clock.advanceUntil(
        [&] { return claimant.state().turnPhase == TurnPhase::drawing; }, 60000));
    s.relay->cut();
    // The claimant moves while the store is out of reach, then it comes back.
    ASSERT_TRUE(s.clock.advanceUntil([&] { return countersOf(claimant).statusIndex == 2; }, 20000));
    s.clock.advance(12000);
    EXPECT_EQ(s.document()->value("statusIndex", 0), 1);
    s.relay->mend();
    ASSERT_TRUE(s.clock.advanceUntil(
        [&] {
            return countersOf(claimant).statusIndex == 3 &&
                   claimant.state().turnPhase == TurnPhase::drawing;
        },
        60000));
    EXPECT_EQ(countersOf(*s.poster).statusIndex, 3);
    expectSameTable(claimant, *s.poster, "after the outage");
    EXPECT_EQ(claimant.text("gameTerminatedMessage"), "<none>");
}

TEST(UnreachableStore, TheServerGoneMidGameEndsBothTablesWithNothingPaid) {
    LiveStory s;
    if (!s.setUp(Backend::couch, true, true)) GTEST_SKIP();
    s.createGame("5");
    s.openBoth();
    ASSERT_TRUE(
        s.clock.advanceUntil([&] { return countersOf(*s.poster).statusIndex >= 4; }, 300000));
    s.relay->cut();
    ASSERT_TRUE(s.clock.advanceUntil(
        [&] {
            return s.poster->text("gameTerminatedMessage") == live::connectionTimeoutText &&
                   s.claimant->text("gameTerminatedMessage") == live::connectionTimeoutText;
        },
        300000));
    s.relay->mend();
    s.clock.advance(10000);
    EXPECT_FALSE(s.document()->contains("winner"));
    EXPECT_EQ(s.document()->value("opponentReady", ""), "YES");
    EXPECT_EQ(s.gamePostings(s.poster->globals().accountCode), std::vector<long long>{-5});
    EXPECT_EQ(s.gamePostings(s.claimant->globals().accountCode), std::vector<long long>{-5});
    EXPECT_EQ(s.gamePostings(account::kHouseAccount), std::vector<long long>{10});
    EXPECT_EQ(s.poster->globals().level1GamesWonCount + s.claimant->globals().level1GamesWonCount,
              0);
}

}  // namespace
}  // namespace vesk::testing
