#pragma once
// The CPU's decisions. It plays by the arrangement alone: it takes the discard pile's top card
// only when that raises its number of melded cards, knocks as soon as the knock test holds, and
// otherwise throws its worst card. No randomness, no look at the other hand.
#include <vector>

#include "game/Arrangement.h"
#include "game/Card.h"

namespace vesk::game {

enum class CpuDraw { stock, discardPile };

// `hand` is the CPU's 10 cards, `discardTop` the discard pile's top card (0 for an empty pile).
CpuDraw cpuDrawChoice(const std::vector<CardNumber>& hand, CardNumber discardTop);
CpuDraw cpuDrawChoice(mask::CardMask hand, CardNumber discardTop);

enum class CpuMoveKind {
    goVesk,     // the arrangement after the draw ends the hand at once
    knock,      // the knock test holds: knock on the throw step
    throwCard,  // throw the card face up
};

struct CpuMove {
    CpuMoveKind kind = CpuMoveKind::throwCard;
    CardNumber card = noCard;  // always the arrangement's worstCard

    bool operator==(const CpuMove&) const = default;
};

// What the CPU does with its 11 cards, from their arrangement (with `discardPileTop` set to the
// card it took from the pile, or 0).
CpuMove cpuMoveAfterDraw(const HandArrangement& elevenCards);
CpuMove cpuMoveAfterDraw(const ArrangementCore& elevenCards);

}  // namespace vesk::game
