// The CPU's turn at the table, on the ticks of the turn timer: two seconds into its turn it
// decides its whole move and plays it through the opponent's entry, and its throw or knock comes
// one second later. It decides with the rules core's CPU choices at the level set for the game
// (normal: the CPU's own rules), from what its seat has seen of the hand. The local player's
// autoplay uses the normal choices for the local hand.
#include <algorithm>

#include "game/Arrangement.h"
#include "game/Cpu.h"
#include "game/CpuLevels.h"
#include "game/HandFlow.h"
#include "game/TableMemory.h"

namespace vesk::game {

void HandFlow::cpuDraw() {
    if (s_.opponentCards.size() != static_cast<std::size_t>(handSize)) return;
    // The 10 cards as they stand give the old melded count (it cannot go Vesk with 10).
    arrangeHand(Side::opponent, false);
    CardNumber top = s_.discardPile.empty() ? noCard : s_.discardPile.back();
    TableMemory& memory = cpuMemory();
    const mask::CardMask hand = maskOfCards(s_.opponentCards);
    bool takeDiscard = cpuLevel_ == CpuLevel::normal
                           ? cpuDrawChoice(s_.opponentCards, top) == CpuDraw::discardPile
                           : levelDrawChoice(cpuLevel_, memory, hand, top) == CpuDraw::discardPile;
    const std::vector<CardNumber>& pile = takeDiscard ? s_.discardPile : s_.stockPile;
    if (pile.empty()) return;
    // The eleven cards after the draw, arranged as they will be when the card has arrived,
    // decide the rest: the knock when the test allows it (going Vesk knocks by itself), else the
    // worst card is thrown. A level other than normal may also throw another card, or not knock.
    TurnMove move{.drawnCard = pile.back()};
    takeDiscard ? memory.ownTakeDiscard(move.drawnCard) : memory.ownDrawFromStock(move.drawnCard);
    std::vector<CardNumber> eleven = s_.opponentCards;
    eleven.push_back(move.drawnCard);
    const CardNumber taken = takeDiscard ? move.drawnCard : noCard;
    HandArrangement after = arrangeCards(eleven, taken);
    move.knocked = after.knockAllowed || after.vesk;
    move.goingVesk = after.vesk;
    move.worstCard = after.worstCard;
    move.discardedCard = after.worstCard;
    if (cpuLevel_ != CpuLevel::normal && !after.vesk) {
        CpuMove chosen =
            levelMoveAfterDraw(cpuLevel_, memory, hand | mask::bitOf(move.drawnCard), taken);
        move.knocked = chosen.kind != CpuMoveKind::throwCard;
        move.discardedCard = chosen.card;
    }
    opponentTurn(move);
}

void HandFlow::cpuThrow() {
    if (s_.opponentCards.size() != static_cast<std::size_t>(handSize + 1)) return;
    // A game restored between the draw and the throw decides it again from the hand it saved,
    // which gives the same move at the normal level (the other levels decide from what the table
    // still shows).
    TurnMove move{.discardedCard = s_.worstCard, .knocked = s_.canKnock, .worstCard = s_.worstCard};
    if (cpuMove_) {
        move = *cpuMove_;
    } else if (cpuLevel_ != CpuLevel::normal) {
        CpuMove chosen = levelMoveAfterDraw(cpuLevel_, cpuMemory(), maskOfCards(s_.opponentCards),
                                            s_.takenFromDiscardPile());
        move.knocked = chosen.kind != CpuMoveKind::throwCard;
        move.discardedCard = chosen.card;
    }
    cpuMove_.reset();
    endOpponentTurn(move);
}

TableMemory& HandFlow::cpuMemory() {
    if (!cpuMemory_) {
        cpuMemory_.emplace();
        cpuMemory_->resume(maskOfCards(s_.opponentCards), maskOfCards(s_.discardPile),
                           static_cast<int>(s_.stockPile.size()));
    }
    return *cpuMemory_;
}

void HandFlow::autoplayTick() {
    if (s_.tapCardBeingHandled) return;
    if (!s_.isCpuGame()) {
        // A live opponent's table waits for this move, so it comes at the CPU's pace: the draw on
        // the first tick, and the knock or the worst card (straight from the hand, as the timer
        // throws it) as soon as the drawn card is in the hand. The local hand's own flights
        // take the rest.
        if (s_.throwCountDown != turnSeconds) return;
        if (s_.turnPhase == TurnPhase::drawing) {
            autoplayDraw();
        } else if (s_.turnPhase == TurnPhase::throwing) {
            if (myArrangement_ && myArrangement_->knockAllowed) {
                onKnockTap();
            } else if (std::find(s_.myCards.begin(), s_.myCards.end(), s_.worstCard) !=
                       s_.myCards.end()) {
                timer_.stop();
                s_.canGoHome = false;
                automaticThrow();
            }
        }
        return;
    }
    // Against the CPU, two seconds into the phase the local player draws; in the throw phase it
    // knocks when the test allows, else it lifts its worst card and throws it a second later.
    if (s_.turnPhase == TurnPhase::drawing && s_.throwCountDown == turnSeconds - 1) {
        autoplayDraw();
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

void HandFlow::autoplayDraw() {
    CardNumber top = s_.discardPile.empty() ? noCard : s_.discardPile.back();
    bool takeDiscard = cpuDrawChoice(s_.myCards, top) == CpuDraw::discardPile;
    const auto& pile = takeDiscard ? s_.discardPile : s_.stockPile;
    if (!pile.empty()) onCardTap(pile.back());
}

}  // namespace vesk::game
