/*
 * Converts cards to short text and back. parseCards splits its input at whitespace, passes each
 * word to parseCard and stops at the first unknown or repeated card, quoting it through shownWord;
 * cardsText goes the other way, joining the results of cardText. Both directions rely on tables
 * laid out in the order of the card numbers.
 */
#include "game/CardText.h"

#include <array>
#include <cctype>

namespace vesk::game {
namespace {

constexpr std::array<char, 4> suitLetters = {'S', 'D', 'C', 'H'};
// The empty entry at 0 lets a rank serve directly as the index.
constexpr std::array<const char*, 14> rankWords = {"",  "A", "2", "3",  "4", "5", "6",
                                                   "7", "8", "9", "10", "J", "Q", "K"};

// The unsigned char cast matters: std::toupper is undefined for negative values other than EOF,
// and a plain char may be negative.
char upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// Returns 0 when the text is no rank. "1" is refused, as the ace is written only as A.
int rankFromText(std::string_view text) {
    if (text.size() == 1) {
        switch (upper(text[0])) {
            case 'A':
                return 1;
            case 'J':
                return 11;
            case 'Q':
                return 12;
            case 'K':
                return 13;
            default:
                break;
        }
        if (text[0] >= '2' && text[0] <= '9') return text[0] - '0';
        return 0;
    }
    if (text == "10") return 10;
    return 0;
}

}  // namespace

std::string shownWord(std::string_view word) {
    constexpr std::size_t longest = 40;
    std::string text;
    for (char c : word.substr(0, longest)) {
        auto byte = static_cast<unsigned char>(c);
        text += byte >= 0x20 && byte < 0x7F ? c : '?';
    }
    if (word.size() > longest) text += "...";
    return text;
}

std::optional<CardNumber> parseCard(std::string_view word) {
    // Three characters are needed only for a ten. The lower bound also leaves at least one
    // character for the rank once the suit letter is split off.
    if (word.size() < 2 || word.size() > 3) return std::nullopt;
    char suitLetter = upper(word.back());
    int suit = -1;
    for (std::size_t i = 0; i < suitLetters.size(); ++i) {
        if (suitLetters[i] == suitLetter) suit = static_cast<int>(i);
    }
    int rank = rankFromText(word.substr(0, word.size() - 1));
    if (suit < 0 || rank == 0) return std::nullopt;
    // "10h" has suit 3 and rank 10, giving 3 * 13 + 10 = 49.
    return suit * 13 + rank;
}

std::string cardText(CardNumber n) {
    if (!isCard(n)) return "-";
    std::string text = rankWords[static_cast<std::size_t>(rankOf(n))];
    text += suitLetters[static_cast<std::size_t>(suitOf(n))];
    return text;
}

std::string cardsText(const std::vector<CardNumber>& cards) {
    std::string text;
    for (CardNumber card : cards) {
        if (!text.empty()) text += ' ';
        text += cardText(card);
    }
    return text;
}

std::optional<std::vector<CardNumber>> parseCards(std::string_view text, std::string& error) {
    std::vector<CardNumber> cards;
    // Indexed by card number, so "7S" and "7s" count as the same card; slot 0 stays unused.
    std::array<bool, deckSize + 1> seen{};
    std::size_t i = 0;
    while (i < text.size()) {
        if (std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])))
            ++end;
        std::string_view word = text.substr(i, end - i);
        auto card = parseCard(word);
        if (!card) {
            error = "unknown card '" + shownWord(word) + "'";
            return std::nullopt;
        }
        if (seen[static_cast<std::size_t>(*card)]) {
            error = "repeated card '" + shownWord(word) + "'";
            return std::nullopt;
        }
        seen[static_cast<std::size_t>(*card)] = true;
        cards.push_back(*card);
        i = end;
    }
    // Blank text ends here with an empty list, not nullopt, and `error` is left untouched on
    // success.
    return cards;
}

}  // namespace vesk::game
