#pragma once
// The arrangement of a hand into runs, sets and deadwood, with the card it would throw next,
// the knock test and the going-Vesk test. Pure: the table writes the result into its state.
#include <cstdint>
#include <vector>

#include "game/Card.h"
#include "game/CardMask.h"

namespace vesk::game {

struct HandArrangement {
    std::vector<std::vector<CardNumber>> runs;  // by lowest card, each ascending
    std::vector<std::vector<CardNumber>> sets;  // by ascending rank, each ascending
    std::vector<CardNumber> deadwood;           // by rank, then card number
    int deadwoodWeight = 0;
    CardNumber worstCard = noCard;
    int meldedCount = 0;
    bool knockAllowed = false;
    bool vesk = false;
    std::vector<CardNumber> order;  // runs, then sets, then deadwood

    bool operator==(const HandArrangement&) const = default;
};

// The arrangement of a hand of 10 or 11 cards (smaller hands are arranged the same way).
// `discardPileTop` is the card taken from the discard pile on this turn, or 0. Throws
// std::invalid_argument for more than 11 cards, a number that is no card, or a repeated card.
HandArrangement arrangeCards(const std::vector<CardNumber>& hand,
                             CardNumber discardPileTop = noCard);
// The same into an existing arrangement, whose lists keep their memory.
void arrangeCards(const std::vector<CardNumber>& hand, CardNumber discardPileTop,
                  HandArrangement& arrangement);

// Melded points of a split: the cards of `setList` whose rank occurs at least 3 times there,
// plus the cards of `runList` that lie in a stretch of 3 or more within it.
int meldedValue(const std::vector<CardNumber>& setList, const std::vector<CardNumber>& runList);

// The best of the 2^k assignments of the k ambiguous cards to the set list (bit 1) or the run
// list (bit 0): b - 1 holds the bits, A[j] taking bit j - 1. Ties go to the smallest b; 0 only
// when no assignment melds anything. Throws std::invalid_argument for more than 11 ambiguous
// cards.
int bestSplit(const std::vector<CardNumber>& setCandidates,
              const std::vector<CardNumber>& runCandidates,
              const std::vector<CardNumber>& ambiguous);

// The same arrangement without lists, for loops that arrange many hands (the simulator, the
// CPU's trial). The hand is a mask of at most 11 cards (it is not checked here).
struct ArrangementCore {
    mask::CardMask runCards = 0;
    mask::CardMask setCards = 0;
    mask::CardMask deadwoodCards = 0;
    mask::CardMask setCardsFromAmbiguous = 0;  // the ambiguous cards that went to the sets
    int deadwoodWeight = 0;
    CardNumber worstCard = noCard;
    int meldedCount = 0;
    bool knockAllowed = false;
    bool vesk = false;
};
ArrangementCore arrangeMask(mask::CardMask hand, CardNumber discardPileTop = noCard);

// The lists of an arrangement from its core.
HandArrangement expand(const ArrangementCore& core);
void expand(const ArrangementCore& core, HandArrangement& arrangement);

// The deadwood cards of a mask in deadwood order (by rank, then card number).
std::vector<CardNumber> deadwoodOrder(mask::CardMask cards);

}  // namespace vesk::game
