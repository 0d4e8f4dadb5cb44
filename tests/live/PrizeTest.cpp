// Who is paid for a game won by points: the winner's own table decides, whatever the loser writes
// into the game document or posts to itself.
#include <gtest/gtest.h>

#include "LiveStory.h"

namespace vesk::testing {
namespace {

class LivePrize : public ::testing::TestWithParam<Backend> {};

TEST_P(LivePrize, TheWinnerByPointsIsPaidOnceThoughTheLoserWritesItselfAsWinner) {
    LiveStory s;
    if (!s.setUp(GetParam(), true)) GTEST_SKIP();
    s.createGame("5");
    s.openBoth();
    // Both stand at 99, so the next hand scored ends the game.
    for (TableDevice* d : {s.poster.get(), s.claimant.get()}) {
        d->state().myHandPoints = {99};
        d->state().opponentHandPoints = {99};
    }
    // The hand's knock is the game's last move; about 30 ms after it is stored, and before either
    // table has scored it, the other player (who loses unless the knock is undercut) names itself
    // the winner and pays itself a prize.
    ASSERT_TRUE(s.clock.advanceUntil(
        [&] { return s.poster->state().knocker || s.claimant->state().knocker; },
        4 * 3600 * 1000.0));
    ASSERT_TRUE(s.clock.advanceUntil([&] { return s.document()->value("knocked", false); }, 5000));
    s.clock.advance(30);
    ASSERT_FALSE(s.poster->flow().gameIsOver() || s.claimant->flow().gameIsOver());
    // The dealer (the poster) moves with the odd counters.
    const bool posterKnocked = s.document()->value("statusIndex", 0) % 2 == 1;
    TableDevice& peer = posterKnocked ? *s.claimant : *s.poster;
    const std::string peerCode = peer.globals().accountCode;
    ASSERT_TRUE(s.merge({{"winner", peerCode}}));
    ASSERT_TRUE(s.insertPosting(9, peerCode));

    ASSERT_TRUE(s.clock.advanceUntil(
        [&] { return s.poster->flow().gameIsOver() && s.claimant->flow().gameIsOver(); }, 60000));
    s.clock.advance(20000);
    const bool posterWon = game::totalOf(s.poster->state().myHandPoints) >= game::winningTotal;
    TableDevice& winner = posterWon ? *s.poster : *s.claimant;
    TableDevice& loser = posterWon ? *s.claimant : *s.poster;
    if (&winner == &peer) GTEST_LOG_(INFO) << "the knock was undercut: the peer's claim was true";
    auto sum = [](const std::vector<long long>& v) {
        long long total = 0;
        for (long long x : v)
            total += x;
        return total;
    };
    // The winner's table pays it the prize once; the loser's device pays it nothing (what the
    // peer posted to itself behind the game's back is its own).
    const long long peersOwn = 9;
    EXPECT_EQ(sum(s.gamePostings(winner.globals().accountCode)),
              -5 + 9 + (&winner == &peer ? peersOwn : 0));
    EXPECT_EQ(sum(s.gamePostings(loser.globals().accountCode)),
              -5 + (&loser == &peer ? peersOwn : 0));
    EXPECT_EQ(s.gamePostings(account::kHouseAccount), (std::vector<long long>{10, -9}));
    EXPECT_TRUE(loser.reportedWins.empty());
    EXPECT_EQ(winner.reportedWins, std::vector<std::string>{"5"});
}

TEST_P(LivePrize, AGameWhoseStakesWereNeverPostedPaysNoPrizeForTheDecline) {
    LiveStory s;
    if (!s.setUp(GetParam(), true)) GTEST_SKIP();
    // The claimant made the game document and was gone before its first posting.
    s.createGame("5", false);
    s.openBoth();
    s.clock.remove(s.claimant->engine());
    TableDevice& poster = *s.poster;
    ASSERT_TRUE(s.clock.advanceUntil(
        [&] { return poster.text("gameTerminatedMessage") == live::opponentDeclinedText; },
        200000));
    s.clock.advance(30000);
    EXPECT_TRUE(s.gamePostings(poster.globals().accountCode).empty());
    EXPECT_TRUE(s.gamePostings(account::kHouseAccount).empty());
    const auto& log = poster.engine().log().lines();
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) {
        return l.find("are not stored, no prize") != std::string::npos;
    }));
}

INSTANTIATE_TEST_SUITE_P(Stores, LivePrize, ::testing::Values(Backend::embedded, Backend::couch),
                         backendName);

}  // namespace
}  // namespace vesk::testing
