/*
 * Plays whole games between two computer sides and gathers statistics, with hands held as card bit
 * masks. `playGame` deals, alternates turns until a knock, going Vesk or a void hand, scores
 * through the showdown and repeats until a total ends the game or the hand limit is reached.
 * Without levels both sides follow one built-in policy inside that loop; with levels each turn
 * goes through `playLevelTurn`, and each side's `TableMemory` is told what that side may know. The
 * generator, the deal counter and the statistics carry on from game to game in one simulator.
 */
#include "game/Simulator.h"

#include <array>
#include <stdexcept>

#include "game/Arrangement.h"
#include "game/Cpu.h"

namespace vesk::game {
namespace {

using mask::CardMask;

CardMask maskOf(const std::vector<CardNumber>& cards) {
    CardMask m = 0;
    for (CardNumber card : cards)
        m |= mask::bitOf(card);
    return m;
}

// Clearing the lowest set bit each round visits every card once, so the list comes out in bit
// order, not in the order the cards were drawn.
void cardsOf(CardMask m, std::vector<CardNumber>& cards) {
    cards.clear();
    for (; m != 0; m &= m - 1)
        cards.push_back(mask::lowestCard(m));
}

// What a device would publish for the move: its worstCard is the one of the eleven cards.
TurnMove turnMoveOf(CardNumber drawn, const CpuMove& move, const ArrangementCore& elevenCards) {
    return {.drawnCard = drawn,
            .discardedCard = move.card,
            .knocked = move.kind != CpuMoveKind::throwCard,
            .goingVesk = move.kind == CpuMoveKind::goVesk,
            .worstCard = elevenCards.worstCard};
}

std::vector<CardNumber> cardsOf(CardMask m) {
    std::vector<CardNumber> cards;
    cardsOf(m, cards);
    return cards;
}

// Puts the seed in the upper 32 bits and the deal's low half in the lower, so seed 1 and deal 2
// start from 0x100000002. The additions and multiplications wrap modulo 2^64 by design, and the
// last step folds both halves into 32 bits. Changing any step changes every simulated deal for a
// given seed.
std::uint32_t mixSeed(std::uint32_t seed, std::uint64_t deal) {
    std::uint64_t x = (std::uint64_t{seed} << 32 | (deal & 0xFFFFFFFF)) ^ (deal >> 32);
    x += 0x9E3779B97F4A7C15;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EB;
    x ^= x >> 31;
    return static_cast<std::uint32_t>(x ^ (x >> 32));
}

}  // namespace

// Gives the seed that a simulator built with `seed` hands out at its `deal`-th request, counted
// from 0, so one deal can be looked up without playing up to it.
std::uint32_t simulatedDealSeed(std::uint32_t seed, std::uint64_t deal) {
    return mixSeed(seed, deal);
}

GameSimulator::GameSimulator(std::uint32_t seed) : random_(seed), seed_(seed) {}

// Setting `levels_` is what switches `playGame` to level play; side 0 plays `mine` and side 1
// `theirs`.
GameSimulator::GameSimulator(std::uint32_t seed, CpuLevel mine, CpuLevel theirs)
    : random_(seed), seed_(seed), levels_(Levels{{mine, theirs}, {}}) {}

// Plays one turn for `side` and returns true when it ends the hand. `end` is written only then, so
// after a false return it keeps the caller's void value. The caller checks the stock, which must
// not be empty here.
bool GameSimulator::playLevelTurn(int side, std::array<CardMask, 2>& hands, HandEnd& end,
                                  const TurnObserver& turnObserver) {
    const auto s = static_cast<std::size_t>(side);
    const auto other = static_cast<std::size_t>(1 - side);
    CardMask& hand = hands[s];
    TableMemory& mine = levels_->memory[s];
    TableMemory& theirs = levels_->memory[other];
    const CpuLevel level = levels_->of[s];

    CardNumber top = discard_.empty() ? noCard : discard_.back();
    // Stays `noCard` after a stock draw; only a card taken from the discard pile is barred from
    // being thrown straight back.
    CardNumber taken = noCard;
    CardNumber drawn = top;
    if (isCard(top) && levelDrawChoice(level, mine, hand, top) == CpuDraw::discardPile) {
        taken = top;
        hand |= mask::bitOf(top);
        discard_.pop_back();
        mine.ownTakeDiscard(top);
        theirs.opponentTakesDiscard(top);
    } else {
        drawn = stock_.back();
        stock_.pop_back();
        hand |= mask::bitOf(drawn);
        mine.ownDrawFromStock(drawn);
        // The opponent learns which top card was passed over, not which card was drawn.
        theirs.opponentDrawsFromStock(top);
    }

    // The rules, not the level, end a hand that goes Vesk; a level only chooses to knock or
    // which card to throw, and both are checked.
    ArrangementCore after = arrangeMask(hand, taken);
    CpuMove move = after.vesk ? CpuMove{CpuMoveKind::goVesk, after.worstCard}
                              : levelMoveAfterDraw(level, mine, hand, taken);
    // The chosen card must be among the eleven held. A throw may not return the card just taken,
    // and a knock needs an arrangement that allows it and must lay down that arrangement's
    // `worstCard`.
    if (!isCard(move.card) || (hand & mask::bitOf(move.card)) == 0 ||
        (move.kind == CpuMoveKind::throwCard && move.card == taken) ||
        (move.kind == CpuMoveKind::knock &&
         (!after.knockAllowed || move.card != after.worstCard)) ||
        (move.kind == CpuMoveKind::goVesk && !after.vesk)) {
        throw std::logic_error("simulator: a level chose a move the rules do not allow");
    }
    // The observer is called before the throw is applied to the hand, the pile and the memories.
    if (turnObserver) turnObserver(side, turnMoveOf(drawn, move, after));
    hand &= ~mask::bitOf(move.card);
    discard_.push_back(move.card);
    mine.ownThrow(move.card);
    if (move.kind == CpuMoveKind::throwCard) {
        theirs.opponentThrows(move.card);
        return false;
    }
    end = move.kind == CpuMoveKind::goVesk ? HandEnd::goingVesk : HandEnd::knock;
    return true;
}

// Each request uses up one number of the deal counter, which is never reset between games, so
// later games get further seeds.
std::uint32_t GameSimulator::nextDealSeed() {
    return mixSeed(seed_, deals_++);
}

GameResult GameSimulator::playGame(const HandObserver& observer, const TurnObserver& turnObserver) {
    GameResult game;
    int dealer = 0;  // drawn at the first deal
    // `stats_.games` counts completed games, so side 1 opens the first, third and later odd games
    // and side 0 the others, which evens out the advantage of position.
    if (levels_) dealer = stats_.games % 2 == 0 ? 1 : 2;
    const ClockSeconds clock = [this] { return nextDealSeed(); };

    // Void hands count towards the limit too, so a game that keeps being voided still ends, as
    // abandoned.
    while (game.hands < handLimit) {
        shuffleAndDeal(deal_, dealer, random_, clock);
        const Deal& deal = deal_;
        dealer = deal.dealer;
        ++game.hands;
        ++stats_.hands;

        // Side 0 is "me", side 1 the opponent; the non-dealer plays first.
        std::array<CardMask, 2> hands = {maskOf(deal.cards.myCards),
                                         maskOf(deal.cards.opponentCards)};
        // The built-in policy's yardstick: how many cards each ten-card hand already melds before
        // its next draw.
        std::array<int, 2> meldedBefore = {arrangeMask(hands[0]).meldedCount,
                                           arrangeMask(hands[1]).meldedCount};
        std::vector<CardNumber>& stock = stock_;
        std::vector<CardNumber>& discard = discard_;
        // The piles are copied because play consumes them, while the observer's record needs the
        // deal as it was.
        stock.assign(deal.cards.stockPile.begin(), deal.cards.stockPile.end());
        discard.assign(deal.cards.discardPile.begin(), deal.cards.discardPile.end());
        int side = dealer == 1 ? 1 : 0;
        if (levels_) {
            CardNumber first = discard.empty() ? noCard : discard.back();
            levels_->memory[0].newHand(hands[0], first);
            levels_->memory[1].newHand(hands[1], first);
        }

        HandEnd end = HandEnd::voidHand;
        int turns = 0;
        while (true) {
            ++turns;
            if (levels_) {
                // A knock leaves the loop before the stock is looked at, so it counts even with
                // two cards left. The turn limit is needed because turns that take from the
                // discard pile do not shrink the stock; reaching it leaves the hand void.
                if (playLevelTurn(side, hands, end, turnObserver)) break;
                if (stock.size() <= 2 || turns >= levelTurnLimit) break;
                side = 1 - side;
                continue;
            }
            CardMask& hand = hands[static_cast<std::size_t>(side)];
            CardNumber top = discard.empty() ? noCard : discard.back();
            ArrangementCore after;
            CardNumber drawn = top;
            bool fromPile = false;
            if (top != noCard) {
                // The trial works on a copy of the mask, so declining the card needs no undoing.
                // The card is taken only for a strict gain: with 3 cards melded before, a trial of
                // 4 takes it and another 3 draws from the stock.
                ArrangementCore trial = arrangeMask(hand | mask::bitOf(top), top);
                if (trial.meldedCount > meldedBefore[static_cast<std::size_t>(side)]) {
                    fromPile = true;
                    after = trial;
                    hand |= mask::bitOf(top);
                    discard.pop_back();
                }
            }
            if (!fromPile) {
                drawn = stock.back();
                hand |= mask::bitOf(stock.back());
                stock.pop_back();
                after = arrangeMask(hand);
            }
            CpuMove move = cpuMoveAfterDraw(after);
            if (!isCard(move.card) || (hand & mask::bitOf(move.card)) == 0) {
                throw std::logic_error("simulator: the arrangement chose no card to throw");
            }
            if (turnObserver) turnObserver(side, turnMoveOf(drawn, move, after));
            hand &= ~mask::bitOf(move.card);
            discard.push_back(move.card);
            if (move.kind != CpuMoveKind::throwCard) {
                end = move.kind == CpuMoveKind::goVesk ? HandEnd::goingVesk : HandEnd::knock;
                break;
            }
            if (stock.size() <= 2) break;  // void: the same dealer deals again
            // Measured again after the throw, since the drawn card may have changed the melds;
            // this is the figure for this side's next turn.
            meldedBefore[static_cast<std::size_t>(side)] = arrangeMask(hand).meldedCount;
            side = 1 - side;
        }

        // Both ways of ending a hand leave the loop before `side` flips, so it still names the
        // knocker.
        bool knockerIsMe = side == 0;
        if (end == HandEnd::voidHand) {
            ++stats_.voidHands;
        } else {
            end == HandEnd::goingVesk ? ++stats_.goingVeskHands : ++stats_.knocks;
            cardsOf(hands[knockerIsMe ? 0 : 1], knockerCards_);
            cardsOf(hands[knockerIsMe ? 1 : 0], defenderCards_);
            showdownOf(knockerCards_, defenderCards_, end == HandEnd::goingVesk, showdown_);
            const HandScore& score = showdown_.score;
            if (score.undercut) ++stats_.undercuts;
            // If side 1 knocks and is undercut, both comparisons are false and therefore equal:
            // side 0 scored. `nextDealer` then gives 2 and side 0 plays first.
            bool localPlayerScored = (score.scorer == Scorer::knocker) == knockerIsMe;
            recordHandPoints(game.myHandPoints, game.opponentHandPoints, localPlayerScored,
                             score.points);
            dealer = nextDealer(localPlayerScored);
        }
        // Called after the points are recorded, so the record's lists include this hand; for a
        // void hand the knocker and showdown keep their defaults.
        if (observer) {
            HandRecord record;
            record.end = end;
            record.turns = turns;
            if (end != HandEnd::voidHand) {
                record.knockerIsMe = knockerIsMe;
                record.showdown = showdown_;
            }
            record.deal = deal;
            record.myCards = cardsOf(hands[0]);
            record.opponentCards = cardsOf(hands[1]);
            record.stockPile = stock;
            record.discardPile = discard;
            record.myHandPoints = game.myHandPoints;
            record.opponentHandPoints = game.opponentHandPoints;
            observer(record);
        }
        if (gameOver(game.myHandPoints, game.opponentHandPoints)) {
            game.finished = true;
            // One hand adds points to one side only, so both totals cannot have reached the limit,
            // and testing side 0 is enough.
            game.localPlayerWon = totalOf(game.myHandPoints) >= winningTotal;
            break;
        }
    }

    ++stats_.games;
    if (!game.finished) {
        ++stats_.abandonedGames;
    } else if (game.localPlayerWon) {
        ++stats_.myWins;
    } else {
        ++stats_.opponentWins;
    }
    return game;
}

SimulationStats simulateGames(std::uint64_t games, std::uint32_t seed) {
    // One simulator plays all the games, so its deal seeds run on and its statistics add up.
    GameSimulator simulator(seed);
    for (std::uint64_t i = 0; i < games; ++i)
        simulator.playGame();
    return simulator.stats();
}

SimulationStats simulateGames(std::uint64_t games, std::uint32_t seed, CpuLevel mine,
                              CpuLevel theirs) {
    GameSimulator simulator(seed, mine, theirs);
    for (std::uint64_t i = 0; i < games; ++i)
        simulator.playGame();
    return simulator.stats();
}

}  // namespace vesk::game
