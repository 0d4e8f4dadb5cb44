#pragma once
// Cards written the way people who work on the game write them: rank (A, 2-10, J, Q, K) then
// suit letter (S, D, C, H), case-insensitive: "7S", "10h", "qd".
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/Card.h"

namespace vesk::game {

// A word safe to echo in a one-line message or a JSON string: printable ASCII only (anything else
// becomes '?'), at most 40 characters and "..." when it was longer.
std::string shownWord(std::string_view word);

// The card named by the word, or nothing when the word names no card.
std::optional<CardNumber> parseCard(std::string_view word);

// "7S", "10H", "QD", "AS"; "-" for anything that is not a card.
std::string cardText(CardNumber n);

// The cards of a list as words separated by single spaces.
std::string cardsText(const std::vector<CardNumber>& cards);

// Reads a whole hand: every word must be a card and no card may repeat. On failure `error`
// names the bad word (non-printable bytes shown as '?') and the result is empty.
std::optional<std::vector<CardNumber>> parseCards(std::string_view text, std::string& error);

}  // namespace vesk::game
