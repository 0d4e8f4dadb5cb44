#pragma once
// Shuffling and dealing. The dealing device shuffles three times and deals from the third
// order; in a live game the other device receives the three orders and deals from the third one
// by the same positions, through the same `dealFrom`, so both hold the same cards.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/Random.h"
#include "game/Card.h"

namespace vesk::game {

struct Shuffles {
    std::vector<CardNumber> firstShuffle;
    std::vector<CardNumber> secondShuffle;
    std::vector<CardNumber> thirdShuffle;
};

// The dealt lists; the top card of each pile is its last element.
struct DealtCards {
    std::vector<CardNumber> myCards;
    std::vector<CardNumber> opponentCards;
    std::vector<CardNumber> stockPile;
    std::vector<CardNumber> discardPile;
};

struct Deal {
    int dealer = 0;  // 1: the local player deals, 2: the opponent deals
    Shuffles shuffles;
    DealtCards cards;
};

// Where the seed of every deal comes from: the clock in whole seconds. Tests and the
// simulator hand in their own.
using ClockSeconds = std::function<std::uint32_t()>;

inline constexpr int stockSize = 31;
inline constexpr int handSize = 10;

// 1 or 2 with equal chance, from the generator as it stands.
int drawDealer(common::RandomGenerator& random);

// 1, 2, ..., 52.
std::vector<CardNumber> orderedDeck();

// One pass over a deck of up to 52 cards: the cards are taken one by one from a pool at a
// random place, the pool closing up behind each card taken.
std::vector<CardNumber> shufflePass(const std::vector<CardNumber>& deck,
                                    common::RandomGenerator& random);
void shufflePass(const std::vector<CardNumber>& deck, common::RandomGenerator& random,
                 std::vector<CardNumber>& shuffled);

// Seeds the generator with `seedSeconds` and makes the three passes from the ordered deck.
Shuffles shuffleDeck(common::RandomGenerator& random, std::uint32_t seedSeconds);
void shuffleDeck(common::RandomGenerator& random, std::uint32_t seedSeconds, Shuffles& shuffles);

// The deal from the third order D (D[1] its first element): the non-dealer gets D[52], D[50],
// ..., D[34], the dealer D[51], D[49], ..., D[33]; the stock is D[1]..D[31] (D[31] on top) and
// the discard pile D[32]. Throws std::invalid_argument unless `dealer` is 1 or 2 and the order
// is a permutation of 1..52.
DealtCards dealFrom(const std::vector<CardNumber>& thirdShuffle, int dealer);
void dealFrom(const std::vector<CardNumber>& thirdShuffle, int dealer, DealtCards& cards);

// The dealing side's whole deal: the dealer is drawn first when it is 0 (a new game against the
// CPU), then the generator is seeded from the clock, shuffled three times and dealt.
Deal shuffleAndDeal(int dealer, common::RandomGenerator& random,
                    const ClockSeconds& clock = common::wallClockSeconds);
// The same into an existing deal, whose lists are replaced (their memory is kept: the simulator
// deals millions of hands).
void shuffleAndDeal(Deal& deal, int dealer, common::RandomGenerator& random,
                    const ClockSeconds& clock = common::wallClockSeconds);

// Why a list is not a shuffled deck (not 52 entries, a number outside 1..52, a repeated card),
// or "" when it is one.
std::string deckListProblem(const std::vector<CardNumber>& list);

// The receiving side: the three orders come from the other device. A list that is not a
// permutation of 1..52 would deal a card twice and lose another, so nothing is dealt and
// `error` says which list is wrong and why; the receiver keeps waiting for a good one.
struct ReceivedDeal {
    bool ok = false;
    std::string error;
    DealtCards cards;
};
ReceivedDeal dealFromReceived(const Shuffles& received, int dealer);

}  // namespace vesk::game
