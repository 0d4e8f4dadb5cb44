// A hand at the table, on the virtual clock: the deal, the turn timer and its automatic moves,
// the local player's taps and the CPU's two steps.
#include <gtest/gtest.h>

#include "support/TableDevice.h"

namespace vesk::testing {
namespace {

using game::TurnPhase;

constexpr double W = 1280, H = 720, u = 5;  // 720 / 160 = 4.5, halves up

// The local player plays first (the CPU deals). After the stock's top card (KC) the hand may
// knock; the discard pile's 6H would complete a run of four.
game::Deal firstDeal() {
    return dealOf(2, cards("3H 4H 5H 9S 9D 9C AD 2C 2D 3S"), cards("JS QS KS 7C 7D 7H 7S 5C 3C 8D"),
                  cards("6H")[0], cards("KC 10H 8H"));
}

struct Turn : ::testing::Test {
    TableDevice t;
    void SetUp() override {
        t.deals.push_back(firstDeal());
        t.openGame();
    }
};

TEST_F(Turn, TheDealBuildsTheTableAndEndsInTheFirstTurn) {
    double entered = t.enteredAt();
    // Built: 52 cards of seven children at the centre face down, the fixed views hidden.
    auto& card12 = t.card(12);
    EXPECT_EQ(card12.children().size(), 7u);
    EXPECT_EQ(card12.children()[6]->id, "cardBackside");
    EXPECT_DOUBLE_EQ(t.view("knockBtn")->alpha, 0);
    EXPECT_DOUBLE_EQ(t.view("knock")->alpha, 0);
    EXPECT_DOUBLE_EQ(t.view("gameScoreBoard")->alpha, 0);
    EXPECT_DOUBLE_EQ(t.view("homeBtn")->alpha, 0.25);
    EXPECT_DOUBLE_EQ(t.view("knockBtn")->x, 0.8 * W + 5 * u);
    EXPECT_DOUBLE_EQ(t.view("gameScoreBoard")->width, W - 4 * u);
    EXPECT_FALSE(t.state().canGoHome);
    EXPECT_EQ(t.globals().cpuGamesPlayedCount, 1);

    double start = t.untilPhase(TurnPhase::drawing);
    // Three passes of 2 s, twenty cards of 200 ms, the piles (1.5 s) and the hand's layout (1 s).
    EXPECT_NEAR(start - entered, 6000 + 4000 + 1500 + 1000, 20);

    const auto& s = t.state();
    EXPECT_EQ(s.myCards, cards("3H 4H 5H 9S 9D 9C AD 2D 2C 3S"));
    EXPECT_EQ(s.stockPile.size(), 31u);
    EXPECT_EQ(s.discardPile, cards("6H"));
    EXPECT_EQ(t.text("Instructions"), game::drawInstruction);
    EXPECT_EQ(t.text("stockCardsCount"), "31");
    EXPECT_EQ(t.text("discardCardsCount"), "1");
    EXPECT_EQ(t.text("Opponent"), "CPU");
    EXPECT_TRUE(s.canGoHome);
    for (std::size_t i = 0; i < s.myCards.size(); ++i) {
        auto& c = t.card(s.myCards[i]);
        EXPECT_NEAR(c.x, 0.08 * W - 10 * u + 0.093 * static_cast<double>(i) * W, 1e-9);
        EXPECT_DOUBLE_EQ(c.y, H - 48 * u);
        EXPECT_EQ(t.backAlpha(s.myCards[i]), 0);
    }
    for (auto n : s.opponentCards)
        EXPECT_DOUBLE_EQ(t.card(n).y, -32 * u);
    EXPECT_DOUBLE_EQ(t.card(s.stockPile.back()).x, 0.4 * W - 10 * u);
    EXPECT_EQ(t.backAlpha(s.stockPile.back()), 1);
    EXPECT_DOUBLE_EQ(t.card(6 + 39).x, 0.6 * W - 10 * u);
    EXPECT_EQ(t.backAlpha(6 + 39), 0);

    // The sounds of the deal, in order, all on channel 2.
    std::vector<std::string> files;
    for (const auto& p : t.sounds()) {
        files.push_back(p.file);
        EXPECT_EQ(p.channel, 2);
    }
    std::vector<std::string> expected;
    for (int pass = 0; pass < 3; ++pass) {
        expected.push_back("collectCards.wav");
        expected.push_back("collectCards.wav");
    }
    for (int k = 0; k < 20; ++k)
        expected.push_back("drawFromDiscardPile.wav");
    expected.push_back("collectCards.wav");         // the stock is formed
    expected.push_back("drawFromDiscardPile.wav");  // the first discard card arrives
    expected.push_back("collectCards.wav");         // the hand's layout
    EXPECT_EQ(files, expected);
}

TEST_F(Turn, AnIdlePlayerDrawsTheStockAndThrowsTheWorstCardOnTheThirtyFirstTick) {
    double start = t.untilPhase(TurnPhase::drawing);
    EXPECT_EQ(t.text("throwCountDown"), "");
    t.advance(1000);
    EXPECT_EQ(t.text("throwCountDown"), "30");
    t.advance(29000);
    EXPECT_EQ(t.text("throwCountDown"), "1");
    t.advance(980);  // the last frame before the tick
    EXPECT_EQ(t.state().myCards.size(), 10u);
    t.advance(20);  // the 31st tick
    EXPECT_EQ(t.text("throwCountDown"), "0");
    EXPECT_EQ(t.state().myCards.size(), 11u);
    EXPECT_EQ(t.state().myCards.back(), cards("KC")[0]);  // the stock, not the 6H it wanted
    EXPECT_EQ(t.state().discardPile, cards("6H"));
    EXPECT_EQ(t.soundsSince(start + 31000), std::vector<std::string>{"0 drawFromStockPile.wav"});

    // The drawn hand may knock: the knock is offered, but the timer only throws.
    double throwStart = t.untilPhase(TurnPhase::throwing);
    EXPECT_EQ(t.text("Instructions"), game::throwOrKnockInstruction);
    t.advance(500);
    EXPECT_DOUBLE_EQ(t.view("knockBtn")->alpha, 0.1);
    EXPECT_DOUBLE_EQ(t.view("knock")->alpha, 1);
    EXPECT_EQ(t.state().worstCard, cards("KC")[0]);
    t.advance(throwStart + 31000 - t.now());
    EXPECT_EQ(t.soundsSince(throwStart + 31000),
              std::vector<std::string>{"0 drawFromStockPile.wav"});
    double cpuStart = t.untilPhase(TurnPhase::opponentsTurn);
    EXPECT_EQ(t.state().discardPile, cards("6H KC"));
    EXPECT_FALSE(t.state().knocker.has_value());
    EXPECT_EQ(t.state().myCards.size(), 10u);
    EXPECT_EQ(t.text("Instructions"), game::opponentsTurnInstruction);
    t.advance(500);
    EXPECT_DOUBLE_EQ(t.view("knockBtn")->alpha, 0);  // withdrawn after the throw

    // The CPU draws 2 s into its turn (the stock: KC melds nothing) and throws 1 s later.
    t.advance(cpuStart + 1980 - t.now());
    EXPECT_EQ(t.state().opponentCards.size(), 10u);
    t.advance(10);
    EXPECT_EQ(t.state().opponentCards.size(), 11u);
    EXPECT_EQ(t.state().opponentCards.back(), cards("10H")[0]);
    EXPECT_EQ(t.state().stockPile.size(), 29u);
    t.advance(1000);
    double back = t.untilPhase(TurnPhase::drawing);
    EXPECT_NEAR(back - cpuStart, 3500, 1e-6);
    EXPECT_EQ(t.state().discardPile, cards("6H KC 10H"));
    EXPECT_EQ(t.soundsSince(cpuStart), (std::vector<std::string>{"2500 drawFromStockPile.wav",
                                                                 "3000 drawFromStockPile.wav"}));
    EXPECT_EQ(t.text("Instructions"), game::drawInstruction);
    EXPECT_EQ(t.backAlpha(cards("10H")[0]), 0);  // thrown face up
}

TEST_F(Turn, TheDiscardCardCannotBeLiftedAndALiftedCardStaysUpAcrossTurns) {
    t.untilPhase(TurnPhase::drawing);
    const auto sixH = cards("6H")[0], nineS = cards("9S")[0], threeS = cards("3S")[0];
    double tapped = t.now();
    ASSERT_TRUE(t.tapCard(sixH));
    EXPECT_FALSE(t.state().canGoHome);
    EXPECT_EQ(t.state().takenFromDiscardPile(), sixH);
    EXPECT_EQ(t.soundsSince(tapped), std::vector<std::string>{"0 drawFromDiscardPile.wav"});
    t.untilPhase(TurnPhase::throwing);
    EXPECT_EQ(t.state().worstCard, threeS);
    t.advance(100);

    // 6H does not rise; 9S does, in 400 ms, with the sound when the row has settled.
    t.tapCard(sixH);
    t.advance(500);
    EXPECT_DOUBLE_EQ(t.card(sixH).y, H - 48 * u);
    EXPECT_FALSE(t.state().tapCardBeingHandled);
    double lift = t.now();
    t.tapCard(nineS);
    EXPECT_FALSE(t.state().canGoHome);
    t.advance(450);
    EXPECT_DOUBLE_EQ(t.card(nineS).y, H - 56 * u);
    EXPECT_TRUE(t.state().canGoHome);
    EXPECT_EQ(t.soundsSince(lift), std::vector<std::string>{"200 drawFromDiscardPile.wav"});

    // The timer throws the worst card; 9S stays up through the CPU's turn and the next draw.
    t.untilPhase(TurnPhase::opponentsTurn);
    EXPECT_EQ(t.state().discardPile.back(), threeS);
    EXPECT_DOUBLE_EQ(t.card(nineS).y, H - 56 * u);
    t.untilPhase(TurnPhase::drawing);
    t.tapCard(t.state().stockPile.back());
    t.untilPhase(TurnPhase::throwing);
    EXPECT_DOUBLE_EQ(t.card(nineS).y, H - 56 * u);
    // One tap throws it.
    t.tapCard(nineS);
    t.untilPhase(TurnPhase::opponentsTurn);
    EXPECT_EQ(t.state().discardPile.back(), nineS);
    EXPECT_DOUBLE_EQ(t.card(nineS).x, 0.6 * W - 10 * u);
    EXPECT_DOUBLE_EQ(t.card(nineS).y, 0.5 * H - 16 * u);
}

TEST_F(Turn, TapsOutOfTurnAreIgnored) {
    // During the deal, on a hand card in the draw phase, on a pile in the throw phase.
    t.advance(3000);
    EXPECT_FALSE(t.tapCard(1) && t.state().tapCardBeingHandled);
    t.untilPhase(TurnPhase::drawing);
    t.tapCard(cards("9S")[0]);
    t.advance(500);
    EXPECT_EQ(t.state().myCards.size(), 10u);
    EXPECT_FALSE(t.state().tapCardBeingHandled);
    t.tapCard(t.state().stockPile.back());
    t.untilPhase(TurnPhase::throwing);
    auto stock = t.state().stockPile.size();
    t.tapCard(t.state().stockPile.back());
    t.tapCard(t.state().opponentCards.front());
    t.advance(500);
    EXPECT_EQ(t.state().stockPile.size(), stock);
    EXPECT_EQ(t.state().myCards.size(), 11u);
    EXPECT_FALSE(t.state().tapCardBeingHandled);
}

TEST_F(Turn, AThrowThatLeavesTwoCardsInTheStockVoidsTheHandAndTheSameDealerDealsAgain) {
    t.untilPhase(TurnPhase::drawing);
    // The stock is worn down to 3 cards: the rest goes beneath the discard pile.
    auto& s = t.state();
    s.discardPile.insert(s.discardPile.begin(), s.stockPile.begin(), s.stockPile.end() - 3);
    s.stockPile.erase(s.stockPile.begin(), s.stockPile.end() - 3);
    ASSERT_EQ(s.stockPile.back(), cards("KC")[0]);
    t.deals.push_back(dealOf(2, cards("AS 2S 3S 4D 5D 6D 9H 10H 8C KD"),
                             cards("AC 2C 3C 4C 5S 6S 7S 8S 9C JD"), cards("QH")[0]));

    t.tapCard(s.stockPile.back());  // 2 left, and the knock is still offered
    t.untilPhase(TurnPhase::throwing);
    t.advance(500);
    EXPECT_DOUBLE_EQ(t.view("knockBtn")->alpha, 0.1);
    EXPECT_EQ(s.stockPile.size(), 2u);
    auto dealsBefore = t.deals.size();
    t.tapCard(cards("KC")[0]);
    t.advance(500);
    t.tapCard(cards("KC")[0]);
    t.advanceUntil([&] { return s.turnPhase == TurnPhase::pending; });
    EXPECT_TRUE(s.myHandPoints.empty());
    EXPECT_TRUE(s.opponentHandPoints.empty());
    EXPECT_EQ(t.text("Instructions"), "");
    EXPECT_EQ(t.text("stockCardsCount"), "");
    EXPECT_FALSE(s.canGoHome);
    // The same dealer deals: the local player plays first again.
    t.untilPhase(TurnPhase::drawing);
    EXPECT_EQ(t.deals.size(), dealsBefore - 1);
    EXPECT_EQ(s.dealer, 2);
    EXPECT_EQ(s.myCards, cards("AS 2S 3S 4D 5D 6D 8C 9H 10H KD"));
    EXPECT_EQ(s.stockPile.size(), 31u);
}

// The CPU's draws and throws with the hands the game's rules describe. It plays first here.
struct CpuCase {
    const char* name;
    const char* cpuHand;
    const char* discard;
    bool takesDiscard;
    bool knocks;         // the throw step knocks (face down)
    bool goesVesk;       // the draw ends the hand at once
    const char* thrown;  // its card, by knock, throw or going Vesk; "" for the stock's card
};

// Test output names the case, not its bytes.
[[maybe_unused]] void PrintTo(const CpuCase& c, std::ostream* os) {
    *os << c.name;
}

struct Cpu : ::testing::TestWithParam<CpuCase> {};

TEST_P(Cpu, PlaysItsTurnAsTheRulesSay) {
    const CpuCase& c = GetParam();
    TableDevice t;
    t.deals.push_back(dealOf(1, cards("AD 2H 3C 5S 6C 8H 9D JC QS KD"), cards(c.cpuHand),
                             cards(c.discard)[0], cards("10C")));
    t.openGame();
    double start = t.untilPhase(TurnPhase::opponentsTurn);
    t.advance(1980);
    EXPECT_EQ(t.state().opponentCards.size(), 10u);
    t.advance(10);
    ASSERT_EQ(t.state().opponentCards.size(), 11u);
    game::CardNumber drawn = c.takesDiscard ? cards(c.discard)[0] : cards("10C")[0];
    EXPECT_EQ(t.state().opponentCards.back(), drawn);
    // A card from the discard pile was face up there; one from the stock stays face down.
    t.advance(500);
    EXPECT_EQ(t.backAlpha(drawn), c.takesDiscard ? 0 : 1);
    EXPECT_EQ(t.soundsSince(start + 2500).at(0),
              c.takesDiscard ? "0 drawFromDiscardPile.wav" : "0 drawFromStockPile.wav");
    game::CardNumber thrown = *c.thrown ? cards(c.thrown)[0] : cards("10C")[0];
    if (c.goesVesk) {
        // It knocks at once after the draw; the throw step never comes.
        EXPECT_EQ(t.soundsSince(start + 2500).at(1), "0 knock.wav");
        EXPECT_TRUE(t.state().goingVesk);
    }
    t.advance(start + 3000 - t.now());
    if (c.knocks || c.goesVesk) {
        if (c.knocks) {
            EXPECT_EQ(t.soundsSince(start + 3000).at(0), "0 knock.wav");
        }
        t.advanceUntil([&] { return t.view("gameScoreBoard")->alpha > 0; });
        EXPECT_EQ(t.state().knocker, game::Side::opponent);
        EXPECT_EQ(t.state().discardPile.back(), thrown);
        EXPECT_EQ(t.state().opponentCards.size(), 10u);
        EXPECT_EQ(t.state().turnPhase, TurnPhase::opponentsTurn);
    } else {
        t.untilPhase(TurnPhase::drawing);
        EXPECT_EQ(t.state().discardPile.back(), thrown);
        EXPECT_EQ(t.backAlpha(thrown), 0);
        EXPECT_FALSE(t.state().knocker.has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Hands, Cpu,
    ::testing::Values(
        // JH makes 9 melded cards: it takes it, and knocks with 5D keeping 2 points.
        CpuCase{"TakesAndKnocks", "7S 8S 9S 4D 4C 4H QH KH 2C 5D", "JH", true, true, false, "5D"},
        // 6S makes 7 against 6: it takes it; 27 points cannot knock, so it throws KH.
        CpuCase{"TakesAndThrows", "7S 8S 9S 4D 4C 4H QH KH 2C 5D", "6S", true, false, false, "KH"},
        // A discard card that fits nothing: the stock (10C), and KH is still its worst card.
        CpuCase{"DrawsTheStock", "7S 8S 9S 4D 4C 4H QH KH 2C 5D", "3H", false, false, false, "KH"},
        // KH leaves one deadwood card: it goes Vesk with 5D at once.
        CpuCase{"GoesVesk", "7S 8S 9S 4D 4C 4H 10H JH QH 5D", "KH", true, false, true, "5D"},
        // All ten melded and a discard card that melds nothing more: the stock, then Vesk with
        // the stock's card that fits nothing either.
        CpuCase{"AllMeldedGoesVeskWithTheStockCard", "7S 8S 9S 4D 4C 4H 10H JH QH KH", "2S", false,
                false, true, ""}),
    [](const ::testing::TestParamInfo<CpuCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vesk::testing
