/*
 * Picks the CPU's draw and its following move from arrangements, keeping no state between calls.
 * The vector form of cpuDrawChoice validates the hand and packs it into a mask for the other form,
 * which does the comparison.
 */
#include "game/Cpu.h"

#include <stdexcept>

namespace vesk::game {

CpuDraw cpuDrawChoice(mask::CardMask hand, CardNumber discardTop) {
    // A top card already in the hand would add no bit to the mask, so it is turned down before the
    // trial.
    if (!isCard(discardTop) || (hand & mask::bitOf(discardTop)) != 0) return CpuDraw::stock;
    int before = arrangeMask(hand).meldedCount;
    // Only a strict gain takes the discard: 6 melded cards before and 6 after means the stock.
    int trial = arrangeMask(hand | mask::bitOf(discardTop), discardTop).meldedCount;
    return trial > before ? CpuDraw::discardPile : CpuDraw::stock;
}

CpuDraw cpuDrawChoice(const std::vector<CardNumber>& hand, CardNumber discardTop) {
    if (hand.size() > 10) throw std::invalid_argument("cpu draw: more than 10 cards");
    mask::CardMask cards = 0;
    for (CardNumber card : hand) {
        // Without the duplicate test, two equal cards would silently merge into one bit.
        if (!isCard(card) || (cards & mask::bitOf(card)) != 0) {
            throw std::invalid_argument("cpu draw: not a hand of distinct cards");
        }
        cards |= mask::bitOf(card);
    }
    return cpuDrawChoice(cards, discardTop);
}

namespace {

CpuMove moveOf(bool vesk, bool knockAllowed, CardNumber worstCard) {
    // Tested first, so going Vesk wins when a knock is allowed too.
    if (vesk) return {CpuMoveKind::goVesk, worstCard};
    if (knockAllowed) return {CpuMoveKind::knock, worstCard};
    return {CpuMoveKind::throwCard, worstCard};
}

}  // namespace

CpuMove cpuMoveAfterDraw(const HandArrangement& elevenCards) {
    return moveOf(elevenCards.vesk, elevenCards.knockAllowed, elevenCards.worstCard);
}

CpuMove cpuMoveAfterDraw(const ArrangementCore& elevenCards) {
    return moveOf(elevenCards.vesk, elevenCards.knockAllowed, elevenCards.worstCard);
}

}  // namespace vesk::game
