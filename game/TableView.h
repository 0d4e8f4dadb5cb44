#pragma once
// What the hand flow asks of the table on the screen. The flow decides; the table only moves,
// fades and writes. Every step of the rules that follows a move is handed in as `Done` and runs
// when that move has finished, after the move has set its final values.
#include <functional>
#include <string>
#include <vector>

#include "game/Arrangement.h"
#include "game/Card.h"
#include "game/Showdown.h"
#include "game/TableState.h"

namespace vesk::game {

class TableView {
  public:
    using Done = std::function<void()>;
    virtual ~TableView() = default;

    // A text of the table by its id ("Instructions", "stockCardsCount", "throwCountDown", ...);
    // the table knows where each one stands and whether it fades in. "" clears it.
    virtual void showText(const std::string& id, const std::string& text) = 0;

    // The deal: three shuffle passes, the twenty cards given out, the stock and the first
    // discard card. `dealt` runs when the discard card lies face up.
    virtual void presentDeal(const TableState& state, Done dealt) = 0;
    // All 52 cards gather face down at the centre; `gathered` when the last one has.
    virtual void gatherCards(Done gathered) = 0;

    // The local hand in its new order along the hand row (x only).
    virtual void layOutHand(const std::vector<CardNumber>& order, Done laidOut) = 0;
    // A local draw: the card moves to the hand and turns face up.
    virtual void drawToHand(CardNumber card, bool fromStock, Done faceUp) = 0;
    // A local card raised for throwing (above the hand row).
    virtual bool isRaised(CardNumber card) const = 0;
    // Every card of `hand` back to the row, then `card` rises.
    virtual void raiseCard(CardNumber card, const std::vector<CardNumber>& hand, Done raised) = 0;
    // A local throw onto the discard pile.
    virtual void throwToDiscardPile(CardNumber card, Done landed) = 0;

    // A live opponent's move has come in (the table rings its bell); a view without sounds has
    // nothing to do.
    virtual void announceOpponentMove() {}
    // The opponent's draw into its hidden hand above the table, and its throw, face up.
    virtual void opponentDraw(CardNumber card, bool fromStock, Done arrived) = 0;
    virtual void opponentThrow(CardNumber card, Done landed) = 0;

    // The knock button: offered, withdrawn (`faded` when the label has faded), and its flash
    // when tapped.
    virtual void offerKnock() = 0;
    virtual void withdrawKnock(Done faded) = 0;
    virtual void flashKnockButton(Done flashed) = 0;
    // The knocker's card turns face down and goes onto the discard pile.
    virtual void knockCard(CardNumber card, Done landed) = 0;
    // The stock leaves to the left, the discard pile to the right; `gone` when the last
    // discard card has.
    virtual void clearPiles(const std::vector<CardNumber>& stock,
                            const std::vector<CardNumber>& discard, Done gone) = 0;

    // One hand laid out by its melds at the end of a hand; `deadwoodLaidOut` when its last
    // deadwood card has arrived, at once when it has none.
    virtual void layOutShowdownHand(Side side, const HandArrangement& arrangement,
                                    Done deadwoodLaidOut) = 0;
    // The defender's cards that were laid off move beside the knocker's cards they fit.
    virtual void layOffCards(Side defender, const KnockerMelds& knockerMelds,
                             const LayOff& layOff) = 0;
    virtual void showScoreBoard(bool shown) = 0;
};

}  // namespace vesk::game
