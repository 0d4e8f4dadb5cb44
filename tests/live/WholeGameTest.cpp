// A whole live game between two devices on one clock: both play by the CPU's rules, and after
// every move the two tables hold the same cards.
#include <gtest/gtest.h>

#include "LiveStory.h"

namespace vesk::testing {
namespace {

class WholeLiveGame : public ::testing::TestWithParam<Backend> {};

TEST_P(WholeLiveGame, TwoDevicesPlayAFreeGameToItsEndWithTheSameTableAtEveryTurn) {
    LiveStory s;
    if (!s.setUp(GetParam(), true)) GTEST_SKIP();

    // The poster has a game against the CPU saved from before.
    s.poster->openGame();
    s.poster->advance(20000);
    s.poster->app().gotoScene("menu");
    ASSERT_TRUE(s.poster->advanceUntil([&] { return !s.poster->atTable(); }, 2000));
    s.poster->advance(500);
    auto saved = s.poster->files().read("gameStatus.json");
    ASSERT_TRUE(saved);
    s.poster->globals().cpuGamesPlayedCount = 0;

    s.createGame("0");
    s.openBoth();
    auto over = [&] {
        return s.poster->atTable() && s.claimant->atTable() && s.poster->flow().gameIsOver() &&
               s.claimant->flow().gameIsOver();
    };
    int checks = playChecking(s, over, 4 * 3600 * 1000.0);
    ASSERT_TRUE(over());
    EXPECT_GE(checks, 10);
    GTEST_LOG_(INFO) << checks << " turns, " << s.poster->state().myHandPoints.size() << " hands, "
                     << s.clock.now() / 1000 << " s";
    expectSameTable(*s.poster, *s.claimant, "at the end");

    bool posterWon = game::totalOf(s.poster->state().myHandPoints) >= game::winningTotal;
    TableDevice& winner = posterWon ? *s.poster : *s.claimant;
    TableDevice& loser = posterWon ? *s.claimant : *s.poster;
    EXPECT_EQ(winner.reportedWins, std::vector<std::string>{"0"});
    EXPECT_TRUE(loser.reportedWins.empty());
    EXPECT_EQ(winner.globals().freeGamesWonCount, 1);
    EXPECT_EQ(loser.globals().freeGamesWonCount, 0);
    EXPECT_EQ(winner.globals().freeGamesPlayedCount, 1);
    EXPECT_EQ(loser.globals().freeGamesPlayedCount, 1);

    // Both count down to the menu; a free game writes no winner and posts nothing, and a live
    // game leaves the saved game against the CPU as it was.
    EXPECT_TRUE(s.clock.advanceUntil([&] { return !s.poster->atTable() && !s.claimant->atTable(); },
                                     33000));
    auto doc = s.document();
    ASSERT_TRUE(doc);
    EXPECT_FALSE(doc->contains("winner"));
    EXPECT_TRUE(s.gamePostings(s.poster->globals().accountCode).empty());
    EXPECT_TRUE(s.gamePostings(account::kHouseAccount).empty());
    EXPECT_EQ(s.poster->files().read("gameStatus.json"), saved);
    EXPECT_FALSE(s.claimant->files().exists("gameStatus.json"));
}

// The first whole stretch of frames in which `phaseOf(d)` is `phase`, in milliseconds of `now`.
double firstTurnMs(const std::function<void()>& frame, const std::function<double()>& now,
                   TableDevice& d, const std::function<game::TurnPhase(TableDevice&)>& phaseOf,
                   game::TurnPhase phase) {
    double from = -1;
    for (int i = 0; i < 60 * 120; ++i) {
        frame();
        bool in = phaseOf(d) == phase;
        if (in && from < 0) from = now();
        if (!in && from >= 0) return now() - from;
    }
    return -1;
}

// Autoplay at a live table moves at the CPU's pace, so that a live game of two autoplaying
// devices is no slower than one against the CPU; against the CPU it keeps a player's pace.
TEST(WholeLiveGameAutoplay, AnAutoplayingDeviceTakesItsTurnAtTheCpusPace) {
    TableDeviceOptions o;
    o.sceneOptions = [](table::GameSceneOptions& options) { options.autoplay = true; };
    TableDevice cpuGame(o);
    cpuGame.openGame();
    auto frame = [&] { cpuGame.engine().frame(); };
    auto now = [&] { return cpuGame.engine().now(); };
    // The player's turn against the CPU, from the draw phase to the CPU's turn; then the CPU's,
    // its draw and its throw on the ticks two and three seconds in, and the cards' flights.
    auto ownPhase = [](TableDevice& d) {
        game::TurnPhase p = d.state().turnPhase;
        return p == game::TurnPhase::throwing ? game::TurnPhase::drawing : p;
    };
    double playerTurn = firstTurnMs(frame, now, cpuGame, ownPhase, game::TurnPhase::drawing);
    double cpuTurn = firstTurnMs(
        frame, now, cpuGame, [](TableDevice& d) { return d.state().turnPhase; },
        game::TurnPhase::opponentsTurn);
    ASSERT_GT(cpuTurn, 0);

    LiveStory s;
    ASSERT_TRUE(s.setUp(Backend::embedded, true));
    s.createGame("0");
    s.openBoth();
    // The claimant plays first.
    double liveTurn = firstTurnMs([&] { s.clock.frame(); }, [&] { return s.clock.now(); },
                                  *s.claimant, ownPhase, game::TurnPhase::drawing);
    ASSERT_GT(liveTurn, 0);
    // Beyond the CPU's turn only the local hand's own flights: the drawn card's into the hand
    // and the hand laid out again, which the CPU's hidden hand does not show.
    // Either turn is measured to a frame.
    EXPECT_LE(liveTurn, cpuTurn + 1000 + 2 * engine::Engine::kFrameMs)
        << "the CPU's turn takes " << cpuTurn << " ms";
    EXPECT_GT(playerTurn, liveTurn + 2000) << "a player's pace against the CPU";
}

INSTANTIATE_TEST_SUITE_P(Stores, WholeLiveGame,
                         ::testing::Values(Backend::embedded, Backend::couch), backendName);

}  // namespace
}  // namespace vesk::testing
