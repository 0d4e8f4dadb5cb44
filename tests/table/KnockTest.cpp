// Knocks, going Vesk, the showdown with its lay-offs, the score board and the next hand.
#include <gtest/gtest.h>

#include "support/TableDevice.h"

namespace vesk::testing {
namespace {

using game::Side;
using game::TurnPhase;

constexpr double W = 1280, H = 720, u = 5;
// The opponent's showdown row: 36u, risen on this screen (H is 144u) to leave the opponent's
// points-per-hand line clear, as far as the name and total above it allow (33.4u).
constexpr double topRow = 33.4 * u;

double slotX(int k, int g) {
    return W * (0.05 + 0.9 * k / (8 + g)) - 10 * u;
}

bool boardShown(TableDevice& t) {
    return t.view("gameScoreBoard")->alpha > 0;
}

// The local player draws the stock's top card and knocks with it.
void drawAndKnock(TableDevice& t) {
    t.untilPhase(TurnPhase::drawing);
    t.tapCard(t.state().stockPile.back());
    t.untilPhase(TurnPhase::throwing);
    t.advance(500);  // the knock button has faded in
    ASSERT_TRUE(t.tap("knockBtn"));
}

TEST(Knock, TheKnockShowdownLayOffScoreAndNextHand) {
    TableDevice t;
    const auto mine = cards("3H 4H 5H 9S 9D 9C AD 2C 2D 3S");
    const auto cpu = cards("JS QS KS 7C 7D 7H 7S 6H 5C 3C");
    const auto kc = cards("KC")[0], sixH = cards("6H")[0];
    t.deals.push_back(dealOf(2, mine, cpu, cards("8D")[0], {kc}));
    t.openGame();
    t.untilPhase(TurnPhase::drawing);
    t.tapCard(t.state().stockPile.back());
    t.untilPhase(TurnPhase::throwing);
    EXPECT_EQ(t.text("Instructions"), game::throwOrKnockInstruction);
    t.advance(500);

    // The tap: the knock begins 160 ms later; a second tap changes nothing.
    double tapped = t.now();
    ASSERT_TRUE(t.tap("knockBtn"));
    EXPECT_TRUE(t.state().knockBeingHandled);
    t.advance(50);
    EXPECT_NEAR(t.view("knockBtn")->alpha, 0.1 + 0.1 * 50 / 80, 0.03);  // the flash
    t.tap("knockBtn");
    t.tapCard(mine[0]);
    t.advanceUntil([&] { return t.state().knocker.has_value(); });
    EXPECT_NEAR(t.now() - tapped, 160, 17);
    EXPECT_EQ(t.soundsSince(tapped), std::vector<std::string>{"167 knock.wav"});

    // KC turns face down in a second and then goes onto the discard pile.
    t.advance(1000);
    EXPECT_NEAR(t.backAlpha(kc), 1, 0.02);
    t.advance(520);
    EXPECT_EQ(t.state().discardPile.back(), kc);
    EXPECT_EQ(t.state().myCards.size(), 10u);
    EXPECT_DOUBLE_EQ(t.card(kc).x, 0.6 * W - 10 * u);
    EXPECT_EQ(t.text("Instructions"), "");
    EXPECT_EQ(t.text("throwCountDown"), "");
    EXPECT_EQ(t.text("discardCardsCount"), "2");

    // The piles leave, the hands are laid out, the defender lays off 6H, and the result.
    ASSERT_TRUE(t.advanceUntil([&] { return boardShown(t); }));
    const auto& s = t.state();
    EXPECT_EQ(s.knocker, Side::me);
    EXPECT_FALSE(s.knockBeingHandled);
    EXPECT_EQ(t.text("stockCardsCount"), "");
    for (auto n : s.stockPile)
        EXPECT_DOUBLE_EQ(t.card(n).x, -20 * u);
    for (auto n : s.discardPile)
        EXPECT_DOUBLE_EQ(t.card(n).x, W + 10 * u);
    EXPECT_EQ(game::knockerMeldsToJson(s.knockerMelds).dump(), R"(["R",42,43,44,"S",9,22,35])");
    // The knocker's slots (g = 3): the run, a gap, the set, a gap, the deadwood.
    const auto order = cards("3H 4H 5H 9S 9D 9C AD 2D 2C 3S");
    const int mySlots[] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 11};
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_NEAR(t.card(order[i]).x, slotX(mySlots[i], 3), 1e-9) << i;
        EXPECT_DOUBLE_EQ(t.card(order[i]).y, H - 64 * u);
    }
    // The defender's, face up in the top row; 6H is on its way to the 5H.
    const auto theirs = cards("JS QS KS 7S 7D 7C 7H 3C 5C");
    const int theirSlots[] = {0, 1, 2, 4, 5, 6, 7, 9, 10};
    for (std::size_t i = 0; i < theirs.size(); ++i) {
        EXPECT_NEAR(t.card(theirs[i]).x, slotX(theirSlots[i], 3), 1e-9) << i;
        EXPECT_DOUBLE_EQ(t.card(theirs[i]).y, topRow);
        EXPECT_EQ(t.backAlpha(theirs[i]), 0);
    }
    t.advance(500);
    EXPECT_NEAR(t.card(sixH).x, slotX(2, 3), 1e-9);
    EXPECT_DOUBLE_EQ(t.card(sixH).y, H - 72 * u);

    // K 8 against D 14 - 6: the undercut.
    EXPECT_EQ(s.myDeadWoodWeight, 8);
    EXPECT_EQ(s.opponentDeadWoodWeight, 8);
    EXPECT_EQ(t.text("balanceDeadWoodWeight"), "Hand Points (Undercut): 10");
    EXPECT_EQ(t.text("myDeadWoodWeight"), "8");
    EXPECT_EQ(t.text("opponentDeadWoodWeight"), "8");
    EXPECT_EQ(t.text("opponentGamePoints"), "  10  ");
    EXPECT_EQ(t.text("myGamePoints"), "  00  ");
    EXPECT_EQ(t.text("opponentTotalGamePoints"), "[ Total: 10 ]");
    EXPECT_EQ(t.text("myTotalGamePoints"), "[ Total: 0 ]");
    EXPECT_DOUBLE_EQ(t.view("gameScoreBoard")->alpha, 0.5);
    EXPECT_EQ(s.myHandPoints, std::vector<int>{0});
    EXPECT_EQ(s.opponentHandPoints, std::vector<int>{10});
    EXPECT_EQ(s.dealer, 1);
    EXPECT_TRUE(s.canGoHome);
    EXPECT_EQ(s.turnPhase, TurnPhase::throwing);  // a knock leaves the phase as it was
    // Only one knock was made.
    int knocks = 0;
    for (const auto& p : t.sounds())
        knocks += p.file == "knock.wav";
    EXPECT_EQ(knocks, 1);

    // The next hand, 31 s after the result; the CPU scored, so it plays first.
    double result = t.now() - 500;
    t.advance(result + 1000 - t.now());
    EXPECT_EQ(t.text("handCountDown"), "Next hand in 30 seconds");
    t.advance(result + 30980 - t.now());
    EXPECT_EQ(t.text("handCountDown"), "Next hand in 1 seconds");
    EXPECT_GT(t.view("gameScoreBoard")->alpha, 0);
    t.advance(20);
    EXPECT_EQ(t.text("handCountDown"), "");
    EXPECT_EQ(t.text("balanceDeadWoodWeight"), "");
    EXPECT_EQ(t.text("myTotalGamePoints"), "");
    EXPECT_DOUBLE_EQ(t.view("gameScoreBoard")->alpha, 0);
    EXPECT_EQ(s.turnPhase, TurnPhase::pending);
    EXPECT_FALSE(s.canGoHome);
    EXPECT_TRUE(s.knockerMelds.empty());
    t.untilPhase(TurnPhase::opponentsTurn);
    EXPECT_EQ(s.dealer, 1);
    EXPECT_EQ(s.opponentHandPoints, std::vector<int>{10});
    EXPECT_EQ(t.text("Instructions"), game::opponentsTurnInstruction);
}

TEST(Knock, GoingVeskEndsTheHandAtOnceWithoutALayOff) {
    TableDevice t;
    // KH leaves one deadwood card (AD); the CPU's 9H would fit, but nothing is laid off.
    t.deals.push_back(dealOf(2, cards("3S 4S 5S 9S 9D 9C 10H JH QH AD"),
                             cards("2D 3D 4D 5D KS KD KC 6S 10C 9H"), cards("8C")[0], cards("KH")));
    t.openGame();
    t.untilPhase(TurnPhase::drawing);
    double drawn = t.now();
    t.tapCard(t.state().stockPile.back());
    t.advanceUntil([&] { return t.state().knocker.has_value(); });
    // The card arrives (500 ms), turns face up (500 ms), and the hand knocks by itself.
    EXPECT_NEAR(t.now() - drawn, 1000, 40);
    auto sounds = t.soundsSince(drawn);
    ASSERT_FALSE(sounds.empty());
    EXPECT_EQ(sounds.back(), std::to_string(std::lround(t.now() - drawn)) + " knock.wav");
    EXPECT_TRUE(t.state().goingVesk);
    EXPECT_EQ(t.state().turnPhase, TurnPhase::drawing);  // no throw phase
    ASSERT_TRUE(t.advanceUntil([&] { return boardShown(t); }));
    EXPECT_DOUBLE_EQ(t.view("knockBtn")->alpha, 0);  // never offered
    EXPECT_EQ(t.state().discardPile.back(), cards("AD")[0]);
    t.advance(600);
    for (auto n : cards("6S 9H 10C"))
        EXPECT_DOUBLE_EQ(t.card(n).y, topRow);  // left where the layout put them
    EXPECT_EQ(t.state().opponentDeadWoodWeight, 25);
    EXPECT_EQ(t.text("balanceDeadWoodWeight"), "Hand Points (Going Vesk): 45");
    EXPECT_EQ(t.state().myHandPoints, std::vector<int>{45});
    EXPECT_EQ(t.state().dealer, 2);  // the local player scored and plays first
}

// A knock by the local player with the stock's top card thrown, and what the showdown makes of
// it: the two counts, the text, the points and where the laid-off cards go.
struct LaidOff {
    const char* card;
    int entry;  // in knockerMelds, markers counted, from 0
    bool second;
    // A result line stands over the place towards the centre: the card shows beneath the
    // card it fits on the outer side, 9u (or 18u) below the player's row.
    bool outer = false;
};
struct KnockCase {
    const char* name;
    const char* mine;
    const char* cpu;
    const char* discard;
    int k, d;
    const char* text;
    int myPoints, opponentPoints;
    std::vector<LaidOff> laidOff;
};

// Test output names the case, not its bytes.
[[maybe_unused]] void PrintTo(const KnockCase& c, std::ostream* os) {
    *os << c.name;
}

struct Showdown : ::testing::TestWithParam<KnockCase> {};

TEST_P(Showdown, ScoresTheHand) {
    const KnockCase& c = GetParam();
    TableDevice t;
    t.deals.push_back(dealOf(2, cards(c.mine), cards(c.cpu), cards(c.discard)[0], cards("KC")));
    t.openGame();
    drawAndKnock(t);
    ASSERT_TRUE(t.advanceUntil([&] { return boardShown(t); }));
    t.advance(600);
    const auto& s = t.state();
    EXPECT_EQ(s.discardPile.back(), cards("KC")[0]);
    EXPECT_EQ(s.myDeadWoodWeight, c.k);
    EXPECT_EQ(s.opponentDeadWoodWeight, c.d);
    EXPECT_EQ(t.text("balanceDeadWoodWeight"), c.text);
    EXPECT_EQ(s.myHandPoints, std::vector<int>{c.myPoints});
    EXPECT_EQ(s.opponentHandPoints, std::vector<int>{c.opponentPoints});
    EXPECT_EQ(s.dealer, c.myPoints > 0 ? 2 : 1);
    for (const LaidOff& l : c.laidOff) {
        auto n = cards(l.card)[0];
        EXPECT_NEAR(t.card(n).x, slotX(l.entry - 1, 3), 1e-9) << l.card;
        EXPECT_DOUBLE_EQ(t.card(n).y, l.outer ? H - 64 * u + (l.second ? 18 : 9) * u
                                              : H - (l.second ? 80 : 72) * u)
            << l.card;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Hands, Showdown,
    ::testing::Values(KnockCase{"KnockerWins",
                                "3H 4H 5H 6H 9S 9D 9C 9H AD 2S",
                                "JS QS KS 5C 5D 5S 2C 3D 6C AC",
                                "8D",
                                3,
                                12,
                                "Hand Points: 9",
                                9,
                                0,
                                {}},
                      KnockCase{"EqualCountsUndercut",
                                "3H 4H 5H 9S 9D 9C AD 2C 2D 3S",
                                "JS QS KS 7C 7D 7H 7S 4C 3C AS",
                                "8D",
                                8,
                                8,
                                "Hand Points (Undercut): 10",
                                0,
                                10,
                                {}},
                      // 7S fits the run 4S 5S 6S and takes 8S along on the second row: 15 off.
                      KnockCase{"RunNeighbourGoesAlong",
                                "4S 5S 6S 9D 9C 9H AD 2C 3D 4H",
                                "JC JD JH 5C 6C 7C 7S 8S 2H 3H",
                                "QS",
                                10,
                                5,
                                "Hand Points (Undercut): 15",
                                0,
                                15,
                                {{"7S", 3, false}, {"8S", 3, true}}},
                      // 3S goes onto the set of threes, 4S onto the run; 3S is not taken again.
                      // "Hand Points: 9" at 0.5H would stand over 3S towards the centre.
                      KnockCase{"SetAndRunEachTakeOne",
                                "5S 6S 7S 3D 3C 3H AD 2C 4H AH",
                                "QC QD QH 6D 7D 8D 3S 4S 9C 8H",
                                "JS",
                                8,
                                17,
                                "Hand Points: 9",
                                9,
                                0,
                                {{"3S", 5, false, true}, {"4S", 1, false}}}),
    [](const ::testing::TestParamInfo<KnockCase>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vesk::testing
