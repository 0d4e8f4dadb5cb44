// The CPU's turn at the table, on the ticks of the turn timer: two seconds into its turn it
// decides its whole move and plays it through the opponent's entry, and its throw or knock comes
// one second later. It decides with the rules core's CPU choices. The local player's autoplay
// uses the same choices for the local hand.
#include <algorithm>

#include "game/Arrangement.h"
#include "game/Cpu.h"
#include "game/HandFlow.h"

namespace vesk::game {

void HandFlow::cpuDraw() {
    if (s_.opponentCards.size() != static_cast<std::size_t>(handSize)) return;
    // The 10 cards as they stand give the old melded count (it cannot go Vesk with 10).
    arrangeHand(Side::opponent, false);
    CardNumber top = s_.discardPile.empty() ? noCard : s_.discardPile.back();
    bool takeDiscard = cpuDrawChoice(s_.opponentCards, top) == CpuDraw::discardPile;
    const std::vector<CardNumber>& pile = takeDiscard ? s_.discardPile : s_.stockPile;
    if (pile.empty()) return;
    // The eleven cards after the draw, arranged as they will be when the card has arrived,
    // decide the rest: the knock when the test allows it (going Vesk knocks by itself), else the
    // worst card is thrown.
    TurnMove move{.drawnCard = pile.back()};
    std::vector<CardNumber> eleven = s_.opponentCards;
    eleven.push_back(move.drawnCard);
    HandArrangement after = arrangeCards(eleven, takeDiscard ? move.drawnCard : noCard);
    move.knocked = after.knockAllowed || after.vesk;
    move.goingVesk = after.vesk;
    move.worstCard = after.worstCard;
    move.discardedCard = after.worstCard;
    opponentTurn(move);
}

void HandFlow::cpuThrow() {
    if (s_.opponentCards.size() != static_cast<std::size_t>(handSize + 1)) return;
    // A game restored between the draw and the throw decides it again from the hand it saved,
    // which gives the same move.
    TurnMove move = cpuMove_.value_or(
        TurnMove{.discardedCard = s_.worstCard, .knocked = s_.canKnock, .worstCard = s_.worstCard});
    cpuMove_.reset();
    endOpponentTurn(move);
}

void HandFlow::autoplayTick() {
    // Two seconds into the phase the local player draws; in the throw phase it knocks when the
    // test allows, else it lifts its worst card and throws it a second later.
    if (s_.tapCardBeingHandled) return;
    if (s_.turnPhase == TurnPhase::drawing && s_.throwCountDown == turnSeconds - 1) {
        CardNumber top = s_.discardPile.empty() ? noCard : s_.discardPile.back();
        bool takeDiscard = cpuDrawChoice(s_.myCards, top) == CpuDraw::discardPile;
        const auto& pile = takeDiscard ? s_.discardPile : s_.stockPile;
        if (!pile.empty()) onCardTap(pile.back());
        return;
    }
    if (s_.turnPhase != TurnPhase::throwing) return;
    if (s_.throwCountDown == turnSeconds - 1) {
        if (myArrangement_ && myArrangement_->knockAllowed) {
            onKnockTap();
        } else if (std::find(s_.myCards.begin(), s_.myCards.end(), s_.worstCard) !=
                   s_.myCards.end()) {
            onCardTap(s_.worstCard);  // lifts it, or throws it when it is already raised
        }
    } else if (s_.throwCountDown == turnSeconds - 2 && view_.isRaised(s_.worstCard)) {
        onCardTap(s_.worstCard);
    }
}

}  // namespace vesk::game
