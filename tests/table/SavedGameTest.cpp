// Leaving the table and coming back: the saved game, what it holds, the resume, the home button,
// moves finished before the game is saved, and saved games that cannot be used.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "support/TableDevice.h"

namespace vesk::testing {
namespace {

using game::TurnPhase;
using nlohmann::json;

game::Deal knockDeal() {
    return dealOf(2, cards("3H 4H 5H 9S 9D 9C AD 2C 2D 3S"), cards("JS QS KS 7C 7D 7H 7S 6H 5C 3C"),
                  cards("8D")[0], cards("KC 10H 8H"));
}

json savedFile(TableDevice& t) {
    auto text = t.files().read(game::savedGameFile);
    return text ? json::parse(*text) : json();
}

// Leaves by the home button and waits for the menu.
void goHome(TableDevice& t) {
    ASSERT_TRUE(t.state().canGoHome);
    t.tap("homeBtn");
    t.advance(500);
    ASSERT_EQ(t.engine().scenes().current(), "menu");
}

// The visible table, compared card by card, and the stacking of the views both tables hold.
void expectSameTable(const game::SavedTable& a, const game::SavedTable& b) {
    EXPECT_EQ(a.gameScoreBoardAlpha, b.gameScoreBoardAlpha);
    EXPECT_EQ(a.knockBtnAlpha, b.knockBtnAlpha);
    EXPECT_EQ(a.knockAlpha, b.knockAlpha);
    for (int n = 1; n <= 52; ++n) {
        EXPECT_EQ(a.cards[static_cast<std::size_t>(n - 1)],
                  b.cards[static_cast<std::size_t>(n - 1)])
            << "card " << n;
    }
    auto common = [](const std::vector<std::string>& ids, const std::vector<std::string>& other) {
        std::vector<std::string> out;
        for (const auto& id : ids)
            if (std::find(other.begin(), other.end(), id) != other.end()) out.push_back(id);
        return out;
    };
    EXPECT_EQ(common(a.groupIDs, b.groupIDs), common(b.groupIDs, a.groupIDs));
}

TEST(SavedGame, LeavingInTheDrawPhaseAndResumingGivesTheSameTable) {
    TableDevice t;
    t.deals.push_back(knockDeal());
    t.openGame();
    double start = t.untilPhase(TurnPhase::drawing);
    t.advance(start + 5000 - t.now());  // the fifth tick has shown 26
    EXPECT_EQ(t.text("throwCountDown"), "26");
    game::SavedTable before = t.scene().table().capture();
    game::TableState rules = t.state();
    goHome(t);

    json saved = savedFile(t);
    EXPECT_EQ(saved["turnPhase"], "draw");
    EXPECT_EQ(saved["throwCountDown"], 25);
    EXPECT_EQ(saved["opponentName"], "CPU");
    EXPECT_EQ(saved["dealer"], 2);
    EXPECT_EQ(saved["myCards"].size(), 10u);
    EXPECT_EQ(saved["cardNo" + std::to_string(rules.stockPile.back()) + "alpha"], 1);
    EXPECT_EQ(saved["cardNo" + std::to_string(rules.myCards.front()) + "alpha"], 0);
    EXPECT_FALSE(saved.contains("knocker"));
    EXPECT_FALSE(saved.contains("handCountDown"));
    EXPECT_FALSE(saved.contains("discardPileTop"));
    EXPECT_EQ(saved.size(), 19u + 3u + 3u * 52u + 1u);  // 22 rule keys less the 3 without a value
    EXPECT_EQ(t.globals().adsCoordinator, 5);

    t.openGame(false);
    EXPECT_EQ(t.globals().cpuGamesPlayedCount, 1);  // a resume is not a new game
    double resumed = t.enteredAt();
    const auto& s = t.state();
    EXPECT_EQ(s.myCards, rules.myCards);
    EXPECT_EQ(s.opponentCards, rules.opponentCards);
    EXPECT_EQ(s.stockPile, rules.stockPile);
    EXPECT_EQ(s.discardPile, rules.discardPile);
    EXPECT_EQ(s.turnPhase, TurnPhase::drawing);
    EXPECT_TRUE(s.canGoHome);  // the home button works at once
    expectSameTable(t.scene().table().capture(), before);
    EXPECT_EQ(t.text("Instructions"), game::drawInstruction);
    EXPECT_EQ(t.text("stockCardsCount"), "31");
    EXPECT_EQ(t.text("discardCardsCount"), "1");
    EXPECT_EQ(t.text("Opponent"), "CPU");  // the name stays on the resumed table
    // The timer counts on from the saved second.
    t.advance(resumed + 1000 - t.now());
    EXPECT_EQ(t.text("throwCountDown"), "25");
    t.advance(resumed + 25000 - t.now());
    EXPECT_EQ(t.state().myCards.size(), 10u);
    t.advance(1000);
    EXPECT_EQ(t.state().myCards.size(), 11u);  // the automatic draw, 26 ticks after the resume
}

TEST(SavedGame, LeavingWhileAResultIsShownAndResumingShowsItAgain) {
    TableDevice t;
    t.deals.push_back(knockDeal());
    t.openGame();
    t.untilPhase(TurnPhase::drawing);
    t.tapCard(t.state().stockPile.back());
    t.untilPhase(TurnPhase::throwing);
    t.advance(500);
    t.tap("knockBtn");
    ASSERT_TRUE(t.advanceUntil([&] { return t.view("gameScoreBoard")->alpha > 0; }));
    t.advance(3000);  // the third tick has shown 28 seconds
    EXPECT_EQ(t.text("handCountDown"), "Next hand in 28 seconds");
    game::SavedTable before = t.scene().table().capture();
    goHome(t);
    json saved = savedFile(t);
    EXPECT_EQ(saved["gameScoreBoardAlpha"], 0.5);
    EXPECT_EQ(saved["handCountDown"], 27);
    EXPECT_EQ(saved["knocker"], "me");
    EXPECT_EQ(saved["knockerMelds"], json::parse(R"(["R",42,43,44,"S",9,22,35])"));

    t.openGame(false);
    double resumed = t.enteredAt();
    const auto& s = t.state();
    EXPECT_EQ(s.myHandPoints, std::vector<int>{0});  // shown again, not scored again
    EXPECT_EQ(s.opponentHandPoints, std::vector<int>{10});
    EXPECT_EQ(s.dealer, 1);
    EXPECT_TRUE(s.canGoHome);
    expectSameTable(t.scene().table().capture(), before);
    EXPECT_EQ(t.text("balanceDeadWoodWeight"), "Hand Points (Undercut): 10");
    EXPECT_EQ(t.text("opponentTotalGamePoints"), "[ Total: 10 ]");
    EXPECT_EQ(t.text("myTotalGamePoints"), "[ Total: 0 ]");
    EXPECT_EQ(t.text("opponentGamePoints"), "  10  ");
    EXPECT_EQ(t.text("myDeadWoodWeight"), "8");
    EXPECT_EQ(t.text("Instructions"), "<none>");
    t.advance(resumed + 1000 - t.now());
    EXPECT_EQ(t.text("handCountDown"), "Next hand in 27 seconds");
    // The hand countdown runs out and the CPU, which scored, plays first.
    t.advance(26000);
    EXPECT_EQ(t.text("handCountDown"), "Next hand in 1 seconds");
    t.advance(1000);
    EXPECT_EQ(t.text("handCountDown"), "");  // 0 seconds, and the cards gather
    t.untilPhase(TurnPhase::opponentsTurn);
    EXPECT_EQ(t.state().opponentHandPoints, std::vector<int>{10});
}

TEST(SavedGame, AMoveUnderWayIsFinishedBeforeTheGameIsSaved) {
    // The timer's throw leaves the home button working while the card flies; leaving then
    // saves the table as it stands once the throw has landed and the CPU's turn has begun.
    TableDevice t;
    t.deals.push_back(knockDeal());
    t.openGame();
    t.untilPhase(TurnPhase::drawing);
    t.tapCard(t.state().stockPile.back());
    double throwing = t.untilPhase(TurnPhase::throwing);
    t.advance(throwing + 31000 - t.now());
    ASSERT_TRUE(t.state().tapCardBeingHandled);
    ASSERT_TRUE(t.state().canGoHome);
    std::size_t soundsBefore = t.sounds().size();
    t.tap("homeBtn");
    t.advance(500);
    ASSERT_EQ(t.engine().scenes().current(), "menu");
    EXPECT_EQ(t.sounds().size(), soundsBefore);  // finished silently

    json saved = savedFile(t);
    EXPECT_EQ(saved["turnPhase"], "opponentsTurn");
    EXPECT_EQ(saved["throwCountDown"], 30);
    EXPECT_EQ(saved["myCards"].size(), 10u);
    EXPECT_EQ(saved["discardPile"].back(), cards("KC")[0]);
    EXPECT_EQ(saved["cardNo" + std::to_string(cards("KC")[0]) + "x"], 0.6 * 1280 - 50);

    t.openGame(false);
    double resumed = t.enteredAt();
    EXPECT_EQ(t.text("Instructions"), game::restoredOpponentsTurnInstruction);
    EXPECT_FALSE(t.state().canGoHome);
    // The CPU's turn goes on: its draw on the second tick, its throw on the third.
    t.advance(resumed + 2000 - t.now());
    EXPECT_EQ(t.state().opponentCards.size(), 11u);
    double back = t.untilPhase(TurnPhase::drawing);
    EXPECT_NEAR(back - resumed, 3500, 20);
}

TEST(SavedGame, AGameClosedBetweenTheCpusDrawAndItsThrowResumesWithTheThrow) {
    // The app can be closed at any moment, also in the second between the CPU's draw and its
    // throw: the resumed CPU throws from the eleven cards it saved, on the next tick.
    TableDevice t;
    t.deals.push_back(knockDeal());
    t.openGame();
    t.untilPhase(TurnPhase::drawing);
    t.tapCard(t.state().stockPile.back());
    double throwing = t.untilPhase(TurnPhase::throwing);
    t.advance(throwing + 31000 - t.now());  // the timer throws the worst card
    double cpuTurn = t.untilPhase(TurnPhase::opponentsTurn);
    t.advance(cpuTurn + 2500 - t.now());
    ASSERT_EQ(t.state().opponentCards.size(), 11u);
    ASSERT_EQ(t.state().throwCountDown, 28);
    game::CardNumber worst = t.state().worstCard;
    std::size_t discards = t.state().discardPile.size();
    t.engine().scenes().leaveCurrent();
    EXPECT_EQ(savedFile(t)["opponentCards"].size(), 11u);

    t.openGame(false);
    double resumed = t.enteredAt();
    double back = t.untilPhase(TurnPhase::drawing, 5000);
    EXPECT_NEAR(back - resumed, 1500, 20);
    EXPECT_EQ(t.state().opponentCards.size(), 10u);
    EXPECT_EQ(t.state().discardPile.size(), discards + 1);
    EXPECT_EQ(t.state().discardPile.back(), worst);
}

TEST(SavedGame, AKnockUnderWayIsPlayedToItsResultBeforeTheGameIsSaved) {
    TableDevice t;
    t.deals.push_back(knockDeal());
    t.openGame();
    t.untilPhase(TurnPhase::drawing);
    t.tapCard(t.state().stockPile.back());
    t.untilPhase(TurnPhase::throwing);
    t.advance(500);
    t.tap("knockBtn");
    t.advance(700);
    ASSERT_TRUE(t.state().canGoHome);
    goHome(t);
    json saved = savedFile(t);
    EXPECT_EQ(saved["gameScoreBoardAlpha"], 0.5);
    EXPECT_EQ(saved["opponentHandPoints"], json::array({10}));
    EXPECT_EQ(saved["knockBeingHandled"], false);
    t.openGame(false);
    EXPECT_EQ(t.text("balanceDeadWoodWeight"), "Hand Points (Undercut): 10");
}

TEST(SavedGame, TheHomeButtonWorksExactlyWhenTheFlowAllowsIt) {
    TableDevice t;
    t.deals.push_back(knockDeal());
    t.openGame();
    auto expectHome = [&](bool works, const char* when) {
        EXPECT_EQ(t.state().canGoHome, works) << when;
        if (works) return;  // a tap would leave; the last check below does
        t.tap("homeBtn");
        EXPECT_FALSE(t.engine().scenes().changing()) << when;
    };
    t.advance(3000);
    expectHome(false, "during the deal");
    t.untilPhase(TurnPhase::drawing);
    expectHome(true, "in the draw phase");
    t.tapCard(t.state().stockPile.back());
    expectHome(false, "while the drawn card moves");
    t.advance(1200);
    expectHome(false, "while the hand is laid out");
    t.untilPhase(TurnPhase::throwing);
    expectHome(true, "in the throw phase");
    t.tapCard(cards("2C")[0]);
    expectHome(false, "while a card rises");
    t.advance(450);
    expectHome(true, "once it has risen");
    t.tapCard(cards("2C")[0]);
    expectHome(false, "while the thrown card moves");
    t.untilPhase(TurnPhase::opponentsTurn);
    expectHome(false, "in the CPU's turn after a tapped throw");
    t.untilPhase(TurnPhase::drawing);
    t.advance(31000);  // the timer draws...
    t.untilPhase(TurnPhase::throwing);
    t.advance(31000);  // ...and throws
    t.untilPhase(TurnPhase::opponentsTurn);
    expectHome(true, "in the CPU's turn after the timer's throw");
    t.tap("homeBtn");
    t.advance(500);
    EXPECT_EQ(t.engine().scenes().current(), "menu");
}

TEST(SavedGame, ANewGameKeepsTheOldSavedGameUntilItIsLeftAndAResumeWithoutOneStartsAGame) {
    TableDevice t;
    t.deals.push_back(knockDeal());
    t.openGame();
    t.untilPhase(TurnPhase::drawing);
    goHome(t);
    auto first = t.files().read(game::savedGameFile);
    t.openGame(true);
    EXPECT_EQ(t.globals().cpuGamesPlayedCount, 2);
    EXPECT_EQ(t.files().read(game::savedGameFile), first);
    t.untilPhase(TurnPhase::drawing);
    goHome(t);
    EXPECT_NE(t.files().read(game::savedGameFile), first);
    ASSERT_TRUE(t.files().remove(game::savedGameFile));
    t.openGame(false);
    EXPECT_EQ(t.globals().cpuGamesPlayedCount, 3);  // the resume found nothing: a new game
    EXPECT_NO_THROW(t.untilPhase(TurnPhase::drawing, 60000));
}

// A saved game that cannot be used: a new game starts (and counts), the file is kept aside, and
// the table plays on.
struct Broken {
    const char* name;
    std::function<void(json&)> damage;  // null: the file is not JSON at all
};

// Test output names the case, not its bytes.
[[maybe_unused]] void PrintTo(const Broken& c, std::ostream* os) {
    *os << c.name;
}

struct BrokenSavedGame : ::testing::TestWithParam<Broken> {};

TEST_P(BrokenSavedGame, StartsANewGameAndKeepsTheFileAside) {
    TableDevice t;
    t.deals.push_back(knockDeal());
    t.openGame();
    t.untilPhase(TurnPhase::drawing);
    goHome(t);
    std::string text = "{\"throwCountDown\": 3";  // cut short
    if (GetParam().damage) {
        json saved = savedFile(t);
        GetParam().damage(saved);
        text = saved.dump();
    }
    ASSERT_TRUE(t.files().write(game::savedGameFile, text));

    t.openGame(false);
    EXPECT_EQ(t.globals().cpuGamesPlayedCount, 2);
    EXPECT_FALSE(t.files().exists(game::savedGameFile));
    EXPECT_EQ(t.files().read("gameStatus.json.broken-1"), text);
    EXPECT_NO_THROW(t.untilPhase(TurnPhase::drawing, 60000));  // a fresh deal, and play
    EXPECT_TRUE(t.state().myHandPoints.empty());
}

TEST(SavedGame, AFileLargerThanAnyTheGameWritesIsKeptAsideUnread) {
    TableDevice t;
    t.deals.push_back(knockDeal());
    t.openGame();
    t.untilPhase(TurnPhase::drawing);
    goHome(t);
    // A sound saved game, padded beyond 4 MiB.
    std::string text = savedFile(t).dump() + std::string(game::savedGameMaxBytes, ' ');
    ASSERT_TRUE(t.files().write(game::savedGameFile, text));

    t.openGame(false);
    EXPECT_EQ(t.globals().cpuGamesPlayedCount, 2);
    EXPECT_FALSE(t.files().exists(game::savedGameFile));
    EXPECT_EQ(t.files().read("gameStatus.json.broken-1"), text);
}

INSTANTIATE_TEST_SUITE_P(
    Files, BrokenSavedGame,
    ::testing::Values(Broken{"NotJson", nullptr},
                      Broken{"LacksAKey", [](json& j) { j.erase("myCards"); }},
                      Broken{"ACardTwice", [](json& j) { j["stockPile"][0] = j["myCards"][0]; }},
                      Broken{"ACardMissing",
                             [](json& j) { j["stockPile"].erase(j["stockPile"].begin()); }},
                      Broken{"ANumberOutOfRange", [](json& j) { j["throwCountDown"] = 31; }},
                      Broken{"AWrongKind", [](json& j) { j["dealer"] = "1"; }},
                      Broken{"APositionThatIsNoNumber", [](json& j) { j["cardNo5x"] = "left"; }},
                      // Half a draw: the phase waits for a move that will never finish.
                      Broken{"AMoveHalfDone", [](json& j) { j["tapCardBeingHandled"] = true; }},
                      Broken{"AGameAlreadyWon",
                             [](json& j) {
                                 j["myHandPoints"] = json::array({100});
                                 j["opponentHandPoints"] = json::array({0});
                             }}),
    [](const ::testing::TestParamInfo<Broken>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vesk::testing
