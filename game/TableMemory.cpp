/*
 * Follows a hand from one seat by moving bits between card masks: a draw, a take or a throw clears
 * the card where it lay and sets it where it went. The events must arrive in the order of play,
 * after newHand or resume has set the start.
 */
#include "game/TableMemory.h"

namespace vesk::game {

using mask::bitOf;

// Assigning a fresh object resets every field, the stock count included, so nothing leaks over
// from the last hand.
void TableMemory::newHand(mask::CardMask ownCards, CardNumber discardTop) {
    *this = TableMemory{};
    own_ = ownCards;
    if (isCard(discardTop)) discard_ = bitOf(discardTop);
}

void TableMemory::resume(mask::CardMask ownCards, mask::CardMask discardPile, int stockCount) {
    *this = TableMemory{};
    own_ = ownCards;
    discard_ = discardPile;
    // The take counters start at 0, so turnsPlayed counts just the stock draws for the time
    // before: 31 - 20 = 11 with 20 cards left.
    stock_ = stockCount;
}

void TableMemory::ownDrawFromStock(CardNumber card) {
    if (stock_ > 0) --stock_;
    if (!isCard(card)) return;
    own_ |= bitOf(card);
    lastDrawn_ = card;
    lastDrawWasDiscard_ = false;
}

void TableMemory::ownTakeDiscard(CardNumber card) {
    if (!isCard(card)) return;
    ++ownTakes_;
    discard_ &= ~bitOf(card);
    own_ |= bitOf(card);
    lastDrawn_ = card;
    lastDrawWasDiscard_ = true;
}

void TableMemory::ownThrow(CardNumber card) {
    if (!isCard(card)) return;
    own_ &= ~bitOf(card);
    discard_ |= bitOf(card);
}

void TableMemory::opponentDrawsFromStock(CardNumber passedDiscardTop) {
    if (stock_ > 0) --stock_;
    if (isCard(passedDiscardTop)) opponentPassed_ |= bitOf(passedDiscardTop);
}

void TableMemory::opponentTakesDiscard(CardNumber card) {
    if (!isCard(card)) return;
    ++opponentTakes_;
    discard_ &= ~bitOf(card);
    opponentHolds_ |= bitOf(card);
}

void TableMemory::opponentThrows(CardNumber card) {
    if (!isCard(card)) return;
    opponentHolds_ &= ~bitOf(card);
    opponentPassed_ |= bitOf(card);
    discard_ |= bitOf(card);
    opponentLastThrow_ = card;
}

mask::CardMask maskOfCards(const std::vector<CardNumber>& cards) {
    mask::CardMask m = 0;
    for (CardNumber n : cards) {
        if (isCard(n)) m |= bitOf(n);
    }
    return m;
}

// Passed cards are not removed here: that mask records refusals, not where a card lies.
mask::CardMask TableMemory::unseen() const {
    return wholeDeck & ~(own_ | discard_ | opponentHolds_);
}

}  // namespace vesk::game
