// The referee replays a game from its shuffles and moves with both hands in view. Whole games
// played by the CPU's rules are replayed move by move and must end every hand the same way; then
// the moves it refuses, and the hand ends that decide a game.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "TestCards.h"
#include "game/CardText.h"
#include "game/Referee.h"
#include "game/Simulator.h"

namespace vesk::game {
namespace {

using testing::card;
using testing::cards;
using End = Referee::HandOutcome::End;

std::vector<CardNumber> sorted(std::vector<CardNumber> c) {
    std::sort(c.begin(), c.end());
    return c;
}

End endOf(HandEnd end) {
    switch (end) {
        case HandEnd::knock:
            return End::knock;
        case HandEnd::goingVesk:
            return End::goingVesk;
        case HandEnd::voidHand:
            break;
    }
    return End::voidHand;
}

// Plays `games` games on one simulator and replays each through a fresh referee as it goes: the
// turns of a hand are kept until the hand's record comes, which brings its shuffles.
void replaySimulatedGames(GameSimulator& simulator, int games) {
    for (int g = 0; g < games; ++g) {
        SCOPED_TRACE("game " + std::to_string(g));
        Referee referee;
        int playerOfMe = -1;  // the simulator's side 0 is the player who dealt first, or not
        auto player = [&](int side) { return side == 0 ? playerOfMe : 1 - playerOfMe; };
        std::vector<std::pair<int, TurnMove>> turns;
        int voidHands = 0;

        GameResult result = simulator.playGame(
            [&](const HandRecord& h) {
                if (playerOfMe < 0) playerOfMe = h.deal.dealer == 1 ? 0 : 1;
                SCOPED_TRACE("hand " + std::to_string(referee.hand()));
                ASSERT_TRUE(referee.awaitingShuffles());
                ASSERT_EQ(referee.dealer(), player(h.deal.dealer == 1 ? 0 : 1));
                ASSERT_EQ(referee.deal(h.deal.shuffles), "");
                EXPECT_EQ(sorted(referee.cardsOf(player(0))), sorted(h.deal.cards.myCards));
                EXPECT_EQ(referee.stockPile(), h.deal.cards.stockPile);
                for (std::size_t i = 0; i < turns.size(); ++i) {
                    const auto& [side, move] = turns[i];
                    int mover = player(side);
                    ASSERT_EQ(referee.onTurn(), mover) << "turn " << i;
                    ASSERT_EQ(referee.nextCounter(), static_cast<int>(i) + 2);
                    // The non-dealer writes the even counters, the dealer the odd ones.
                    EXPECT_EQ(referee.nextCounter() % 2 == 1, mover == referee.dealer());
                    ASSERT_EQ(referee.apply(mover, move), "") << "turn " << i;
                }
                turns.clear();

                // The same cards where the simulator left them, the same end, the same points.
                EXPECT_EQ(sorted(referee.cardsOf(player(0))), h.myCards);
                EXPECT_EQ(sorted(referee.cardsOf(player(1))), h.opponentCards);
                EXPECT_EQ(referee.stockPile(), h.stockPile);
                EXPECT_EQ(referee.discardPile(), h.discardPile);
                const Referee::HandOutcome& out = referee.lastHand();
                EXPECT_EQ(out.end, endOf(h.end));
                EXPECT_EQ(referee.handPoints(player(0)), h.myHandPoints);
                EXPECT_EQ(referee.handPoints(player(1)), h.opponentHandPoints);
                if (h.end == HandEnd::voidHand) {
                    ++voidHands;
                } else {
                    EXPECT_EQ(out.knocker, player(h.knockerIsMe ? 0 : 1));
                    EXPECT_EQ(out.points, h.showdown.score.points);
                    EXPECT_EQ(out.undercut, h.showdown.score.undercut);
                }
            },
            [&](int side, const TurnMove& move) { turns.emplace_back(side, move); });

        ASSERT_TRUE(result.finished);
        EXPECT_TRUE(referee.over());
        EXPECT_EQ(referee.winner(), player(result.localPlayerWon ? 0 : 1));
        EXPECT_EQ(referee.total(player(0)), totalOf(result.myHandPoints));
        EXPECT_EQ(referee.total(player(1)), totalOf(result.opponentHandPoints));
        EXPECT_EQ(referee.hand(), result.hands);
        EXPECT_EQ(referee.onTurn(), -1);
        EXPECT_FALSE(referee.awaitingShuffles());
    }
}

TEST(RefereeTest, ReplaysSimulatedGamesToTheSameEnd) {
    GameSimulator simulator(20261225);
    replaySimulatedGames(simulator, 300);
    // The games went through every kind of hand end.
    const SimulationStats& stats = simulator.stats();
    EXPECT_GT(stats.voidHands, 0u);
    EXPECT_GT(stats.goingVeskHands, 0u);
    EXPECT_GT(stats.undercuts, 0u);
}

TEST(RefereeTest, ReplaysGamesBetweenLevelsThatTakeFromTheDiscardPile) {
    GameSimulator simulator(77, CpuLevel::hard, CpuLevel::easy);
    replaySimulatedGames(simulator, 100);
}

// The shuffles whose deal gives the dealer and the non-dealer these cards, the discard pile
// `discardTop` and the stock `stockTops` on top, the first of them drawn first, and
// `stockBottom` at its bottom, the first of them lowest; the rest of the stock lies between in
// card order.
Shuffles shufflesDealing(const std::string& dealerCards, const std::string& nonDealerCards,
                         const std::string& discardTop, const std::string& stockTops,
                         const std::string& stockBottom = "") {
    std::vector<CardNumber> d(deckSize, noCard);  // d[p - 1] is the deal's position p
    auto dealer = cards(dealerCards), nonDealer = cards(nonDealerCards), tops = cards(stockTops);
    for (std::size_t i = 0; i < static_cast<std::size_t>(handSize); ++i) {
        d[51 - 2 * i] = nonDealer[i];
        d[50 - 2 * i] = dealer[i];
    }
    d[31] = card(discardTop);
    for (std::size_t i = 0; i < tops.size(); ++i)
        d[30 - i] = tops[i];
    const std::vector<CardNumber> bottom = cards(stockBottom);
    std::copy(bottom.begin(), bottom.end(), d.begin());
    auto slot = d.begin() + static_cast<std::ptrdiff_t>(bottom.size());
    for (CardNumber n = 1; n <= deckSize; ++n) {
        if (std::find(d.begin(), d.end(), n) != d.end()) continue;
        slot = std::find(slot, d.end(), noCard);
        *slot = n;
    }
    return {orderedDeck(), orderedDeck(), d};
}

// No meld, and no card that would make one: this hand never knocks.
const std::string looseDealer = "2S 6S 10S 3D 7D JD 4C 8C QC 5H";
// Nine melded cards and the ace of diamonds: the king of hearts goes Vesk, the two of clubs
// knocks with 3.
const std::string readyNonDealer = "AD 3S 4S 5S 9S 9D 9C 10H JH QH";

Shuffles readyDeal() {
    return shufflesDealing(looseDealer, readyNonDealer, "KH", "2C KC");
}

TurnMove throwing(const std::string& drawn, const std::string& thrown) {
    return {.drawnCard = card(drawn), .discardedCard = card(thrown)};
}

TurnMove knocking(const std::string& drawn, const std::string& worst, bool goingVesk = false) {
    return {.drawnCard = card(drawn),
            .discardedCard = card(worst),
            .knocked = true,
            .goingVesk = goingVesk,
            .worstCard = card(worst)};
}

// Everything a refused move or deal must leave as it was.
struct Seen {
    bool awaiting = false, over = false;
    int hand = 0, dealer = 0, onTurn = 0, counter = 0, winner = 0;
    std::vector<CardNumber> cards0, cards1, stock, discard;
    std::vector<int> points0, points1;
    bool operator==(const Seen&) const = default;
};

Seen seen(const Referee& r) {
    return {r.awaitingShuffles(), r.over(),        r.hand(),       r.dealer(),   r.onTurn(),
            r.nextCounter(),      r.winner(),      r.cardsOf(0),   r.cardsOf(1), r.stockPile(),
            r.discardPile(),      r.handPoints(0), r.handPoints(1)};
}

TEST(RefereeTest, RefusesAMoveThatDoesNotFitTheTableAndChangesNothing) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, TurnMove>> before;
        int player;
        TurnMove move;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"the dealer moves first", {}, 0, throwing("2C", "2C"), "it is not player 0's turn"},
        {"no such player", {}, 2, throwing("2C", "2C"), "there is no player 2"},
        {"a card below the stock's top",
         {},
         1,
         throwing("KC", "KC"),
         "drawnCard is neither the discard pile's top nor the stock's top"},
        {"the other hand's card thrown",
         {},
         1,
         throwing("2C", "7D"),
         "discardedCard is not in the opponent's hand after the draw"},
        {"a hand that goes Vesk throws face up",
         {},
         1,
         throwing("KH", "AD"),
         "a hand that goes Vesk knocks by itself"},
        {"going Vesk not flagged",
         {},
         1,
         knocking("KH", "AD", false),
         "goingVesk does not agree with the hand"},
        {"a knock naming another worstCard",
         {},
         1,
         {.drawnCard = card("2C"),
          .discardedCard = card("AD"),
          .knocked = true,
          .worstCard = card("AD")},
         "worstCard does not agree with the hand"},
        {"a knock throwing another card",
         {},
         1,
         {.drawnCard = card("2C"),
          .discardedCard = card("AD"),
          .knocked = true,
          .worstCard = card("2C")},
         "a knock throws its worstCard"},
        {"the card just taken thrown back",
         {{1, throwing("2C", "2C")}},
         0,
         throwing("2C", "2C"),
         "the card just taken from the discard pile is thrown"},
        {"a knock the knock test refuses",
         {{1, throwing("2C", "2C")}},
         0,
         knocking("2C", "QC"),
         "the knock fails the knock test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Referee referee;
        ASSERT_EQ(referee.deal(readyDeal()), "");
        for (const auto& [player, move] : c.before)
            ASSERT_EQ(referee.apply(player, move), "");
        Seen before = seen(referee);
        EXPECT_EQ(referee.apply(c.player, c.move), c.why);
        EXPECT_EQ(seen(referee), before);
    }
}

TEST(RefereeTest, DealsOnlyGoodShufflesAndOnlyWhenAHandIsAwaited) {
    Referee referee;
    EXPECT_EQ(referee.hand(), 1);
    EXPECT_EQ(referee.dealer(), 0);
    EXPECT_EQ(referee.onTurn(), -1);
    EXPECT_EQ(referee.nextCounter(), 1);
    EXPECT_EQ(referee.apply(1, throwing("2C", "2C")), "hand 1 is not dealt yet");

    Shuffles shortList = readyDeal();
    shortList.secondShuffle.pop_back();
    Shuffles repeated = readyDeal();
    repeated.thirdShuffle[0] = repeated.thirdShuffle[1];
    Seen before = seen(referee);
    EXPECT_EQ(referee.deal(shortList), "secondShuffle holds 51 cards, not 52");
    EXPECT_EQ(referee.deal(repeated),
              "thirdShuffle holds card " + std::to_string(repeated.thirdShuffle[0]) + " twice");
    EXPECT_EQ(seen(referee), before);

    // The non-dealer holds the places 52, 50, ..., the dealer 51, 49, ...; place 31 tops the
    // stock and 32 is the discard pile.
    ASSERT_EQ(referee.deal(readyDeal()), "");
    EXPECT_EQ(sorted(referee.cardsOf(1)), sorted(cards(readyNonDealer)));
    EXPECT_EQ(sorted(referee.cardsOf(0)), sorted(cards(looseDealer)));
    EXPECT_EQ(referee.discardPile(), cards("KH"));
    EXPECT_EQ(referee.stockPile().size(), 31u);
    EXPECT_EQ(referee.stockPile().back(), card("2C"));
    EXPECT_EQ(referee.onTurn(), 1);
    EXPECT_EQ(referee.nextCounter(), 2);
    EXPECT_EQ(referee.deal(readyDeal()), "hand 1 is already dealt");
}

TEST(RefereeTest, GoingVeskScoresTheBonusWithoutALayOff) {
    Referee referee;
    ASSERT_EQ(referee.deal(readyDeal()), "");
    ASSERT_EQ(referee.apply(1, knocking("KH", "AD", true)), "");
    // No deadwood against 65; the defender's 2S and 6S would have fitted the run 3S 4S 5S.
    EXPECT_EQ(referee.lastHand().end, End::goingVesk);
    EXPECT_EQ(referee.lastHand().points, 85);
    EXPECT_EQ(referee.handPoints(1), (std::vector<int>{85}));
    EXPECT_EQ(referee.handPoints(0), (std::vector<int>{0}));
    // The loser deals the next hand.
    EXPECT_TRUE(referee.awaitingShuffles());
    EXPECT_EQ(referee.hand(), 2);
    EXPECT_EQ(referee.dealer(), 0);
    EXPECT_EQ(referee.nextCounter(), 1);
}

TEST(RefereeTest, ALaidOffCardTurnsAKnockIntoAnUndercut) {
    Referee referee;
    ASSERT_EQ(
        referee.deal(shufflesDealing("2D 3D 4D 6S 6D 6C 7H 8H 9H 2S", readyNonDealer, "KH", "2C")),
        "");
    // The knocker keeps AD (1); the defender's 2S (2) goes onto 3S 4S 5S, leaving 0.
    ASSERT_EQ(referee.apply(1, knocking("2C", "2C")), "");
    const Referee::HandOutcome& out = referee.lastHand();
    EXPECT_EQ(out.end, End::knock);
    EXPECT_EQ(out.knocker, 1);
    EXPECT_EQ(out.scorer, 0);
    EXPECT_TRUE(out.undercut);
    EXPECT_EQ(out.points, 11);
    EXPECT_EQ(referee.handPoints(0), (std::vector<int>{11}));
    EXPECT_EQ(referee.handPoints(1), (std::vector<int>{0}));
    EXPECT_EQ(referee.dealer(), 1);
}

// The non-dealer can knock on any draw but goes Vesk only with 9H, kept below the cards drawn,
// and 2C is the last card drawn: 29 draws bring the stock from 31 to 2.
Shuffles stockRunDownDeal() {
    return shufflesDealing(looseDealer, readyNonDealer, "KH", "", "9H QS 2C");
}

// Each player throws back the stock's top, 28 times: the stock is left with 3.
void runDownTheStock(Referee& referee) {
    ASSERT_EQ(referee.deal(stockRunDownDeal()), "");
    for (int move = 0; move < 28; ++move) {
        SCOPED_TRACE("move " + std::to_string(move));
        const int player = move % 2 == 0 ? 1 : 0;
        ASSERT_EQ(referee.onTurn(), player);
        ASSERT_EQ(referee.nextCounter(), move + 2);
        CardNumber top = referee.stockPile().back();
        ASSERT_EQ(referee.apply(player, {.drawnCard = top, .discardedCard = top}), "");
    }
    ASSERT_EQ(referee.stockPile().size(), 3u);
    ASSERT_EQ(referee.onTurn(), 1);
}

TEST(RefereeTest, AThrowThatLeavesTwoInTheStockVoidsTheHandAndKeepsTheDealer) {
    Referee referee;
    runDownTheStock(referee);
    ASSERT_EQ(referee.apply(1, throwing("2C", "2C")), "");
    EXPECT_TRUE(referee.awaitingShuffles());
    EXPECT_EQ(referee.lastHand().end, End::voidHand);
    EXPECT_EQ(referee.stockPile().size(), 2u);
    EXPECT_EQ(referee.hand(), 2);
    EXPECT_EQ(referee.dealer(), 0);
    EXPECT_TRUE(referee.handPoints(0).empty());
    EXPECT_TRUE(referee.handPoints(1).empty());

    // The same dealer deals again and the other player moves first.
    ASSERT_EQ(referee.deal(readyDeal()), "");
    EXPECT_EQ(referee.onTurn(), 1);
    EXPECT_EQ(referee.nextCounter(), 2);
}

TEST(RefereeTest, TheDrawThatLeavesTwoInTheStockMayStillKnock) {
    Referee referee;
    runDownTheStock(referee);
    ASSERT_EQ(referee.apply(1, knocking("2C", "2C")), "");
    // AD (1) against 65, less 2S and 6S laid off onto 3S 4S 5S.
    EXPECT_EQ(referee.lastHand().end, End::knock);
    EXPECT_EQ(referee.handPoints(1), (std::vector<int>{56}));
    EXPECT_EQ(referee.hand(), 2);
}

TEST(RefereeTest, AGameEndsWhenATotalReachesHundredAndTakesNothingMore) {
    Referee referee;
    for (int hand = 1; hand <= 2; ++hand) {
        ASSERT_EQ(referee.hand(), hand);
        ASSERT_EQ(referee.deal(readyDeal()), "");
        ASSERT_EQ(referee.apply(1, knocking("KH", "AD", true)), "");
    }
    EXPECT_TRUE(referee.over());
    EXPECT_EQ(referee.winner(), 1);
    EXPECT_EQ(referee.total(1), 170);
    EXPECT_EQ(referee.total(0), 0);
    EXPECT_EQ(referee.hand(), 2);
    EXPECT_EQ(referee.onTurn(), -1);
    EXPECT_FALSE(referee.awaitingShuffles());

    Seen before = seen(referee);
    EXPECT_EQ(referee.deal(readyDeal()), "the game is over");
    EXPECT_EQ(referee.apply(1, throwing("2C", "2C")), "the game is over");
    EXPECT_EQ(referee.apply(0, throwing("2C", "2C")), "the game is over");
    EXPECT_EQ(seen(referee), before);
}

}  // namespace
}  // namespace vesk::game
