#pragma once
// What one seat at the table has seen of a hand: its own cards, every card thrown onto the
// discard pile, the discard cards the other side took (and so still holds until it throws them)
// and the discard cards it passed over. The other side's stock draws are seen only as draws:
// no event here carries a hidden card, so nothing built on this memory can use one.
#include <vector>

#include "game/Card.h"
#include "game/CardMask.h"

namespace vesk::game {

class TableMemory {
  public:
    static constexpr int dealtStock = 31;

    // A new deal: this seat's 10 cards and the discard pile's first card.
    void newHand(mask::CardMask ownCards, CardNumber discardTop);

    // What can still be seen of a hand taken up again in the middle (a restored game): this
    // seat's cards, the discard pile and the stock's size. What the other side took or passed
    // over earlier is not known again.
    void resume(mask::CardMask ownCards, mask::CardMask discardPile, int stockCount);

    // This seat's own moves.
    void ownDrawFromStock(CardNumber card);
    void ownTakeDiscard(CardNumber card);
    void ownThrow(CardNumber card);

    // The other side's moves, as far as they are seen.
    void opponentDrawsFromStock(CardNumber passedDiscardTop);
    void opponentTakesDiscard(CardNumber card);
    void opponentThrows(CardNumber card);

    mask::CardMask ownCards() const { return own_; }
    // Every card lying in the discard pile, its top included.
    mask::CardMask discardPile() const { return discard_; }
    // Discard cards the other side took and has not thrown since.
    mask::CardMask opponentHolds() const { return opponentHolds_; }
    // Cards the other side threw or left on the pile: it did not want them then.
    mask::CardMask opponentPassed() const { return opponentPassed_; }
    // Cards whose place this seat does not know: in the stock or in the other hand.
    mask::CardMask unseen() const;
    int stockCount() const { return stock_; }
    // Draws made by both sides since the deal.
    int turnsPlayed() const { return dealtStock - stock_ + opponentTakes_ + ownTakes_; }
    int opponentTakes() const { return opponentTakes_; }
    // The card the other side threw last, 0 before its first throw.
    CardNumber opponentLastThrow() const { return opponentLastThrow_; }
    // Whether this seat's last draw was from the discard pile.
    bool lastDrawWasDiscard() const { return lastDrawWasDiscard_; }
    // The card this seat drew last, from either pile.
    CardNumber lastDrawn() const { return lastDrawn_; }

  private:
    mask::CardMask own_ = 0;
    mask::CardMask discard_ = 0;
    mask::CardMask opponentHolds_ = 0;
    mask::CardMask opponentPassed_ = 0;
    int stock_ = dealtStock;
    int opponentTakes_ = 0;
    int ownTakes_ = 0;
    CardNumber lastDrawn_ = noCard;
    bool lastDrawWasDiscard_ = false;
    CardNumber opponentLastThrow_ = noCard;
};

// A list of distinct cards as a mask.
mask::CardMask maskOfCards(const std::vector<CardNumber>& cards);

// Every card of the deck as a mask.
inline constexpr mask::CardMask wholeDeck = mask::ofRanks(mask::laneRanks);

}  // namespace vesk::game
