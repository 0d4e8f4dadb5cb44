// The rules of a hand as the hand flow plays them, on the stand-in table: laid-out deals, taps
// and the seconds of the turn timer.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "TestCards.h"
#include "game/HandFlow.h"
#include "support/StandInTable.h"

namespace vesk::game {
namespace {

using testing::card;
using testing::cards;
using testing::laidOutDeal;
using testing::StandInTable;

bool holds(const std::vector<CardNumber>& list, CardNumber c) {
    return std::find(list.begin(), list.end(), c) != list.end();
}

// The deals of a test in turn, and the dealer the flow asked each of them for. The last one
// stands for all that follow it, its cards dealt again by the dealer asked for.
struct DealQueue {
    std::deque<Deal> deals;
    std::vector<int> asked;

    DealHooks hooks() {
        return {{}, [this](int dealer) {
                    asked.push_back(dealer);
                    Deal deal = deals.front();
                    if (deals.size() > 1) deals.pop_front();
                    if (dealer != 0 && dealer != deal.dealer) {
                        deal.dealer = dealer;
                        deal.cards = dealFrom(deal.shuffles.thirdShuffle, dealer);
                    }
                    return deal;
                }};
    }
};

// Neither hand holds a meld; nobody can knock for a few turns.
const char* const junkMine = "2H 4H 6H 8H 10H QH 2C 4C 6C 8C";
const char* const junkTheirs = "3S 5S 7S 9S JS KS 3D 5D 7D 9D";
// Three melds and the ace: a knock as soon as a high card comes to throw.
const char* const knockHand = "3S 4S 5S 7H 7D 7C 9S 9H 9D AS";
// No meld, 60 points, and the 2S that lays off onto a run of 3S 4S 5S.
const char* const defenderHand = "2S 4H 6H 8H 10H QH 2C 4C 6C 8C";

TEST(HandFlow, TheNonDealerPlaysFirstInTwoPhasesThenTheCpu) {
    DealQueue deals;
    deals.deals.push_back(
        laidOutDeal(2, cards(junkMine), cards(junkTheirs), card("KD"), cards("AS AH")));
    StandInTable t(1, deals.hooks());
    t.startGame();
    ASSERT_EQ(t.state.turnPhase, TurnPhase::drawing);
    EXPECT_EQ(t.view.text("Instructions"), drawInstruction);

    // A hand card does nothing while a card is to be drawn; a pile card draws that pile's top.
    t.tap(card("2H"));
    EXPECT_EQ(t.state.myCards.size(), 10u);
    t.tap(t.state.stockPile.front());
    ASSERT_EQ(t.state.turnPhase, TurnPhase::throwing);
    EXPECT_TRUE(holds(t.state.myCards, card("AS")));
    EXPECT_EQ(t.view.text("Instructions"), throwInstruction);
    EXPECT_FALSE(t.view.knockOffered());

    // A pile card cannot be thrown; the first tap on a hand card raises it, the second throws it.
    t.tap(t.state.discardPile.back());
    EXPECT_EQ(t.view.raisedCard(), noCard);
    t.tap(card("QH"));
    EXPECT_EQ(t.view.raisedCard(), card("QH"));
    EXPECT_EQ(t.state.turnPhase, TurnPhase::throwing);
    t.tap(card("QH"));
    ASSERT_EQ(t.state.turnPhase, TurnPhase::opponentsTurn);
    EXPECT_EQ(t.state.discardPile.back(), card("QH"));
    EXPECT_EQ(t.view.text("Instructions"), opponentsTurnInstruction);

    // The CPU draws on its second tick and throws on its third; then the local player draws.
    t.tap(t.state.stockPile.back());
    EXPECT_EQ(t.state.opponentCards.size(), 10u);
    t.run(2);
    EXPECT_EQ(t.state.opponentCards.size(), 11u);
    EXPECT_EQ(t.state.turnPhase, TurnPhase::opponentsTurn);
    t.run(1);
    EXPECT_EQ(t.state.opponentCards.size(), 10u);
    EXPECT_EQ(t.state.turnPhase, TurnPhase::drawing);
    EXPECT_EQ(t.view.thrown().size(), 2u);
}

TEST(HandFlow, TheDealersOpponentPlaysFirst) {
    DealQueue deals;
    deals.deals.push_back(laidOutDeal(1, cards(junkMine), cards(junkTheirs), card("KD")));
    StandInTable t(1, deals.hooks());
    t.startGame();
    EXPECT_EQ(t.state.turnPhase, TurnPhase::opponentsTurn);
    EXPECT_EQ(t.view.text("Instructions"), opponentsTurnInstruction);
    t.tap(t.state.stockPile.back());
    EXPECT_EQ(t.state.myCards.size(), 10u);
    t.run(3);
    EXPECT_EQ(t.state.turnPhase, TurnPhase::drawing);
}

// The idle player's turn: the timer draws from the stock when the draw phase runs out, and
// throws the worst card when the throw phase does; never the card just taken from the pile,
// even when it is the worst by points.
TEST(HandFlow, TheTimerDrawsTheStockAndThrowsTheWorstCardButNotTheOneJustTaken) {
    struct Case {
        bool takeDiscard;
        const char* drawn;
        const char* thrown;
    };
    for (Case c : {Case{false, "AH", "QH"}, Case{true, "KD", "QH"}}) {
        SCOPED_TRACE(c.drawn);
        DealQueue deals;
        deals.deals.push_back(
            laidOutDeal(2, cards(junkMine), cards(junkTheirs), card("KD"), cards("AH")));
        StandInTable t(1, deals.hooks());
        t.startGame();
        if (c.takeDiscard) {
            t.tap(t.state.discardPile.back());
        } else {
            EXPECT_EQ(t.run(30), 30);
            EXPECT_EQ(t.state.turnPhase, TurnPhase::drawing);
            t.run(1);
        }
        ASSERT_EQ(t.state.turnPhase, TurnPhase::throwing);
        EXPECT_TRUE(holds(t.state.myCards, card(c.drawn)));
        EXPECT_EQ(t.run(30), 30);
        EXPECT_EQ(t.state.turnPhase, TurnPhase::throwing);
        t.run(1);
        ASSERT_EQ(t.state.turnPhase, TurnPhase::opponentsTurn);
        EXPECT_EQ(t.state.discardPile.back(), card(c.thrown));
        EXPECT_TRUE(holds(t.state.myCards, card(c.drawn)));
    }
}

// A throw that leaves two cards or fewer in the stock ends the hand: no showdown, no points,
// and the same dealer deals again at once.
TEST(HandFlow, AHandWhoseStockRunsDownIsVoidAndTheSameDealerDealsAgain) {
    for (int stockLeft : {3, 4}) {
        SCOPED_TRACE(stockLeft);
        DealQueue deals;
        Deal nearlyUsedUp = laidOutDeal(2, cards(junkMine), cards(junkTheirs), card("KD"));
        auto& stock = nearlyUsedUp.cards.stockPile;
        stock.erase(stock.begin(), stock.end() - stockLeft);
        deals.deals.push_back(nearlyUsedUp);
        deals.deals.push_back(laidOutDeal(2, cards(junkMine), cards(junkTheirs), card("KD")));
        StandInTable t(1, deals.hooks());
        t.startGame();
        t.tap(t.state.stockPile.back());
        t.tap(card("QH"));
        t.tap(card("QH"));
        if (stockLeft == 4) t.run(3);
        EXPECT_EQ(t.view.deals(), 2);
        EXPECT_EQ(deals.asked, (std::vector<int>{0, 2}));
        EXPECT_TRUE(t.state.myHandPoints.empty());
        EXPECT_FALSE(t.view.scoreBoardShown());
        EXPECT_EQ(t.view.knocks(), 0);
        EXPECT_EQ(t.state.turnPhase, TurnPhase::drawing);
        EXPECT_EQ(t.state.stockPile.size(), 31u);
    }
}

// A knock or going Vesk by either side, its score, and the next hand: the scorer plays first.
TEST(HandFlow, TheKnockAndGoingVeskAreScoredAndTheScorerPlaysFirst) {
    struct Case {
        const char* name;
        int dealer;
        const char* knocker;   // dealt to the side that knocks
        const char* defender;  // dealt to the other
        bool cpuKnocks;
        const char* stockTop;
        const char* text;
        int myPoints, opponentPoints;
    };
    const Case table[] = {
        // K 1 (AS), D 60 less the 2S laid off.
        {"local knock", 2, knockHand, defenderHand, false, "KC", "Hand Points: 57", 57, 0},
        // Every card melded after the draw: 20 more, and nothing is laid off.
        {"local Vesk", 2, "3S 4S 5S 7H 7D 7C 9S 9H 9D KH", defenderHand, false, "6S",
         "Hand Points (Going Vesk): 80", 80, 0},
        // K 4 (4C), D 1 (AC): the defender undercuts, 10 + 4 - 1.
        {"undercut", 2, "3S 4S 5S 7H 7D 7C 9S 9H 9D 4C", "JH QH KH 2D 3D 4D 8S 8C 8D AC", false,
         "KC", "Hand Points (Undercut): 13", 0, 13},
        {"cpu knock", 1, knockHand, defenderHand, true, "KC", "Hand Points: 57", 0, 57},
        {"cpu Vesk", 1, "3S 4S 5S 7H 7D 7C 9S 9H 9D KH", defenderHand, true, "6S",
         "Hand Points (Going Vesk): 80", 0, 80},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        DealQueue deals;
        auto mine = cards(c.cpuKnocks ? c.defender : c.knocker);
        auto theirs = cards(c.cpuKnocks ? c.knocker : c.defender);
        deals.deals.push_back(laidOutDeal(c.dealer, mine, theirs, card("KD"), cards(c.stockTop)));
        StandInTable t(1, deals.hooks());
        t.startGame();
        if (c.cpuKnocks) {
            // Vesk comes with the draw on the second tick, the knock with the throw a tick later.
            t.run(2);
            if (t.view.knocks() == 0) t.run(1);
        } else {
            t.tap(t.state.stockPile.back());
            if (t.view.knocks() == 0) {
                EXPECT_TRUE(t.view.knockOffered());
                EXPECT_EQ(t.view.text("Instructions"), throwOrKnockInstruction);
                t.tapKnock();
            }
        }
        ASSERT_EQ(t.view.knocks(), 1);
        EXPECT_TRUE(t.view.scoreBoardShown());
        EXPECT_EQ(t.view.text("balanceDeadWoodWeight"), c.text);
        EXPECT_EQ(t.state.myHandPoints, std::vector<int>{c.myPoints});
        EXPECT_EQ(t.state.opponentHandPoints, std::vector<int>{c.opponentPoints});
        bool localScored = c.myPoints > 0;
        EXPECT_EQ(t.state.dealer, localScored ? 2 : 1);

        // The next hand comes after the 30-second countdown, dealt so that the scorer plays first.
        t.run(30);
        EXPECT_EQ(t.view.deals(), 1);
        t.run(1);
        EXPECT_EQ(deals.asked, (std::vector<int>{0, localScored ? 2 : 1}));
        EXPECT_FALSE(t.view.scoreBoardShown());
        EXPECT_EQ(t.state.turnPhase, localScored ? TurnPhase::drawing : TurnPhase::opponentsTurn);
    }
}

// Two hands of 57 take one side past 100: the game ends there, with the win counted only when
// it is the local player's, and no further deal.
TEST(HandFlow, TheGameEndsWhenATotalReaches100) {
    for (bool localWins : {true, false}) {
        SCOPED_TRACE(localWins);
        DealQueue deals;
        auto knocker = cards(knockHand), defender = cards(defenderHand);
        deals.deals.push_back(localWins
                                  ? laidOutDeal(2, knocker, defender, card("KD"), cards("KC"))
                                  : laidOutDeal(1, defender, knocker, card("KD"), cards("KC")));
        StandInTable t(1, deals.hooks());
        t.startGame();
        for (int hand = 0; hand < 2; ++hand) {
            if (localWins) {
                t.tap(t.state.stockPile.back());
                t.tapKnock();
            } else {
                t.run(3);
            }
            ASSERT_EQ(t.view.knocks(), hand + 1);
            if (hand == 0) {
                EXPECT_FALSE(t.flow.gameIsOver());
                t.run(31);
            }
        }
        EXPECT_TRUE(t.flow.gameIsOver());
        EXPECT_EQ(t.state.localPlayerWon, localWins);
        EXPECT_EQ(t.services.gamesWon, localWins ? 1 : 0);
        EXPECT_EQ(t.services.winsReported, localWins ? 1 : 0);
        EXPECT_EQ(t.services.savedGamesDeleted, 1);
        // The last result stays on the table: no timer, no next hand.
        EXPECT_FALSE(t.timer.running());
        EXPECT_EQ(t.run(1000), 0);
        EXPECT_EQ(t.view.deals(), 2);
        EXPECT_TRUE(t.view.scoreBoardShown());
        EXPECT_EQ(localWins ? t.state.myHandPoints : t.state.opponentHandPoints,
                  (std::vector<int>{57, 57}));
    }
}

}  // namespace
}  // namespace vesk::game
