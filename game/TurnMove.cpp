/*
 * Checks an opponent's move against the local table without changing it: turn and hand size first,
 * then the drawn card against the pile tops, then the throw and the knock against a fresh
 * arrangement of the eleven cards. The first failed test gives its text, and an empty string means
 * the move passes.
 */
#include "game/TurnMove.h"

#include <algorithm>
#include <stdexcept>

#include "game/Arrangement.h"
#include "game/Deck.h"

namespace vesk::game {

bool drawsFromDiscardPile(const TableState& s, const TurnMove& m) {
    // The empty test must come first, since back() on an empty vector is undefined.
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
    bool fromDiscard = drawsFromDiscardPile(s, m);
    bool fromStock = !fromDiscard && !s.stockPile.empty() && s.stockPile.back() == m.drawnCard;
    if (!fromDiscard && !fromStock)
        return "drawnCard is neither the discard pile's top nor the stock's top";
    std::vector<CardNumber> hand = s.opponentCards;
    hand.push_back(m.drawnCard);
    if (std::find(hand.begin(), hand.end(), m.discardedCard) == hand.end())
        return "discardedCard is not in the opponent's hand after the draw";

    // Stays noCard after a stock draw, so only a card picked up from the discard pile is barred
    // from an ordinary throw below.
    CardNumber taken = fromDiscard ? m.drawnCard : noCard;
    HandArrangement a;
    try {
        a = arrangeCards(hand, taken);
    } catch (const std::invalid_argument& e) {
        return std::string("the opponent's hand cannot be arranged: ") + e.what();
    }
    if (m.knocked) {
        if (!a.knockAllowed && !a.vesk) return "the knock fails the knock test";
        if (m.goingVesk != a.vesk) return "goingVesk does not agree with the hand";
        if (m.worstCard != a.worstCard) return "worstCard does not agree with the hand";
        if (m.discardedCard != m.worstCard) return "a knock throws its worstCard";
    } else {
        // Either sign of Vesk without a knock turns the move down.
        if (m.goingVesk || a.vesk) return "a hand that goes Vesk knocks by itself";
        if (m.discardedCard == taken) return "the card just taken from the discard pile is thrown";
    }
    return "";
}

}  // namespace vesk::game
