#pragma once
// A hand as a 64-bit mask, for the arrangement's inner loops: each suit has a 16-bit lane
// (spades lowest) and rank r is bit r of its lane. Bits 0, 14 and 15 of every lane stay empty,
// so a shift never carries a run from one suit into the next, and the lanes line up by rank.
// Ascending bit order is ascending card number order.
#include <bit>
#include <cstdint>

#include "game/Card.h"

namespace vesk::game::mask {

using CardMask = std::uint64_t;

inline constexpr CardMask laneRanks = 0x3FFE;              // ranks 1..13 of one lane
inline constexpr CardMask everyLane = 0x0001000100010001;  // bit 0 of each lane

constexpr int positionOf(CardNumber n) {
    return suitOf(n) * 16 + rankOf(n);
}
constexpr CardNumber cardAt(int position) {
    return (position >> 4) * 13 + (position & 15);
}
constexpr CardMask bitOf(CardNumber n) {
    return CardMask{1} << positionOf(n);
}

// The number of cards in the mask. (The portable build has no popcount instruction, and both
// std::popcount and the shift-and-add idiom become a library call.)
int countOf(CardMask m);

constexpr CardNumber lowestCard(CardMask m) {
    return cardAt(std::countr_zero(m));
}
constexpr CardNumber highestCard(CardMask m) {
    return cardAt(63 - std::countl_zero(m));
}

// The cards of every rank in `ranks` (a lane's bits), in all four suits.
constexpr CardMask ofRanks(CardMask ranks) {
    return ranks * everyLane;
}

// The cards that lie in a stretch of three or more consecutive cards of one suit.
constexpr CardMask runCover(CardMask m) {
    CardMask starts = m & (m >> 1) & (m >> 2);
    return starts | (starts << 1) | (starts << 2);
}

// The cards whose rank occurs at least three times.
constexpr CardMask setCover(CardMask m) {
    CardMask s = m & 0xFFFF, d = (m >> 16) & 0xFFFF, c = (m >> 32) & 0xFFFF, h = m >> 48;
    CardMask threeOrMore = (s & d & (c | h)) | (c & h & (s | d));
    return m & ofRanks(threeOrMore);
}

// The sum of pointValue over the cards of the mask.
int valueOf(CardMask m);

}  // namespace vesk::game::mask
