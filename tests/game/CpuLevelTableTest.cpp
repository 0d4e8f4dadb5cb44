// The levels at the table: the hand flow gives the CPU's seat only what it sees.
#include <gtest/gtest.h>

#include "TestCards.h"
#include "game/CardText.h"
#include "game/CpuLevels.h"
#include "support/StandInTable.h"

namespace vesk::game {
namespace {

using testing::card;
using testing::cards;
using testing::StandInTable;

// What the local player can see of the CPU's play in one hand.
struct SeenPlay {
    std::vector<CardNumber> thrown;  // every card that reached the pile, by either side
    std::vector<bool> cpuTookDiscard;
    int knocks = 0;
    bool operator==(const SeenPlay&) const = default;
};

// The CPU at `level` plays first; the local player draws from the stock and throws the card it
// drew, every turn, so its own ten cards are never shown.
SeenPlay playHand(CpuLevel level, const std::vector<CardNumber>& mine) {
    const auto theirs = cards("2S 3S 4S 9D 9C KH QH 5C 7D JS");
    const auto stockTop = cards("5S 6S 7S 9S 10S AD 2D 3D 8D 10D AC 3C 4C 6C 8C AH 2H 4H");
    Deal deal = testing::laidOutDeal(1, mine, theirs, card("8H"), stockTop);
    StandInTable t(1, DealHooks{{}, [deal](int) { return deal; }});
    t.flow.setCpuLevel(level);
    t.startGame();
    SeenPlay seen;
    for (int turn = 0; turn < 8 && t.view.knocks() == 0; ++turn) {
        std::size_t pileBefore = t.state.discardPile.size();
        t.run(3);  // the CPU draws and throws
        if (t.view.knocks() != 0 || t.state.turnPhase != TurnPhase::drawing) break;
        seen.cpuTookDiscard.push_back(t.state.discardPile.size() == pileBefore);
        CardNumber drawn = t.state.stockPile.back();
        t.tap(drawn);
        t.tap(drawn);
        t.tap(drawn);
    }
    seen.thrown = t.view.thrown();
    seen.knocks = t.view.knocks();
    return seen;
}

TEST(CpuLevelTable, HardNeverUsesHiddenCards) {
    // Two deals that differ only in what the CPU cannot see: the local hand, and with it the
    // order of the stock beneath the cards that are drawn. The first local hand holds two of
    // every rank the CPU has loose, so a CPU that looked would throw quite differently.
    const auto mine = cards("JD JC KD KC QD QC 7H 7C 5D 5H");
    const auto other = cards("AS 6D 10C 3H 8S 2C 4D 9H KS QS");
    for (CpuLevel level : {CpuLevel::easy, CpuLevel::normal, CpuLevel::hard}) {
        SeenPlay a = playHand(level, mine);
        SeenPlay b = playHand(level, other);
        EXPECT_GE(a.thrown.size(), 6u) << cpuLevelName(level);
        EXPECT_EQ(a, b) << cpuLevelName(level) << ": " << cardsText(a.thrown) << " / "
                        << cardsText(b.thrown);
    }
}

TEST(CpuLevelTable, TheLevelChangesThePlay) {
    const auto mine = cards("AS 6D 10C 3H 8S 2C 4D 9H KS QS");
    EXPECT_NE(playHand(CpuLevel::hard, mine).thrown, playHand(CpuLevel::easy, mine).thrown);
}

}  // namespace
}  // namespace vesk::game
