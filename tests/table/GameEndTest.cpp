// Whole games: to 100 with an idle player, a win that is counted and reported, the table without
// sound, and autoplay.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/TableDevice.h"

namespace vesk::testing {
namespace {

using game::TurnPhase;

bool over(TableDevice& t) {
    return t.atTable() && game::gameOver(t.state().myHandPoints, t.state().opponentHandPoints);
}

TEST(GameEnd, AnIdlePlayersWholeGameEndsAndLeavesNoSavedGame) {
    TableDevice t;
    t.openGame();
    EXPECT_EQ(t.globals().cpuGamesPlayedCount, 1);
    // Twelve hours of play at most; an idle player's game takes far less.
    ASSERT_TRUE(t.advanceUntil([&] { return over(t); }, 12 * 3600 * 1000.0));
    const auto& s = t.state();
    bool won = game::totalOf(s.myHandPoints) >= 100;
    EXPECT_EQ(s.myHandPoints.size(), s.opponentHandPoints.size());
    EXPECT_GE(s.myHandPoints.size(), 2u);
    EXPECT_FALSE(t.files().exists(game::savedGameFile));
    EXPECT_EQ(t.globals().cpuGamesPlayedCount, 1);
    EXPECT_EQ(t.globals().cpuGamesWonCount, won ? 1 : 0);
    EXPECT_EQ(t.reportedWins, won ? std::vector<std::string>{"cpu"} : std::vector<std::string>{});
    auto stats = nlohmann::json::parse(t.files().read("gameStatistics.json").value_or("{}"));
    EXPECT_EQ(stats["cpuGamesPlayedCount"], 1);
    EXPECT_EQ(stats["cpuGamesWonCount"], won ? 1 : 0);

    // The last result stays; no countdown, no return to the menu by itself.
    std::string result = t.text("balanceDeadWoodWeight");
    t.advance(60000);
    EXPECT_TRUE(t.atTable());
    EXPECT_EQ(t.text("balanceDeadWoodWeight"), result);
    for (const char* id : {"handCountDown", "gameOverCountDown"}) {
        std::string text = t.text(id);
        EXPECT_TRUE(text.empty() || text == "<none>") << id << ": " << text;
    }
    EXPECT_TRUE(s.canGoHome);
    t.tap("homeBtn");
    t.advance(500);
    EXPECT_EQ(t.engine().scenes().current(), "menu");
    EXPECT_FALSE(t.files().exists(game::savedGameFile));  // leaving a finished game saves nothing
}

TEST(GameEnd, AHandThatTakesTheLocalTotalPast100WinsTheGame) {
    TableDevice t;
    t.deals.push_back(dealOf(2, cards("3H 4H 5H 6H 9S 9D 9C 9H AD 2S"),
                             cards("JS QS KS 5C 5D 5S 2C 3D 6C AC"), cards("8D")[0], cards("KC")));
    t.openGame();
    t.untilPhase(TurnPhase::drawing);
    t.state().myHandPoints = {95};
    t.state().opponentHandPoints = {0};
    t.tapCard(t.state().stockPile.back());
    t.untilPhase(TurnPhase::throwing);
    t.advance(500);
    t.tap("knockBtn");
    ASSERT_TRUE(t.advanceUntil([&] { return over(t); }, 10000));
    EXPECT_EQ(t.state().myHandPoints, (std::vector<int>{95, 9}));
    EXPECT_EQ(t.text("myTotalGamePoints"), "[ Total: 104 ]");
    EXPECT_TRUE(t.state().localPlayerWon);
    EXPECT_EQ(t.globals().cpuGamesWonCount, 1);
    EXPECT_EQ(t.reportedWins, std::vector<std::string>{"cpu"});
    EXPECT_FALSE(t.files().exists(game::savedGameFile));
    t.advance(31000);
    EXPECT_TRUE(t.atTable());
    EXPECT_EQ(t.state().turnPhase, TurnPhase::throwing);  // no next hand
}

TEST(GameEnd, WithTheSoundSwitchOffTheTableIsSilent) {
    TableDevice t;
    t.globals().soundOn = false;
    t.openGame();
    // A deal, both players' turns, knocks and showdowns: whatever a minute and a half brings.
    t.advance(90000);
    EXPECT_TRUE(t.sounds().empty());
    t.globals().soundOn = true;
    t.advance(40000);
    EXPECT_FALSE(t.sounds().empty());
}

TEST(GameEnd, AutoplayPlaysTheLocalHandToAShowdown) {
    TableDevice t;
    t.openGame();
    t.flow().setAutoplay(true);
    ASSERT_TRUE(t.advanceUntil([&] { return !t.state().myHandPoints.empty(); }, 3600 * 1000.0));
    EXPECT_TRUE(t.state().knocker.has_value());
    EXPECT_EQ(t.view("gameScoreBoard")->alpha, 0.5);
}

}  // namespace
}  // namespace vesk::testing
