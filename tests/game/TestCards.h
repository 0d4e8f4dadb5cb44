/*
 * Turns card text into card numbers for the tests and throws on text that does not parse, so a
 * typing slip in a test hand fails that test instead of yielding a wrong hand.
 */
#pragma once
// Hands written as text in the tests: cards("7S 8S 9S").
#include <stdexcept>
#include <string>
#include <vector>

#include "game/CardText.h"

namespace vesk::game::testing {

inline std::vector<CardNumber> cards(const std::string& text) {
    std::string error;
    auto parsed = parseCards(text, error);
    if (!parsed) throw std::invalid_argument("test hand '" + text + "': " + error);
    return *parsed;
}

inline CardNumber card(const std::string& text) {
    auto parsed = parseCard(text);
    if (!parsed) throw std::invalid_argument("test card '" + text + "'");
    return *parsed;
}

// Order is kept: list i comes from text i.
inline std::vector<std::vector<CardNumber>> cardLists(const std::vector<std::string>& texts) {
    std::vector<std::vector<CardNumber>> lists;
    for (const auto& text : texts)
        lists.push_back(cards(text));
    return lists;
}

}  // namespace vesk::game::testing
