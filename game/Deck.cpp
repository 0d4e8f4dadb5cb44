#include "game/Deck.h"

#include <array>
#include <numeric>
#include <stdexcept>

namespace vesk::game {

int drawDealer(RandomGenerator& random) {
    return random.uniform(1, 2);
}

std::vector<CardNumber> orderedDeck() {
    std::vector<CardNumber> deck(deckSize);
    std::iota(deck.begin(), deck.end(), 1);
    return deck;
}

std::vector<CardNumber> shufflePass(const std::vector<CardNumber>& deck, RandomGenerator& random) {
    std::vector<CardNumber> pool = deck;
    std::vector<CardNumber> shuffled;
    shuffled.reserve(deck.size());
    while (!pool.empty()) {
        int j = random.uniform(1, static_cast<int>(pool.size()));
        auto it = pool.begin() + (j - 1);
        shuffled.push_back(*it);
        pool.erase(it);
    }
    return shuffled;
}

Shuffles shuffleDeck(RandomGenerator& random, std::uint32_t seedSeconds) {
    random.seed(seedSeconds);
    Shuffles shuffles;
    shuffles.firstShuffle = shufflePass(orderedDeck(), random);
    shuffles.secondShuffle = shufflePass(shuffles.firstShuffle, random);
    shuffles.thirdShuffle = shufflePass(shuffles.secondShuffle, random);
    return shuffles;
}

std::string deckListProblem(const std::vector<CardNumber>& list) {
    if (list.size() != static_cast<std::size_t>(deckSize)) {
        return "holds " + std::to_string(list.size()) + " cards, not 52";
    }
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

DealtCards dealFrom(const std::vector<CardNumber>& thirdShuffle, int dealer) {
    if (dealer != 1 && dealer != 2) throw std::invalid_argument("deal: the dealer must be 1 or 2");
    if (std::string problem = deckListProblem(thirdShuffle); !problem.empty()) {
        throw std::invalid_argument("deal: the order " + problem);
    }
    // D[p] of the description of the deal is thirdShuffle[p - 1].
    auto at = [&](int position) { return thirdShuffle[static_cast<std::size_t>(position - 1)]; };
    std::vector<CardNumber> nonDealer;
    std::vector<CardNumber> dealerCards;
    for (int i = 0; i < handSize; ++i) {
        nonDealer.push_back(at(52 - 2 * i));
        dealerCards.push_back(at(51 - 2 * i));
    }
    DealtCards cards;
    // With dealer 1 the local player deals and the opponent is dealt first.
    cards.myCards = dealer == 1 ? dealerCards : nonDealer;
    cards.opponentCards = dealer == 1 ? nonDealer : dealerCards;
    cards.stockPile.assign(thirdShuffle.begin(), thirdShuffle.begin() + stockSize);
    cards.discardPile = {at(stockSize + 1)};
    return cards;
}

Deal shuffleAndDeal(int dealer, RandomGenerator& random, const ClockSeconds& clock) {
    Deal deal;
    // The dealer is drawn before the generator is re-seeded for the shuffles.
    deal.dealer = dealer == 0 ? drawDealer(random) : dealer;
    deal.shuffles = shuffleDeck(random, clock());
    deal.cards = dealFrom(deal.shuffles.thirdShuffle, deal.dealer);
    return deal;
}

ReceivedDeal dealFromReceived(const Shuffles& received, int dealer) {
    ReceivedDeal result;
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
