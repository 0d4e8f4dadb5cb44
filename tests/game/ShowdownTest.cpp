#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "TestCards.h"
#include "game/Scoring.h"
#include "game/Showdown.h"

namespace vesk::game {
namespace {

using testing::card;
using testing::cards;

// "R 3H 4H 5H S 9S 9D 9C" as knocker's melds.
KnockerMelds melds(const std::string& text) {
    KnockerMelds list;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t end = text.find(' ', i);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(i, end - i);
        if (word == "R") {
            list.push_back(MeldEntry::runMarker());
        } else if (word == "S") {
            list.push_back(MeldEntry::setMarker());
        } else if (!word.empty()) {
            list.push_back(MeldEntry::ofCard(card(word)));
        }
        i = end + 1;
    }
    return list;
}

struct LayOffCase {
    const char* name;
    const char* knockerMelds;
    const char* deadwood;
    std::vector<LaidOffCard> laidOff;
    int points;
    const char* remaining;
};

void PrintTo(const LayOffCase& c, std::ostream* os) {
    *os << c.name;
}

class LayOffCases : public ::testing::TestWithParam<LayOffCase> {};

TEST_P(LayOffCases, LayOffAgainstTheRecordedMelds) {
    const LayOffCase& c = GetParam();
    LayOff result = layOff(melds(c.knockerMelds), cards(c.deadwood));
    EXPECT_EQ(result.laidOff, c.laidOff);
    EXPECT_EQ(result.points, c.points);
    EXPECT_EQ(result.remaining, cards(c.remaining));
}

INSTANTIATE_TEST_SUITE_P(
    Rules, LayOffCases,
    ::testing::Values(
        LayOffCase{"OntoARunEnd", "R 3H 4H 5H", "6H 8S", {{card("6H"), 3, false, noCard}}, 6, "8S"},
        // 8S goes along as the neighbour of 7S, to the second row.
        LayOffCase{"NeighbourGoesAlong",
                   "R 4S 5S 6S",
                   "7S 8S",
                   {{card("7S"), 3, false, noCard}, {card("8S"), 3, true, card("7S")}},
                   15,
                   ""},
        // 9S is not laid off a second time onto the second run.
        LayOffCase{"NeighbourOnlyOnce",
                   "R 5S 6S 7S R 10S JS QS",
                   "8S 9S",
                   {{card("8S"), 3, false, noCard}, {card("9S"), 3, true, card("8S")}},
                   17,
                   ""},
        // 3S fits the set; 4S fits the run and 3S, already gone, is not counted again.
        LayOffCase{"SetThenRun",
                   "R 5S 6S 7S S 3D 3C 3H",
                   "3S 4S",
                   {{card("3S"), 5, false, noCard}, {card("4S"), 1, false, noCard}},
                   7,
                   ""},
        // A card one below the run's lowest card takes the one below it along, although that
        // one came first in deadwood order and fitted nothing by itself.
        LayOffCase{"TheLowerNeighbourLaterInOrder",
                   "R 5S 6S 7S",
                   "3S 4S",
                   {{card("4S"), 1, false, noCard}, {card("3S"), 1, true, card("4S")}},
                   7,
                   ""},
        // The first fitting entry wins: 9D fits the nines before the run 10D JD QD.
        LayOffCase{"FirstEntryWins",
                   "R 10D JD QD S 9S 9C 9H",
                   "9D",
                   {{card("9D"), 1, false, noCard}},
                   9,
                   ""},
        // Nothing goes onto laid-off cards beyond the one neighbour: 5S fits nothing recorded.
        LayOffCase{"NoChainsOntoLaidOffCards",
                   "R 8S 9S 10S",
                   "5S 7S KH",
                   {{card("7S"), 1, false, noCard}},
                   7,
                   "5S KH"},
        LayOffCase{"SuitsMatterForRuns", "R 3H 4H 5H", "6D 2C", {}, 0, "6D 2C"},
        LayOffCase{"NothingToLayOffOnto", "", "2C 3D", {}, 0, "2C 3D"},
        LayOffCase{"NoDeadwood", "R 3H 4H 5H", "", {}, 0, ""}));

TEST(Score, TheTableOfCases) {
    struct Case {
        int knocker, defender;
        bool vesk;
        Scorer scorer;
        int points;
        bool undercut;
        const char* text;
    };
    for (const Case& c : {
             Case{3, 12, false, Scorer::knocker, 9, false, "Hand Points: 9"},
             Case{0, 25, true, Scorer::knocker, 45, false, "Hand Points (Going Vesk): 45"},
             Case{8, 8, false, Scorer::defender, 10, true, "Hand Points (Undercut): 10"},
             Case{0, 0, true, Scorer::defender, 10, true, "Hand Points (Undercut): 10"},
             Case{10, 2, false, Scorer::defender, 18, true, "Hand Points (Undercut): 18"},
             Case{0, 1, false, Scorer::knocker, 1, false, "Hand Points: 1"},
         }) {
        HandScore score = scoreOf(c.knocker, c.defender, c.vesk);
        EXPECT_EQ(score.scorer, c.scorer) << c.text;
        EXPECT_EQ(score.points, c.points) << c.text;
        EXPECT_EQ(score.undercut, c.undercut) << c.text;
        EXPECT_EQ(score.text, c.text);
    }
}

TEST(Score, HandPointsAndTotals) {
    std::vector<int> mine, theirs;
    recordHandPoints(mine, theirs, true, 9);
    recordHandPoints(mine, theirs, false, 45);
    EXPECT_EQ(mine, (std::vector<int>{9, 0}));
    EXPECT_EQ(theirs, (std::vector<int>{0, 45}));

    EXPECT_EQ(handPointsLine({0, 5, 23}), "  00  05  23  ");
    EXPECT_EQ(handPointsLine({10, 0, 0}), "  10  00  00  ");
    EXPECT_EQ(handPointsLine({100}), "  100  ");
    EXPECT_EQ(handPointsLine({}), "  ");
    EXPECT_EQ(totalText({0, 5, 23}), "[ Total: 28 ]");
    EXPECT_EQ(totalText({10, 0, 0}), "[ Total: 10 ]");
    EXPECT_EQ(totalText({}), "[ Total: 0 ]");
}

TEST(Score, TheScorerPlaysFirstAndAHundredEndsTheGame) {
    EXPECT_EQ(nextDealer(true), 2);   // the local player scored: the opponent deals
    EXPECT_EQ(nextDealer(false), 1);  // the opponent scored: the local player deals
    EXPECT_FALSE(gameOver({95}, {0}));
    EXPECT_TRUE(gameOver({95, 6}, {0, 0}));
    EXPECT_TRUE(gameOver({0}, {100}));
    EXPECT_FALSE(gameOver({99}, {99}));
}

TEST(Showdown, KnockerMeldsAreRunsThenSets) {
    HandArrangement a = arrangeCards(cards("3H 4H 5H 9S 9D 9C KS KD KC AS"));
    KnockerMelds recorded = knockerMeldsOf(a);
    EXPECT_EQ(recorded, melds("R 3H 4H 5H S 9S 9D 9C S KS KD KC"));
    EXPECT_EQ(knockerMeldsToJson(recorded),
              nlohmann::json::parse(R"(["R", 42, 43, 44, "S", 9, 22, 35, "S", 13, 26, 39])"));
    EXPECT_EQ(knockerMeldsFromJson(knockerMeldsToJson(recorded)), recorded);
    EXPECT_TRUE(knockerMeldsOf(arrangeCards(cards("2S 4S 6S 8S 10S 2D 4D 6D 8D 10D"))).empty());
}

TEST(Showdown, KnockerMeldsFromASavedGameAreChecked) {
    for (const char* bad : {R"({"R": 1})", R"(["R", 0])", R"(["R", 53])", R"(["X", 1])",
                            R"([3, "R"])", R"(["R", 2.5])", R"(["R", null])", R"(["R", [1]])",
                            R"(["R", true])", R"(["R", -1])", R"("R")"}) {
        EXPECT_FALSE(knockerMeldsFromJson(nlohmann::json::parse(bad)).has_value()) << bad;
    }
    EXPECT_EQ(knockerMeldsFromJson(nlohmann::json::array()), KnockerMelds{});
}

TEST(Showdown, AWholeShowdown) {
    // Knocker: 1 point of deadwood. Defender: 75, of which 6H (onto the run), 9H and KH (onto
    // the sets) come off.
    auto knocker = cards("3H 4H 5H 9S 9D 9C KS KD KC AS");
    auto defender = cards("6H 9H KH 2D 4C 6S 8D 10C JS QD");
    Showdown s = showdownOf(knocker, defender, false);
    EXPECT_EQ(s.knocker.deadwoodWeight, 1);
    EXPECT_EQ(s.defender.deadwoodWeight, 75);
    EXPECT_EQ(s.layOff.laidOff, (std::vector<LaidOffCard>{{card("6H"), 3, false, noCard},
                                                          {card("9H"), 5, false, noCard},
                                                          {card("KH"), 9, false, noCard}}));
    EXPECT_EQ(s.knockerDeadwood, 1);
    EXPECT_EQ(s.defenderDeadwood, 50);
    EXPECT_EQ(s.score, (HandScore{Scorer::knocker, 49, false, "Hand Points: 49"}));

    // After going Vesk nothing is laid off.
    Showdown vesk = showdownOf(knocker, defender, true);
    EXPECT_TRUE(vesk.layOff.laidOff.empty());
    EXPECT_EQ(vesk.layOff.remaining, vesk.defender.deadwood);
    EXPECT_EQ(vesk.defenderDeadwood, 75);
    EXPECT_EQ(vesk.score.text, "Hand Points (Going Vesk): 94");
}

TEST(Showdown, ALayOffCanTurnAKnockIntoAnUndercut) {
    // Knocker 8 (8C); defender 14 (6H 8S) before the lay-off, and 6H fits 3H 4H 5H.
    auto knocker = cards("3H 4H 5H 9S 9D 9C KS KD KC 8C");
    auto defender = cards("2S 3S 4S 5S 10S 10D 10C 10H 6H 8S");
    Showdown s = showdownOf(knocker, defender, false);
    EXPECT_EQ(s.knockerDeadwood, 8);
    EXPECT_EQ(s.defender.deadwoodWeight, 14);
    EXPECT_EQ(s.defenderDeadwood, 8);
    EXPECT_EQ(s.layOff.remaining, cards("8S"));
    EXPECT_EQ(s.score, (HandScore{Scorer::defender, 10, true, "Hand Points (Undercut): 10"}));
}

TEST(Showdown, GoingVeskAgainstAFullyMeldedDefenderIsAnUndercut) {
    auto knocker = cards("3H 4H 5H 9S 9D 9C KS KD KC KH");
    auto defender = cards("2S 3S 4S 5S 10S 10D 10C 7D 7C 7H");
    Showdown s = showdownOf(knocker, defender, true);
    EXPECT_EQ(s.score, (HandScore{Scorer::defender, 10, true, "Hand Points (Undercut): 10"}));
}

}  // namespace
}  // namespace vesk::game
