/*
 * Turns a seed into a dealt table: an ordered deck goes through three passes, each working on the
 * result of the one before, and the last order is dealt by fixed positions. `deckListProblem`
 * guards both ways into a deal: `dealFrom` throws its answer, while `dealFromReceived` hands it
 * back as an error text. The overloads that fill an existing object do the work and the returning
 * ones wrap them.
 */
#include "game/Deck.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <stdexcept>

namespace vesk::game {

int drawDealer(common::RandomGenerator& random) {
    return random.uniform(1, 2);
}

std::vector<CardNumber> orderedDeck() {
    std::vector<CardNumber> deck(deckSize);
    std::iota(deck.begin(), deck.end(), 1);
    return deck;
}

void shufflePass(const std::vector<CardNumber>& deck, common::RandomGenerator& random,
                 std::vector<CardNumber>& shuffled) {
    // The pool holds the deck's places not taken yet, in order, and closes up behind the place
    // taken. Places are bytes and every close-up moves the same 52 bytes (what lies beyond the
    // cards left is never read), which compiles to a few vector moves instead of a call.
    const std::size_t size = std::min<std::size_t>(deck.size(), deckSize);
    // The second half is there for the fixed-length move below: with a full deck and j = 51 it
    // reads bytes 52 to 103, the last one of this array.
    std::array<std::uint8_t, 2 * deckSize> pool{};
    for (std::size_t k = 0; k < size; ++k)
        pool[k] = static_cast<std::uint8_t>(k);
    shuffled.resize(size);
    for (std::size_t i = 0, left = size; left > 0; ++i, --left) {
        // With the deck {7, 8, 9} a draw of 2 gives j = 1 and takes card 8. The pool then starts
        // with places 0 and 2, so a second draw of 2 takes card 9.
        auto j = static_cast<std::size_t>(random.uniform(1, static_cast<int>(left))) - 1;
        shuffled[i] = deck[pool[j]];
        std::memmove(pool.data() + j, pool.data() + j + 1, deckSize);
    }
}

std::vector<CardNumber> shufflePass(const std::vector<CardNumber>& deck,
                                    common::RandomGenerator& random) {
    std::vector<CardNumber> shuffled;
    shufflePass(deck, random, shuffled);
    return shuffled;
}

void shuffleDeck(common::RandomGenerator& random, std::uint32_t seedSeconds, Shuffles& shuffles) {
    static const std::vector<CardNumber> ordered = orderedDeck();
    random.seed(seedSeconds);
    shufflePass(ordered, random, shuffles.firstShuffle);
    shufflePass(shuffles.firstShuffle, random, shuffles.secondShuffle);
    shufflePass(shuffles.secondShuffle, random, shuffles.thirdShuffle);
}

Shuffles shuffleDeck(common::RandomGenerator& random, std::uint32_t seedSeconds) {
    Shuffles shuffles;
    shuffleDeck(random, seedSeconds, shuffles);
    return shuffles;
}

std::string deckListProblem(const std::vector<CardNumber>& list) {
    if (list.size() != static_cast<std::size_t>(deckSize)) {
        return "holds " + std::to_string(list.size()) + " cards, not 52";
    }
    // Index 0 stays unused so that a card is its own index, and `isCard` has to run before the
    // lookup to keep that index in range. 52 valid entries without a repeat must be the whole
    // deck, so a missing card needs no test of its own.
    std::array<bool, deckSize + 1> seen{};
    for (CardNumber card : list) {
        if (!isCard(card)) return "holds " + std::to_string(card) + ", which is no card";
        if (seen[static_cast<std::size_t>(card)]) {
            return "holds card " + std::to_string(card) + " twice";
        }
        seen[static_cast<std::size_t>(card)] = true;
    }
    return "";
}

void dealFrom(const std::vector<CardNumber>& thirdShuffle, int dealer, DealtCards& cards) {
    // Both checks come before the first change to `cards`, so a refused order leaves the previous
    // deal as it was.
    if (dealer != 1 && dealer != 2) throw std::invalid_argument("deal: the dealer must be 1 or 2");
    if (std::string problem = deckListProblem(thirdShuffle); !problem.empty()) {
        throw std::invalid_argument("deal: the order " + problem);
    }
    // D[p] of the deal's positions is thirdShuffle[p - 1]. With dealer 1 the local player
    // deals and the opponent is dealt first.
    auto at = [&](int position) { return thirdShuffle[static_cast<std::size_t>(position - 1)]; };
    std::vector<CardNumber>& nonDealer = dealer == 1 ? cards.opponentCards : cards.myCards;
    std::vector<CardNumber>& dealerCards = dealer == 1 ? cards.myCards : cards.opponentCards;
    nonDealer.clear();
    dealerCards.clear();
    for (int i = 0; i < handSize; ++i) {
        nonDealer.push_back(at(52 - 2 * i));
        dealerCards.push_back(at(51 - 2 * i));
    }
    cards.stockPile.assign(thirdShuffle.begin(), thirdShuffle.begin() + stockSize);
    // Two hands of 10, a stock of 31 and this card use up the 52. Other values of `handSize` or
    // `stockSize` must keep that sum.
    cards.discardPile.assign(1, at(stockSize + 1));
}

DealtCards dealFrom(const std::vector<CardNumber>& thirdShuffle, int dealer) {
    DealtCards cards;
    dealFrom(thirdShuffle, dealer, cards);
    return cards;
}

void shuffleAndDeal(Deal& deal, int dealer, common::RandomGenerator& random,
                    const ClockSeconds& clock) {
    // The dealer is drawn before the generator is re-seeded for the shuffles.
    deal.dealer = dealer == 0 ? drawDealer(random) : dealer;
    shuffleDeck(random, clock(), deal.shuffles);
    dealFrom(deal.shuffles.thirdShuffle, deal.dealer, deal.cards);
}

Deal shuffleAndDeal(int dealer, common::RandomGenerator& random, const ClockSeconds& clock) {
    Deal deal;
    shuffleAndDeal(deal, dealer, random, clock);
    return deal;
}

ReceivedDeal dealFromReceived(const Shuffles& received, int dealer) {
    ReceivedDeal result;
    // With the dealer tested here and the lists below, `dealFrom` has no reason left to throw, and
    // bad data ends as an error text.
    if (dealer != 1 && dealer != 2) {
        result.error = "the dealer must be 1 or 2";
        return result;
    }
    const std::array<std::pair<const char*, const std::vector<CardNumber>*>, 3> lists = {{
        {"firstShuffle", &received.firstShuffle},
        {"secondShuffle", &received.secondShuffle},
        {"thirdShuffle", &received.thirdShuffle},
    }};
    for (const auto& [name, list] : lists) {
        if (std::string problem = deckListProblem(*list); !problem.empty()) {
            result.error = std::string(name) + " " + problem;
            return result;
        }
    }
    result.cards = dealFrom(received.thirdShuffle, dealer);
    result.ok = true;
    return result;
}

}  // namespace vesk::game
