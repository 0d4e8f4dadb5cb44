#pragma once
// A card is a whole number 1..52: 1-13 spades, 14-26 diamonds, 27-39 clubs, 40-52 hearts, ace (1)
// to king (13) within a suit. 0 stands for "no card" wherever a field holds a card.
#include <string>

namespace vesk::game {

using CardNumber = int;

inline constexpr CardNumber noCard = 0;
inline constexpr int deckSize = 52;

enum class CardColour { black, red };

constexpr bool isCard(CardNumber n) {
    return n >= 1 && n <= deckSize;
}

// 1..13; the ace is only low.
constexpr int rankOf(CardNumber n) {
    return 1 + (n - 1) % 13;
}

// 0 spades, 1 diamonds, 2 clubs, 3 hearts.
constexpr int suitOf(CardNumber n) {
    return (n - 1) / 13;
}

constexpr CardColour colourOf(CardNumber n) {
    return suitOf(n) == 1 || suitOf(n) == 3 ? CardColour::red : CardColour::black;
}

// Ace 1, two to ten their rank, jack, queen and king 10.
constexpr int pointValue(CardNumber n) {
    return rankOf(n) < 11 ? rankOf(n) : 10;
}

// Neighbours in a run: same suit, numbers one apart (so the king of one suit and the ace of the
// next never are).
constexpr bool areRunNeighbours(CardNumber a, CardNumber b) {
    return suitOf(a) == suitOf(b) && (a - b == 1 || b - a == 1);
}

// How the faces are coloured: two colours (black spades and clubs, red diamonds and hearts), or
// four (spades black, hearts red, diamonds blue, clubs green), as the player chooses.
enum class DeckColours { two, four };

// The centre image of the card's face: the suit for ace to ten, the figure for jack to king.
std::string symbolImageOf(CardNumber n, DeckColours colours = DeckColours::two);

// The rank image in the card's corners, e.g. "aceRed.png", "7Red.png", "10Black.png"; with four
// colours "7Blue.png" for diamonds and "7Green.png" for clubs.
std::string cornerImageOf(CardNumber n, DeckColours colours = DeckColours::two);

// The suit image shown in two corners of every face: "spades.png", "diamonds.png", ...; with four
// colours "diamondsBlue.png" and "clubsGreen.png".
std::string suitImageOf(CardNumber n, DeckColours colours = DeckColours::two);

}  // namespace vesk::game
