#include <gtest/gtest.h>

#include "TestCards.h"
#include "common/Random.h"
#include "game/Arrangement.h"
#include "game/CpuLevels.h"
#include "game/Simulator.h"

namespace vesk::game {
namespace {

using mask::CardMask;
using testing::card;
using testing::cards;

CardMask maskOf(const std::string& text) {
    CardMask m = 0;
    for (CardNumber n : cards(text))
        m |= mask::bitOf(n);
    return m;
}

// A memory made of what was seen: the deal, then the other side's takes and throws, and the
// cards that went onto the pile along the way.
struct Seen {
    const char* hand = "";           // this seat's cards now
    const char* pile = "";           // cards thrown onto the pile, oldest first
    const char* opponentTook = "";   // discard cards the other side took
    const char* opponentThrew = "";  // cards the other side threw
    int stockDraws = 0;              // stock draws of the other side (turns played)
    const char* drew = "";           // the stock card this seat drew last, if any
};

TableMemory memoryOf(const Seen& seen) {
    TableMemory memory;
    memory.newHand(maskOf(seen.hand), noCard);
    for (CardNumber n : cards(seen.pile))
        memory.ownThrow(n);  // on the pile, whoever threw it
    for (CardNumber n : cards(seen.opponentTook)) {
        memory.ownThrow(n);
        memory.opponentTakesDiscard(n);
    }
    for (CardNumber n : cards(seen.opponentThrew))
        memory.opponentThrows(n);
    for (int i = 0; i < seen.stockDraws; ++i)
        memory.opponentDrawsFromStock(noCard);
    if (*seen.drew) memory.ownDrawFromStock(card(seen.drew));
    return memory;
}

TEST(CpuLevels, NamesReadBack) {
    for (CpuLevel level : {CpuLevel::easy, CpuLevel::normal, CpuLevel::hard}) {
        EXPECT_EQ(cpuLevelFromName(cpuLevelName(level)), level);
    }
    EXPECT_EQ(cpuLevelName(CpuLevel::hard), "hard");
    for (const char* bad : {"", "Hard", "expert", "normal "}) {
        EXPECT_FALSE(cpuLevelFromName(bad).has_value()) << bad;
    }
}

// The normal level is the CPU's own rule, whatever the memory holds: checked on many dealt hands
// with every discard card.
TEST(CpuLevels, NormalIsTheCpuAsItIs) {
    common::RandomGenerator random(4242);
    TableMemory memory = memoryOf({"", "5H 9C", "KD", "QS", 3});
    for (int trial = 0; trial < 300; ++trial) {
        Deal deal = shuffleAndDeal(1, random, [trial] { return 1000 + trial; });
        CardMask hand = 0;
        for (CardNumber n : deal.cards.myCards)
            hand |= mask::bitOf(n);
        for (CardNumber top : deal.cards.stockPile) {
            ASSERT_EQ(levelDrawChoice(CpuLevel::normal, memory, hand, top),
                      cpuDrawChoice(hand, top));
            CardMask eleven = hand | mask::bitOf(top);
            for (CardNumber taken : {noCard, top}) {
                ASSERT_EQ(levelMoveAfterDraw(CpuLevel::normal, memory, eleven, taken),
                          cpuMoveAfterDraw(arrangeMask(eleven, taken)));
            }
        }
    }
}

struct MoveCase {
    const char* name;
    CpuLevel level;
    Seen seen;          // `hand` holds the 11 cards after the draw
    const char* taken;  // the card taken from the pile on this turn, "" for the stock
    CpuMoveKind kind;
    const char* thrown;
};

void PrintTo(const MoveCase& c, std::ostream* os) {
    *os << c.name;
}

class LevelMoves : public ::testing::TestWithParam<MoveCase> {};

TEST_P(LevelMoves, ThrowOrKnock) {
    const MoveCase& c = GetParam();
    TableMemory memory = memoryOf(c.seen);
    CardNumber taken = *c.taken ? card(c.taken) : noCard;
    CpuMove move = levelMoveAfterDraw(c.level, memory, maskOf(c.seen.hand), taken);
    EXPECT_EQ(move, (CpuMove{c.kind, card(c.thrown)}));
}

// Runs AH-4H and 5C-8C meld eight cards; the rest is the deadwood in play.
constexpr const char* melds = "AH 2H 3H 4H 5C 6C 7C 8C";

INSTANTIATE_TEST_SUITE_P(
    Rules, LevelMoves,
    ::testing::Values(
        // The other side took JD and QD: KD would complete that run. QS is worth as much to this
        // hand (both tens, and every card that would go with either is gone), and of equal
        // throws the higher card would go: here QS goes.
        MoveCase{"HardKeepsTheCardThatFeedsAShownRun",
                 CpuLevel::hard,
                 {"AH 2H 3H 4H 5C 6C 7C 8C KD QS 9H", "QC QH JS KS KC KH", "JD QD"},
                 "",
                 CpuMoveKind::throwCard,
                 "QS"},
        // The suits changed over: now KS is the card that feeds, and QD goes.
        MoveCase{"HardKeepsTheCardThatFeedsAShownRunSwapped",
                 CpuLevel::hard,
                 {"AH 2H 3H 4H 5C 6C 7C 8C KS QD 9H", "QC QH JD KD KC KH", "JS QS"},
                 "",
                 CpuMoveKind::throwCard,
                 "QD"},
        // A shown pair of jacks: JD would be their third, QS is as good and feeds nothing.
        MoveCase{"HardKeepsTheThirdCardOfAShownSet",
                 CpuLevel::hard,
                 {"AH 2H 3H 4H 5C 6C 7C 8C JD QS 9H", "10D QD JH KS 10S QC QH", "JS JC"},
                 "",
                 CpuMoveKind::throwCard,
                 "QS"},
        // Early in a hand it knocks with 9, as the normal level does.
        MoveCase{"HardKnocksEarly",
                 CpuLevel::hard,
                 {"AH 2H 3H 4H 5C 6C 7C 8C 4S 5D KD", "", "", "", 2},
                 "",
                 CpuMoveKind::knock,
                 "KD"},
        // Deep into the hand a knock with 9 risks an undercut: it throws and plays on.
        MoveCase{"HardWaitsLateWithNine",
                 CpuLevel::hard,
                 {"AH 2H 3H 4H 5C 6C 7C 8C 4S 5D KD", "", "", "", 26},
                 "",
                 CpuMoveKind::throwCard,
                 "KD"},
        // The easy level throws back the stock card that fits nothing, a nine before a king.
        MoveCase{"EasyThrowsBackWhatItDrew",
                 CpuLevel::easy,
                 {"AH 2H 3H 4H 5C 6C 7C 8C KD JS 9S", "", "", "", 0, "9S"},
                 "",
                 CpuMoveKind::throwCard,
                 "9S"},
        // It could knock with 9 but holds out for less.
        MoveCase{"EasyHoldsOutForALowCount",
                 CpuLevel::easy,
                 {"AH 2H 3H 4H 5C 6C 7C 8C 4S 5D KD"},
                 "",
                 CpuMoveKind::throwCard,
                 "KD"},
        // With 3 left it knocks.
        MoveCase{"EasyKnocksNearlyOut",
                 CpuLevel::easy,
                 {"AH 2H 3H 4H 5C 6C 7C 8C AS 2D KD"},
                 "",
                 CpuMoveKind::knock,
                 "KD"}));

struct DrawCase {
    const char* name;
    CpuLevel level;
    Seen seen;  // `hand` holds the 10 cards before the draw
    const char* top;
    CpuDraw draw;
};

void PrintTo(const DrawCase& c, std::ostream* os) {
    *os << c.name;
}

class LevelDraws : public ::testing::TestWithParam<DrawCase> {};

TEST_P(LevelDraws, StockOrPile) {
    const DrawCase& c = GetParam();
    EXPECT_EQ(levelDrawChoice(c.level, memoryOf(c.seen), maskOf(c.seen.hand), card(c.top)), c.draw);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, LevelDraws,
    ::testing::Values(
        // An ace melds nothing, so the normal level leaves it; the hard level takes it to throw a
        // king in its place.
        DrawCase{"NormalLeavesALowCard",
                 CpuLevel::normal,
                 {"AH 2H 3H 4H 5C 6C 7C KS QD 9S"},
                 "AC",
                 CpuDraw::stock},
        DrawCase{"HardTakesALowCardForAKing",
                 CpuLevel::hard,
                 {"AH 2H 3H 4H 5C 6C 7C KS QD 9S"},
                 "AC",
                 CpuDraw::discardPile},
        // A card that completes a meld is taken by every level.
        DrawCase{"HardTakesAMeld",
                 CpuLevel::hard,
                 {"AH 2H 3H 4H 5C 6C 7C KS QD 9S"},
                 "8C",
                 CpuDraw::discardPile},
        // A high card that goes with nothing would only take the place of another.
        DrawCase{"HardLeavesAUselessJack",
                 CpuLevel::hard,
                 {"AH 2H 3H 4H 5C 6C 7C KS QD 9S"},
                 "JH",
                 CpuDraw::stock},
        // The easy level takes a card that only makes a pair with a loose card.
        DrawCase{"EasyTakesAPair",
                 CpuLevel::easy,
                 {"AH 2H 3H 4H 5C 6C 7C KS QD 9S"},
                 "KH",
                 CpuDraw::discardPile},
        DrawCase{"NormalLeavesAPair",
                 CpuLevel::normal,
                 {"AH 2H 3H 4H 5C 6C 7C KS QD 9S"},
                 "KH",
                 CpuDraw::stock}));

TEST(CpuLevels, SimulatedLevelsKeepTheRules) {
    // The simulator checks every move of a level against the rules and throws on a bad one.
    for (auto [mine, theirs] :
         {std::pair{CpuLevel::hard, CpuLevel::easy}, std::pair{CpuLevel::easy, CpuLevel::normal},
          std::pair{CpuLevel::hard, CpuLevel::hard}}) {
        SimulationStats stats;
        ASSERT_NO_THROW(stats = simulateGames(60, 515, mine, theirs));
        EXPECT_EQ(stats.myWins + stats.opponentWins, 60u);
        EXPECT_EQ(stats.hands, stats.voidHands + stats.knocks + stats.goingVeskHands);
        EXPECT_EQ(stats, simulateGames(60, 515, mine, theirs));
    }
}

TEST(CpuLevels, SidesTakeTurnsAsFirstDealer) {
    GameSimulator simulator(77, CpuLevel::normal, CpuLevel::normal);
    for (int game = 0; game < 4; ++game) {
        bool first = true;
        simulator.playGame([&](const HandRecord& hand) {
            if (first) {
                EXPECT_EQ(hand.deal.dealer, game % 2 == 0 ? 1 : 2) << "game " << game;
            }
            first = false;
        });
    }
}

}  // namespace
}  // namespace vesk::game
