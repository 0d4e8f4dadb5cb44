// The saved game's file on its own: what it holds, that it reads back as written, and which
// contents are refused (with the reason given).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "game/SavedGame.h"
#include "support/TableDevice.h"

namespace vesk::testing {
namespace {

using game::TurnPhase;
using nlohmann::json;

// A table in the local player's throw phase, two hands into a game.
struct Saved {
    // The rules half of a saved game; the table below holds the visible half, and savedGameText()
    // writes both into one flat JSON object.
    game::TableState s;
    game::SavedTable table;
    Saved() {
        // The local hand holds two melds, 3H 4H 5H and the three nines, and loose cards, so the
        // unchanged fixture does not go Vesk.
        game::Deal deal =
            dealOf(2, cards("3H 4H 5H 9S 9D 9C AD 2C 2D 3S"),
                   cards("JS QS KS 7C 7D 7H 7S 6H 5C 3C"), cards("8D")[0], cards("KC"));
        s.myCards = deal.cards.myCards;
        s.opponentCards = deal.cards.opponentCards;
        s.stockPile = deal.cards.stockPile;
        s.discardPile = deal.cards.discardPile;
        // The two reads of back() must come before pop_back(). The 8D then lies in the hand only,
        // while discardPileTop still names it.
        s.myCards.push_back(s.discardPile.back());  // taken from the discard pile
        s.discardPileTop = s.discardPile.back();
        s.discardPile.pop_back();
        s.turnPhase = TurnPhase::throwing;
        s.dealer = 2;
        s.throwCountDown = 17;
        // Zero must come back as a value: a table without a next-hand countdown leaves this key
        // out of the file.
        s.handCountDown = 0;
        // One entry per hand, so both lists need the same length. The totals here are 23 and 10,
        // short of the 100 at which a saved game is refused.
        s.myHandPoints = {0, 23};
        s.opponentHandPoints = {10, 0};
        s.knocker = game::Side::opponent;
        // A letter opens each meld and card numbers follow it. The result is dereferenced at once,
        // so this literal has to be a well-formed list.
        s.knockerMelds = *game::knockerMeldsFromJson(json::parse(R"(["R",1,2,3,"S",9,22,35])"));
        s.worstCard = cards("3S")[0];
        // This count and the weights below are not worked out from the hands: the opponent's loose
        // 6H 5C 3C would weigh 14, yet 16 must read back unchanged.
        s.meldsCount = 7;
        s.canKnock = true;
        s.myDeadWoodWeight = 8;
        s.opponentDeadWoodWeight = 16;
        // Card numbers start at 1 and the array at 0. Each card gets its own place, and odd cards
        // are opaque: card 7 is at x 73.5, y -153.25, with alpha 1.
        for (int n = 1; n <= 52; ++n)
            table.cards[static_cast<std::size_t>(n - 1)] = {10.5 * n, -160.25 + n,
                                                            n % 2 ? 1.0 : 0.0};
        // 0.1 has no exact binary form, so the exact comparison after reading fails if too few
        // digits are written.
        table.knockBtnAlpha = 0.1;
        table.knockAlpha = 1;
        table.groupIDs = {"background", "cardNo1", "knockBtn", "Instructions"};
    }
    // Each call parses a fresh copy, so a test can damage the result without touching the fixture.
    json file() const { return json::parse(game::savedGameText(s, table)); }
};

TEST(SavedGameFile, ReadsBackWhatWasWritten) {
    Saved saved;
    auto read = game::readSavedGame(game::savedGameText(saved.s, saved.table));
    // Has to be an ASSERT: the lines below dereference read.game, which is empty when the text is
    // refused.
    ASSERT_TRUE(read.game) << read.problem;
    game::TableState r;
    game::copySavedRules(read.game->rules, r);
    const game::TableState& s = saved.s;
    EXPECT_EQ(r.myCards, s.myCards);
    EXPECT_EQ(r.opponentCards, s.opponentCards);
    EXPECT_EQ(r.stockPile, s.stockPile);
    EXPECT_EQ(r.discardPile, s.discardPile);
    EXPECT_EQ(r.turnPhase, s.turnPhase);
    EXPECT_EQ(r.throwCountDown, 17);
    EXPECT_EQ(r.handCountDown, 0);
    EXPECT_EQ(r.myHandPoints, s.myHandPoints);
    EXPECT_EQ(r.opponentHandPoints, s.opponentHandPoints);
    EXPECT_EQ(r.knocker, s.knocker);
    EXPECT_EQ(r.knockerMelds, s.knockerMelds);
    EXPECT_EQ(r.discardPileTop, s.discardPileTop);
    EXPECT_EQ(r.worstCard, s.worstCard);
    EXPECT_EQ(r.meldsCount, 7);
    EXPECT_TRUE(r.canKnock);
    EXPECT_EQ(r.myDeadWoodWeight, 8);
    EXPECT_EQ(r.opponentDeadWoodWeight, 16);
    EXPECT_EQ(r.dealer, 2);
    EXPECT_EQ(r.opponentName, "CPU");
    EXPECT_EQ(read.game->table, saved.table);  // positions to the last bit

    // A round trip alone would miss a mistake that writer and reader share, so the keys and values
    // in the file itself are checked too.
    json j = saved.file();
    EXPECT_EQ(j["knocker"], "opponent");
    EXPECT_EQ(j["turnPhase"], "throw");
    EXPECT_EQ(j["cardNo7x"], 73.5);
    EXPECT_EQ(j["cardNo7alpha"], 1.0);
    EXPECT_EQ(j["knockerMelds"], json::parse(R"(["R",1,2,3,"S",9,22,35])"));
}

// Exchanges two cards wherever they lie in the hands and piles, so every card stays once.
void swapCards(json& j, const char* a, const char* b) {
    game::CardNumber x = cards(a)[0];
    game::CardNumber y = cards(b)[0];
    for (const char* list : {"myCards", "opponentCards", "stockPile", "discardPile"}) {
        for (auto& card : j[list]) {
            // The else matters: with two separate ifs, a card just changed from x to y would be
            // changed straight back.
            if (card == x) {
                card = y;
            } else if (card == y) {
                card = x;
            }
        }
    }
}

// The fixture's table with a hand's result shown: the opponent knocked with 10 cards.
void resultShown(json& j) {
    j["gameScoreBoardAlpha"] = 0.5;
    j["stockPile"].push_back(j["myCards"].back());
    j["myCards"].erase(j["myCards"].size() - 1);
}

// ... and the opponent's ten cards all melded: JS QS KS 7C 7D 7H 7S 8S 9S 10S.
void allMeldedResult(json& j) {
    resultShown(j);
    swapCards(j, "6H", "8S");
    swapCards(j, "5C", "9S");
    swapCards(j, "3C", "10S");
}

// One change to a readable file, and the words that must appear in the reason, so a case refused
// on other grounds fails.
struct Refused {
    const char* name;
    std::function<void(json&)> change;
    const char* why;  // a part of the reason given
};

// Test output names the case, not its bytes.
[[maybe_unused]] void PrintTo(const Refused& r, std::ostream* os) {
    *os << r.name;
}

struct SavedGameRefused : ::testing::TestWithParam<Refused> {};

TEST_P(SavedGameRefused, SaysWhy) {
    json j = Saved().file();
    GetParam().change(j);
    auto read = game::readSavedGame(j.dump());
    EXPECT_FALSE(read.game);
    EXPECT_NE(read.problem.find(GetParam().why), std::string::npos) << read.problem;
}

// Several values sit just past a limit, such as card 53 or a countdown of 31. The function at the
// end turns each name into a test name, so names must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Contents, SavedGameRefused,
    ::testing::Values(
        Refused{"NotAnObject",
                [](json& j) {
                    // Valid JSON, so it is the top-level type that is refused and not the parsing.
                    j = json::array({1, 2});
                },
                "not a JSON object"},
        Refused{"NoGroupIds", [](json& j) { j.erase("groupIDs"); }, "lacks \"groupIDs\""},
        Refused{"NoBackOfCard52", [](json& j) { j.erase("cardNo52alpha"); },
                "lacks \"cardNo52alpha\""},
        Refused{"CountDownNotWhole", [](json& j) { j["throwCountDown"] = 12.5; }, "throwCountDown"},
        Refused{"HandCountDownTooHigh", [](json& j) { j["handCountDown"] = 31; }, "handCountDown"},
        Refused{"DealerZero", [](json& j) { j["dealer"] = 0; }, "dealer"},
        Refused{"NoSuchCard", [](json& j) { j["stockPile"][0] = 53; }, "stockPile"},
        Refused{"NoSuchPhase", [](json& j) { j["turnPhase"] = "dance"; }, "turnPhase"},
        Refused{"NoSuchKnocker", [](json& j) { j["knocker"] = "both"; }, "knocker"},
        Refused{"MeldsWithoutMarker",
                [](json& j) {
                    j["knockerMelds"] = json::array({3, "R"});
                },
                "knockerMelds"},
        Refused{"OpacityAboveOne", [](json& j) { j["knockAlpha"] = 2; }, "knockAlpha"},
        Refused{"AFlagAsNumber", [](json& j) { j["goingVesk"] = 1; }, "goingVesk"},
        Refused{"PointListsDiffer", [](json& j) { j["myHandPoints"].push_back(5); }, "length"},
        Refused{"NegativePoints", [](json& j) { j["myHandPoints"][0] = -1; }, "myHandPoints"},
        Refused{"CardRepeated", [](json& j) { j["discardPile"].push_back(j["myCards"][0]); },
                "more than once"},
        Refused{"TotalReached100", [](json& j) { j["myHandPoints"][1] = 100; }, "100"},
        Refused{"ThrowPhaseWith10Cards",
                [](json& j) {
                    // The card is moved, not dropped, so all 52 remain and only the hand size is
                    // wrong. The same move is accepted once a result is shown.
                    j["stockPile"].push_back(j["myCards"].back());
                    j["myCards"].erase(j["myCards"].size() - 1);
                },
                "11 cards"},
        Refused{"WorstCardNotInHand", [](json& j) { j["worstCard"] = j["stockPile"][0]; },
                "worst card"},
        Refused{"KnockHalfDone", [](json& j) { j["knockBeingHandled"] = true; }, "knock"},
        Refused{"CpuThrowOverdue",
                [](json& j) {
                    // The CPU holds 11 cards, but its throw would have been due long ago.
                    j["turnPhase"] = "opponentsTurn";
                    j["opponentCards"].push_back(j["myCards"].back());
                    j["myCards"].erase(j["myCards"].size() - 1);
                    // The worst card must be in the hand that throws next; otherwise that check
                    // could refuse the file first.
                    j["worstCard"] = j["opponentCards"][0];
                    // The CPU holds eleven cards only around a count of 28, between its draw and
                    // its throw.
                    j["throwCountDown"] = 12;
                },
                "CPU's throw"},
        Refused{"GoingVeskOutsideAResult", [](json& j) { j["goingVesk"] = true; }, "going Vesk"},
        Refused{"AVeskHandInTheThrowPhase",
                [](json& j) {
                    // 3H 4H 5H, 9S 9D 9C, AD 2D 3D 4D and the eight of diamonds just taken.
                    swapCards(j, "2C", "3D");
                    // This sends the 3S, the fixture's worst card, to where the 4D lay, so
                    // worstCard is set anew below. Throwing the 8D would leave 3 + 3 + 4 melded
                    // cards.
                    swapCards(j, "3S", "4D");
                    j["worstCard"] = cards("8D")[0];
                },
                "goes Vesk"},
        Refused{"AResultGoingVeskWithDeadwood",
                [](json& j) {
                    resultShown(j);
                    // The knocking opponent still has 6H 5C 3C unmelded, which contradicts the
                    // flag.
                    j["goingVesk"] = true;
                },
                "going Vesk"},
        Refused{"AResultAllMeldedNotGoingVesk", allMeldedResult, "not going Vesk"},
        Refused{"ResultWithoutCountdown",
                [](json& j) {
                    j["gameScoreBoardAlpha"] = 0.5;
                    j["stockPile"].push_back(j["myCards"].back());
                    j["myCards"].erase(j["myCards"].size() - 1);
                    // The steps above equal resultShown(), which is accepted with a countdown of
                    // 0; a missing key is what makes this one fail.
                    j.erase("handCountDown");
                },
                "next-hand countdown"}),
    [](const ::testing::TestParamInfo<Refused>& p) { return std::string(p.param.name); });

// The first three tables are built one from another in the same json, so the order of the steps
// matters. The message after each check reads the file again only when the check fails.
TEST(SavedGameFile, TheTablesThatCanGoOnAreRead) {
    // Before the CPU's draw, between its draw and its throw, and a result shown.
    json j = Saved().file();
    j["turnPhase"] = "opponentsTurn";
    j["stockPile"].push_back(j["myCards"].back());
    j["myCards"].erase(j["myCards"].size() - 1);
    j["throwCountDown"] = 29;
    EXPECT_TRUE(game::readSavedGame(j.dump()).game) << game::readSavedGame(j.dump()).problem;
    // The CPU draws the card the local player just gave up, and the count drops from 29 to 28 with
    // it.
    j["opponentCards"].push_back(j["stockPile"].back());
    j["stockPile"].erase(j["stockPile"].size() - 1);
    j["worstCard"] = j["opponentCards"][0];
    j["throwCountDown"] = 28;
    EXPECT_TRUE(game::readSavedGame(j.dump()).game) << game::readSavedGame(j.dump()).problem;
    j["stockPile"].push_back(j["opponentCards"].back());
    j["opponentCards"].erase(j["opponentCards"].size() - 1);
    j["gameScoreBoardAlpha"] = 0.5;
    // A result may carry this flag, though in the draw phase the same flag gets a file refused as
    // a move half done.
    j["tapCardBeingHandled"] = true;
    EXPECT_TRUE(game::readSavedGame(j.dump()).game) << game::readSavedGame(j.dump()).problem;
    // The result of a hand ended by going Vesk.
    j = Saved().file();
    allMeldedResult(j);
    // Flag and cards must agree: the same table without this line is refused as not going Vesk.
    j["goingVesk"] = true;
    EXPECT_TRUE(game::readSavedGame(j.dump()).game) << game::readSavedGame(j.dump()).problem;
}

}  // namespace
}  // namespace vesk::testing
