#pragma once
// The move of one turn as the other side sees it: the card drawn (the top of one pile), the card
// thrown, whether the turn ended in a knock, whether that knock goes Vesk, and the mover's worst
// card. The CPU's turn and a live opponent's turn reach the hand flow as one, and the local
// player's move leaves for a live opponent as one.
#include <string>
#include <vector>

#include "game/Card.h"
#include "game/TableState.h"

namespace vesk::game {

struct TurnMove {
    CardNumber drawnCard = noCard;
    CardNumber discardedCard = noCard;
    bool knocked = false;
    bool goingVesk = false;
    CardNumber worstCard = noCard;
};

// Why the opponent cannot move on this table now (it is not on turn, a deal is under way, or it
// does not hold ten cards), or "".
std::string opponentTurnProblem(const TableState& state);

// Checks an opponent's move against this table, where the opponent is on turn with ten cards:
// the drawn card is the top of a pile, the thrown card is in the hand after the draw, and a knock
// or going Vesk is what this device's own arrangement of those eleven cards says. Gives why the
// move cannot be applied, or "".
std::string opponentMoveProblem(const TableState& state, const TurnMove& move);

// The same rules over the mover's ten cards and the two piles (top last), wherever the table
// is kept: a receiving device and a replay of the game judge a move by this one check.
std::string moveProblem(const std::vector<CardNumber>& moverCards,
                        const std::vector<CardNumber>& stockPile,
                        const std::vector<CardNumber>& discardPile, const TurnMove& move);

// Whether the move takes the discard pile's top (else it draws from the stock).
bool drawsFromDiscardPile(const TableState& state, const TurnMove& move);

}  // namespace vesk::game
