// The CPU's turn at the table, on the ticks of the turn timer: the draw two seconds into its
// turn, the throw or knock one second later. It decides with the rules core's CPU choices and
// moves through the same entry points as any opponent. The local player's autoplay uses the same
// choices for the local hand.
#include <algorithm>

#include "game/Cpu.h"
#include "game/HandFlow.h"

namespace vesk::game {

void HandFlow::cpuDraw() {
    if (s_.opponentCards.size() != static_cast<std::size_t>(handSize)) return;
    // The 10 cards as they stand give the old melded count (it cannot go Vesk with 10).
    arrangeHand(Side::opponent, false);
    CardNumber top = s_.discardPile.empty() ? noCard : s_.discardPile.back();
    bool takeDiscard = cpuDrawChoice(s_.opponentCards, top) == CpuDraw::discardPile;
    // When the card has arrived the 11 cards are arranged: that sets the worst card and the
    // knock test for the throw, or goes Vesk and ends the hand at once.
    opponentDraws(takeDiscard, [this] { arrangeHand(Side::opponent, false); });
}

void HandFlow::cpuThrow() {
    if (s_.opponentCards.size() != static_cast<std::size_t>(handSize + 1)) return;
    if (s_.canKnock) {
        knockHand(Side::opponent);
        return;
    }
    s_.discardPileTop = noCard;
    opponentThrows(s_.worstCard);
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
