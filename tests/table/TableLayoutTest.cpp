// What the table tells a new player, at every supported screen size: the names, totals, deadwood,
// melds and turn clock during play, the result in words with its totals named, and the end of a
// game against the CPU. Layout boxes are compared, not pixels: no line of the table's own stands
// over a card. With VESK_PICTURE_DIR set, a screenshot of each moment is written there.
#include <gtest/gtest.h>

#include <cstdlib>

#include "game/CardText.h"
#include "support/TableDevice.h"

namespace vesk::testing {
namespace {

using game::Side;
using game::TurnPhase;

struct Box {
    double left, top, right, bottom;
    bool meets(const Box& o) const {
        return left < o.right && o.left < right && top < o.bottom && o.top < bottom;
    }
};

struct Size {
    int w, h;
};

class TableLayout : public ::testing::TestWithParam<Size> {
  protected:
    TableDevice t{TableDeviceOptions{.width = GetParam().w, .height = GetParam().h}};
    double u = 0;

    void SetUp() override {
        // I knock with 8 after drawing KC; the CPU lays 6H off onto my 3H 4H 5H and undercuts.
        t.deals.push_back(dealOf(2, cards("3H 4H 5H 9S 9D 9C AD 2C 2D 3S"),
                                 cards("JS QS KS 7C 7D 7H 7S 6H 5C 3C"), cards("8D")[0],
                                 cards("KC")));
        t.openGame();
        u = std::round(GetParam().h / 160.0);
    }

    std::string name(const std::string& moment) {
        return moment + "-" + std::to_string(GetParam().w) + "x" + std::to_string(GetParam().h);
    }
    void picture(const std::string& moment) {
        const char* dir = std::getenv("VESK_PICTURE_DIR");
        if (dir) t.engine().screenshot(std::string(dir) + "/" + name(moment) + ".png");
    }

    Box cardBox(game::CardNumber n) {
        auto& c = t.card(n);
        return {c.x, c.y, c.x + 20 * u, c.y + 32 * u};
    }
    bool onScreen(const Box& b) {
        return b.right > 0 && b.left < GetParam().w && b.bottom > 0 && b.top < GetParam().h;
    }
    // Every text shown, by id.
    std::vector<std::pair<std::string, Box>> texts() {
        std::vector<std::pair<std::string, Box>> out;
        auto* root = t.engine().stage().find("scene:game");
        for (const auto& v : dynamic_cast<engine::Group*>(root)->children()) {
            auto* text = dynamic_cast<engine::Text*>(v.get());
            if (!text || text->text.empty() || text->alpha <= 0) continue;
            out.push_back({text->id,
                           {text->x - text->width / 2, text->y - text->height / 2,
                            text->x + text->width / 2, text->y + text->height / 2}});
        }
        return out;
    }
    // No text of the table over a card on the screen (the rules' texts and the table's own
    // alike), and every text inside the screen. A line box that reaches less than half a pixel
    // into a card draws nothing over it.
    void expectClear() {
        for (const auto& [id, box] : texts()) {
            EXPECT_GE(box.left, 0) << id << " at " << name("");
            EXPECT_LE(box.right, GetParam().w) << id;
            EXPECT_GE(box.top, 0) << id;
            EXPECT_LE(box.bottom, GetParam().h) << id;
            const Box inner{box.left + 0.5, box.top + 0.5, box.right - 0.5, box.bottom - 0.5};
            for (game::CardNumber n = 1; n <= 52; ++n) {
                Box c = cardBox(n);
                if (onScreen(c)) {
                    EXPECT_FALSE(inner.meets(c))
                        << id << " over card " << game::cardText(n) << " at " << name("");
                }
            }
        }
    }
    // Knocks with the cards of the set-up after the given hands, and waits for the result.
    void knockForResult() {
        t.untilPhase(TurnPhase::drawing);
        t.tapCard(t.state().stockPile.back());
        t.untilPhase(TurnPhase::throwing);
        t.advance(500);
        ASSERT_TRUE(t.tap("knockBtn"));
        ASSERT_TRUE(t.advanceUntil([&] { return t.view("gameScoreBoard")->alpha > 0; }));
        t.advance(600);
    }
};

TEST_P(TableLayout, DuringPlayTheTableNamesBothSidesTheirTotalsTheDeadwoodMeldsAndTheClock) {
    t.untilPhase(TurnPhase::drawing);
    t.advance(3000);
    EXPECT_EQ(t.text("legendOpponent"), "CPU: 0 points");
    EXPECT_EQ(t.text("legendMe"), "You: 0 points");
    EXPECT_EQ(t.text("legendDeadwood"), "Your deadwood: 8");  // AD 2C 2D 3S
    EXPECT_EQ(t.text("legendClock"), "Your turn: 28 s");
    EXPECT_EQ(t.text("legendClockThen"), "at 0 the game draws for you");
    EXPECT_EQ(t.text("legendStake"), "<none>");  // nothing is staked against the CPU
    // The run and the set are tinted one after the other; the deadwood is not.
    auto tintOf = [&](const char* c) { return t.card(cards(c)[0]).children()[0]->tint; };
    EXPECT_TRUE(tintOf("4H") == table::TableLegend::kMeldTints[0]);
    EXPECT_TRUE(tintOf("9D") == table::TableLegend::kMeldTints[1]);
    EXPECT_TRUE(tintOf("2C") == engine::Color{});
    expectClear();
    picture("draw");

    t.tapCard(t.state().stockPile.back());
    t.untilPhase(TurnPhase::throwing);
    t.tapCard(cards("AD")[0]);  // one card raised, as a player would have it
    t.advance(1100);
    EXPECT_EQ(t.text("legendClockThen"), "at 0 your worst card is thrown");
    expectClear();
    picture("throw");
}

TEST_P(TableLayout, TheResultIsSaidInWordsAndTheLaidOffCardLiesBeneathTheCardItFits) {
    knockForResult();
    EXPECT_EQ(t.text("resultInWords"),
              "You knocked with 8 deadwood, CPU undercut with 8: CPU scores 10.");
    EXPECT_EQ(t.text("resultLaidOff"), "CPU laid off 6H onto your melds");
    EXPECT_EQ(t.text("opponentTotalLabel"), "CPU's total");
    EXPECT_EQ(t.text("myTotalLabel"), "Your total");
    EXPECT_EQ(t.text("legendMe"), "<none>");  // the totals of the rules stand there now
    // The rules' own texts as they were.
    EXPECT_EQ(t.text("balanceDeadWoodWeight"), "Hand Points (Undercut): 10");
    EXPECT_EQ(t.text("opponentTotalGamePoints"), "[ Total: 10 ]");
    // 6H lies at 5H's place in the lay-off row, beneath 5H, which stays whole.
    auto& root = *dynamic_cast<engine::Group*>(t.engine().stage().find("scene:game"));
    EXPECT_LT(root.indexOf(t.card(cards("6H")[0])), root.indexOf(t.card(cards("5H")[0])));
    EXPECT_DOUBLE_EQ(t.card(cards("6H")[0]).x, t.card(cards("5H")[0]).x);
    expectClear();
    picture("result");
}

TEST_P(TableLayout, AfterManyHandsTheLongPointLinesStandClearOfTheLaidOffCard) {
    // Fifteen hands before this one: the lines of points per hand reach over most of the
    // width, over the place towards the centre where 6H would show beneath 5H.
    t.state().myHandPoints = {0, 5, 0, 2, 0, 7, 0, 9, 0, 3, 0, 4, 0, 6, 0};
    t.state().opponentHandPoints = {3, 0, 8, 0, 1, 0, 2, 0, 5, 0, 6, 0, 4, 0, 1};
    knockForResult();
    EXPECT_EQ(t.text("myGamePoints").size(), 2u + 16 * 4);
    auto& sixH = t.card(cards("6H")[0]);
    auto& fiveH = t.card(cards("5H")[0]);
    EXPECT_DOUBLE_EQ(sixH.x, fiveH.x);
    // It shows beneath 5H on the outer side, between the row and the totals' line.
    EXPECT_GT(sixH.y, fiveH.y);
    auto& root = *dynamic_cast<engine::Group*>(t.engine().stage().find("scene:game"));
    EXPECT_LT(root.indexOf(sixH), root.indexOf(fiveH));
    expectClear();
    picture("many-hands");
}

TEST_P(TableLayout, ALongOpponentNameKeepsEveryLineInsideTheScreen) {
    // A live opponent's name can be sixteen characters: the lines that carry it stay on the
    // screen, set smaller where the screen cannot hold them.
    t.state().opponentName = "Maximilian Grand";
    t.untilPhase(TurnPhase::drawing);
    t.advance(3000);
    EXPECT_EQ(t.text("legendOpponent"), "Maximilian Grand: 0 points");
    expectClear();
    knockForResult();
    EXPECT_EQ(t.text("resultInWords"),
              "You knocked with 8 deadwood, Maximilian Grand undercut "
              "with 8: Maximilian Grand scores 10.");
    expectClear();
    picture("long-name");
}

TEST_P(TableLayout, TheEndOfAGameAgainstTheCpuSaysWhoWonAndOffersANewGameAndHome) {
    t.untilPhase(TurnPhase::drawing);
    t.state().opponentHandPoints = {95};
    t.state().myHandPoints = {0};
    t.tapCard(t.state().stockPile.back());
    t.untilPhase(TurnPhase::throwing);
    t.advance(500);
    ASSERT_TRUE(t.tap("knockBtn"));
    ASSERT_TRUE(t.advanceUntil([&] { return t.view("gameScoreBoard")->alpha > 0; }));
    t.advance(600);
    EXPECT_EQ(t.text("gameEndBanner"), "CPU won the game, 105 to 0");
    EXPECT_EQ(t.text("newGameAgain"), "New game");
    EXPECT_EQ(t.text("gameEndHome"), "Main menu");
    EXPECT_EQ(t.text("resultLinesKey"), "<none>");
    expectClear();
    picture("end");

    // "New game" starts the next game against the CPU at once.
    int started = t.globals().cpuGamesPlayedCount;
    ASSERT_TRUE(t.tap("newGameAgainBtn"));
    ASSERT_TRUE(
        t.advanceUntil([&] { return t.globals().cpuGamesPlayedCount == started + 1; }, 2000));
    EXPECT_TRUE(t.atTable());
    EXPECT_EQ(t.view("gameEndBanner"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TableLayout,
                         ::testing::Values(Size{1280, 800}, Size{1920, 1080}, Size{1024, 640},
                                           Size{2436, 1125}, Size{854, 480}),
                         [](const ::testing::TestParamInfo<Size>& size) {
                             return std::to_string(size.param.w) + "x" +
                                    std::to_string(size.param.h);
                         });

}  // namespace
}  // namespace vesk::testing
