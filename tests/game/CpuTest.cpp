#include <gtest/gtest.h>

#include "TestCards.h"
#include "game/Arrangement.h"
#include "game/Cpu.h"

namespace vesk::game {
namespace {

using testing::card;
using testing::cards;

struct CpuCase {
    const char* name;
    const char* hand;        // the CPU's 10 cards
    const char* discardTop;  // the discard pile's top card
    CpuDraw draw;
    const char* drawn;  // the card it ends up with: the pile's top, or the stock card given here
    CpuMoveKind move;
    const char* thrown;
    int deadwoodAfter;  // the deadwood of its 10 cards after the knock or throw
};

void PrintTo(const CpuCase& c, std::ostream* os) {
    *os << c.name;
}

class CpuTurns : public ::testing::TestWithParam<CpuCase> {};

TEST_P(CpuTurns, DrawThenKnockGoVeskOrThrow) {
    const CpuCase& c = GetParam();
    auto hand = cards(c.hand);
    CardNumber top = card(c.discardTop);
    ASSERT_EQ(cpuDrawChoice(hand, top), c.draw);

    CardNumber drawn = card(c.drawn);
    hand.push_back(drawn);
    HandArrangement eleven = arrangeCards(hand, c.draw == CpuDraw::discardPile ? drawn : noCard);
    CpuMove move = cpuMoveAfterDraw(eleven);
    EXPECT_EQ(move, (CpuMove{c.move, card(c.thrown)}));

    std::erase(hand, move.card);
    EXPECT_EQ(arrangeCards(hand).deadwoodWeight, c.deadwoodAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, CpuTurns,
    ::testing::Values(
        // JH lifts the melded count from 6 to 9; deadwood 2C 5D (7), and 7 - 5 = 2: it knocks.
        CpuCase{"TakesAndKnocks", "7S 8S 9S 4D 4C 4H QH KH 2C 5D", "JH", CpuDraw::discardPile, "JH",
                CpuMoveKind::knock, "5D", 2},
        // 6S gives 7 melded cards against 6; deadwood 2C 5D QH KH (27): it throws KH.
        CpuCase{"TakesAndThrows", "7S 8S 9S 4D 4C 4H QH KH 2C 5D", "6S", CpuDraw::discardPile, "6S",
                CpuMoveKind::throwCard, "KH", 17},
        // A card that fits no meld stays on the pile.
        CpuCase{"LeavesAUselessCard", "7S 8S 9S 4D 4C 4H QH KH 2C 5D", "10C", CpuDraw::stock, "AD",
                CpuMoveKind::throwCard, "KH", 18},
        // KH leaves one deadwood card: it goes Vesk at once with 5D.
        CpuCase{"GoesVesk", "7S 8S 9S 4D 4C 4H 10H JH QH 5D", "KH", CpuDraw::discardPile, "KH",
                CpuMoveKind::goVesk, "5D", 0},
        // All ten melded: the trial melds 10 of 11, no more, so it draws the stock, and a stock
        // card that fits nothing is thrown going Vesk.
        CpuCase{"AllMeldedDrawsTheStock", "7S 8S 9S 4D 4C 4H 10H JH QH KH", "2C", CpuDraw::stock,
                "5D", CpuMoveKind::goVesk, "5D", 0},
        // 7D would turn the two sets into two runs, still 6 melded cards: left on the pile.
        CpuCase{"OnlyOtherMeldsIsNotEnough", "5S 3D 6H 7C 3S 4C 5C 5D 3C 6D", "7D", CpuDraw::stock,
                "KS", CpuMoveKind::throwCard, "KS", 23}));

TEST(Cpu, TheTrialMeldsDifferentlyWithTheSameCount) {
    // The case above really changes the melds: sets before, runs with 7D.
    auto hand = cards("5S 3D 6H 7C 3S 4C 5C 5D 3C 6D");
    HandArrangement before = arrangeCards(hand);
    hand.push_back(card("7D"));
    HandArrangement trial = arrangeCards(hand, card("7D"));
    EXPECT_EQ(before.meldedCount, trial.meldedCount);
    EXPECT_EQ(before.sets.size(), 2u);
    EXPECT_EQ(trial.runs.size(), 2u);
}

TEST(Cpu, NoDiscardCardMeansTheStock) {
    EXPECT_EQ(cpuDrawChoice(cards("7S 8S 9S 4D 4C 4H QH KH 2C 5D"), noCard), CpuDraw::stock);
    EXPECT_THROW(cpuDrawChoice(cards("7S 8S 9S 4D 4C 4H QH KH 2C 5D AS"), card("2S")),
                 std::invalid_argument);
}

}  // namespace
}  // namespace vesk::game
