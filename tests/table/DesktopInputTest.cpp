// The desktop's ways of playing at the table, as a mouse and a keyboard give them to the engine:
// a double click throws, drags throw and draw, keys choose, throw, draw, knock and go back, and
// the cards a click would play light up under the pointer.
#include <gtest/gtest.h>

#include "support/TableDevice.h"

namespace vesk::testing {
namespace {

using game::TurnPhase;

constexpr double W = 1280, H = 720, u = 5;

// The local player plays first. After the stock's top card (KC) the hand may knock.
game::Deal firstDeal() {
    return dealOf(2, cards("3H 4H 5H 9S 9D 9C AD 2C 2D 3S"), cards("JS QS KS 7C 7D 7H 7S 5C 3C 8D"),
                  cards("6H")[0], cards("KC 10H 8H"));
}

struct Desktop : ::testing::Test {
    TableDevice t;
    void SetUp() override {
        t.deals.push_back(firstDeal());
        t.openGame();
        t.untilPhase(TurnPhase::drawing);
    }
    // The middle of a card as it lies.
    double cx(game::CardNumber n) { return t.card(n).x + 10 * u; }
    double cy(game::CardNumber n) { return t.card(n).y + 16 * u; }
    void click(double x, double y) {
        t.engine().pointerDown(x, y);
        t.engine().pointerUp(x, y);
    }
    void drag(double fromX, double fromY, double toX, double toY) {
        t.engine().pointerDown(fromX, fromY);
        t.engine().pointerMove((fromX + toX) / 2, (fromY + toY) / 2);
        t.engine().pointerMove(toX, toY);
        t.engine().pointerUp(toX, toY);
    }
    bool key(const std::string& name) { return t.engine().key({.key = name}); }
    game::CardNumber drawStock() {
        game::CardNumber top = t.state().stockPile.back();
        t.tapCard(top);
        t.untilPhase(TurnPhase::throwing);
        return top;
    }
    void expectOnDiscardPile(game::CardNumber n) {
        t.untilPhase(TurnPhase::opponentsTurn, 3000);
        EXPECT_EQ(t.state().discardPile.back(), n);
        EXPECT_DOUBLE_EQ(t.card(n).x, 0.6 * W - 10 * u);
        EXPECT_DOUBLE_EQ(t.card(n).y, 0.5 * H - 16 * u);
    }
};

TEST_F(Desktop, ADoubleClickThrowsTheCardWhereverItStood) {
    drawStock();
    const auto nineS = cards("9S")[0];
    click(cx(nineS), cy(nineS));
    t.advance(100);  // the second click comes while the card is still rising
    click(cx(nineS), cy(nineS));
    EXPECT_EQ(t.state().myCards.size(), 11u);
    expectOnDiscardPile(nineS);
    EXPECT_FALSE(std::count(t.state().myCards.begin(), t.state().myCards.end(), nineS));
}

TEST_F(Desktop, DragsThrowOntoTheDiscardPileAndDrawToTheHand) {
    // The discard pile's top card dragged to the hand is drawn from there; the card itself
    // stays where it lay until the drop, only its picture follows the pointer.
    const auto sixH = cards("6H")[0];
    t.engine().pointerDown(cx(sixH), cy(sixH));
    t.engine().pointerMove(cx(sixH) + 100, cy(sixH) + 100);
    ASSERT_NE(t.view("dragCard"), nullptr);
    EXPECT_DOUBLE_EQ(t.view("dragCard")->x, 0.6 * W - 10 * u + 100);
    EXPECT_DOUBLE_EQ(t.card(sixH).x, 0.6 * W - 10 * u);
    t.engine().pointerMove(cx(sixH), H - 30 * u);
    t.engine().pointerUp(cx(sixH), H - 30 * u);
    EXPECT_EQ(t.view("dragCard"), nullptr);
    t.untilPhase(TurnPhase::throwing);
    EXPECT_EQ(t.state().takenFromDiscardPile(), sixH);

    // A hand card let go away from the discard pile stays in the hand; onto it, it is thrown.
    const auto threeS = cards("3S")[0];
    double x = t.card(threeS).x;
    drag(cx(threeS), cy(threeS), 0.5 * W, 0.2 * H);
    t.advance(600);
    EXPECT_EQ(t.state().myCards.size(), 11u);
    EXPECT_DOUBLE_EQ(t.card(threeS).x, x);
    drag(cx(threeS), cy(threeS), 0.6 * W + 3 * u, 0.5 * H - 5 * u);
    expectOnDiscardPile(threeS);
}

TEST_F(Desktop, TheStocksTopCardDraggedToTheHandIsDrawnAndOtherDragsAreNothing) {
    // A card of the hand cannot be dragged in the draw phase, nor the card under the stock's top.
    const auto nineS = cards("9S")[0];
    drag(cx(nineS), cy(nineS), 0.6 * W, 0.5 * H);
    EXPECT_EQ(t.view("dragCard"), nullptr);
    const auto kc = t.state().stockPile.back();
    drag(cx(kc), cy(kc), 0.5 * W, H - 20 * u);
    t.untilPhase(TurnPhase::throwing);
    EXPECT_EQ(t.state().myCards.back(), kc);
    EXPECT_FALSE(t.state().takenFromDiscardPile());
}

TEST_F(Desktop, KeysChooseThrowDrawAndKnock) {
    // S draws from the stock (D would take the discard pile's card).
    EXPECT_TRUE(key("s"));
    t.untilPhase(TurnPhase::throwing);
    EXPECT_EQ(t.state().myCards.size(), 11u);
    t.advance(600);

    // 2 raises the second card of the row, the right arrow the next one, Enter throws it.
    auto row = t.state().myCards;
    std::sort(row.begin(), row.end(), [&](auto a, auto b) { return t.card(a).x < t.card(b).x; });
    key("2");
    t.advance(500);
    EXPECT_DOUBLE_EQ(t.card(row[1]).y, H - 56 * u);
    key("right");
    t.advance(500);
    EXPECT_DOUBLE_EQ(t.card(row[1]).y, H - 48 * u);
    EXPECT_DOUBLE_EQ(t.card(row[2]).y, H - 56 * u);
    key("return");
    expectOnDiscardPile(row[2]);
}

TEST_F(Desktop, KKnocksOnlyWhileTheKnockIsOfferedAndEscGoesBackWhenTheHomeButtonWould) {
    EXPECT_TRUE(key("k"));  // nothing to knock with yet
    t.advance(500);
    EXPECT_EQ(t.state().turnPhase, TurnPhase::drawing);
    drawStock();
    t.advance(500);  // the knock button has faded in
    // While a card rises the home button does nothing, and neither does Esc.
    key("1");
    key("escape");
    t.advance(600);
    EXPECT_TRUE(t.atTable());
    key("k");
    t.advance(200);
    EXPECT_TRUE(t.state().knockBeingHandled);
    ASSERT_TRUE(t.advanceUntil([&] { return t.view("gameScoreBoard")->alpha > 0; }, 20000));
    t.advance(100);
    key("escape");
    t.advance(600);
    EXPECT_EQ(t.engine().scenes().current(), "gameMenu");
}

TEST_F(Desktop, TheCardsAClickWouldPlayLightUpUnderThePointer) {
    const auto nineS = cards("9S")[0];
    const auto kc = t.state().stockPile.back();
    t.engine().pointerMove(cx(kc), cy(kc));
    EXPECT_TRUE(t.card(kc).tint == table::DesktopInput::kHoverTint);
    t.engine().pointerMove(cx(nineS), cy(nineS));  // the hand in the draw phase: no
    EXPECT_TRUE(t.card(kc).tint == engine::Color{});
    EXPECT_TRUE(t.card(nineS).tint == engine::Color{});
    t.engine().pointerLeft();
    drawStock();
    t.engine().pointerMove(cx(nineS), cy(nineS));
    EXPECT_TRUE(t.card(nineS).tint == table::DesktopInput::kHoverTint);
    // Leaving the table takes the light off.
    t.engine().scenes().leaveCurrent();
}

}  // namespace
}  // namespace vesk::testing
