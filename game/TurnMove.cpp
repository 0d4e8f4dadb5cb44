/*
 * Judges one turn against the table it claims to be played on and answers with a reason, or with
 * empty text when nothing speaks against it. The state check comes first, then the move goes to a
 * check that needs only the mover's ten cards and the two piles. Nothing here changes the table,
 * so the caller still has to apply an accepted move.
 */
#include "game/TurnMove.h"

#include <algorithm>

#include "game/Arrangement.h"
#include "game/CardMask.h"
#include "game/Deck.h"

namespace vesk::game {

bool drawsFromDiscardPile(const TableState& s, const TurnMove& m) {
    return !s.discardPile.empty() && s.discardPile.back() == m.drawnCard;
}

std::string opponentTurnProblem(const TableState& s) {
    if (s.turnPhase != TurnPhase::opponentsTurn || s.dealInProgress)
        return "it is not the opponent's turn here";
    if (s.opponentCards.size() != static_cast<std::size_t>(handSize))
        return "the opponent does not hold ten cards here";
    return "";
}

std::string opponentMoveProblem(const TableState& s, const TurnMove& m) {
    if (std::string problem = opponentTurnProblem(s); !problem.empty()) return problem;
    return moveProblem(s.opponentCards, s.stockPile, s.discardPile, m);
}

std::string moveProblem(const std::vector<CardNumber>& moverCards,
                        const std::vector<CardNumber>& stockPile,
                        const std::vector<CardNumber>& discardPile, const TurnMove& m) {
    if (moverCards.size() != static_cast<std::size_t>(handSize))
        return "the opponent does not hold ten cards here";
    bool fromDiscard = !discardPile.empty() && discardPile.back() == m.drawnCard;
    // The stock's top is considered only when the discard pile's top does not match, the same
    // order of choice as in drawsFromDiscardPile.
    bool fromStock = !fromDiscard && !stockPile.empty() && stockPile.back() == m.drawnCard;
    if (!fromDiscard && !fromStock)
        return "drawnCard is neither the discard pile's top nor the stock's top";
    // The drawn card counts as held, so a card from the stock may be thrown straight back;
    // throwing back a taken discard is caught further down.
    bool inHand = m.discardedCard == m.drawnCard || std::find(moverCards.begin(), moverCards.end(),
                                                              m.discardedCard) != moverCards.end();
    if (!inHand) return "discardedCard is not in the opponent's hand after the draw";

    // The eleven cards as a mask, for the arrangement's fast path; a table whose cards are no
    // deck (a card twice, a number that is no card) cannot be judged.
    mask::CardMask hand = 0;
    auto add = [&hand](CardNumber card) -> std::string {
        if (!isCard(card)) {
            return "the opponent's hand cannot be arranged: arrangement: " + std::to_string(card) +
                   " is no card";
        }
        // A mask holds each card once: a repeated card would silently leave ten bits instead of
        // eleven.
        if (hand & mask::bitOf(card)) {
            return "the opponent's hand cannot be arranged: arrangement: card " +
                   std::to_string(card) + " is there twice";
        }
        hand |= mask::bitOf(card);
        return "";
    };
    for (CardNumber card : moverCards) {
        if (std::string problem = add(card); !problem.empty()) return problem;
    }
    if (std::string problem = add(m.drawnCard); !problem.empty()) return problem;

    CardNumber taken = fromDiscard ? m.drawnCard : noCard;
    ArrangementCore a = arrangeMask(hand, taken);
    if (m.knocked) {
        if (!a.knockAllowed && !a.vesk) return "the knock fails the knock test";
        if (m.goingVesk != a.vesk) return "goingVesk does not agree with the hand";
        if (m.worstCard != a.worstCard) return "worstCard does not agree with the hand";
        if (m.discardedCard != m.worstCard) return "a knock throws its worstCard";
    } else {
        // Going Vesk is no choice: a hand that arranges to it is refused when the move does not
        // knock, even if its flags agree with each other.
        if (m.goingVesk || a.vesk) return "a hand that goes Vesk knocks by itself";
        if (m.discardedCard == taken) return "the card just taken from the discard pile is thrown";
    }
    return "";
}

}  // namespace vesk::game
