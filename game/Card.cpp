/*
 * Builds the image file names for a card's face from its number. Each function splits the number
 * with suitOf and rankOf and uses the results as table indexes with no isCard check, so callers
 * must pass 1..52. The four-colour setting changes only suits 1 and 2.
 */
#include "game/Card.h"

#include <array>

namespace vesk::game {
namespace {

// Indexed by suitOf, so the order must follow the card numbering.
constexpr std::array<const char*, 4> suitImages = {"spades.png", "diamonds.png", "clubs.png",
                                                   "hearts.png"};
constexpr std::array<const char*, 3> figureNames = {"jack", "queen", "king"};

}  // namespace

std::string suitImageOf(CardNumber n, DeckColours colours) {
    if (colours == DeckColours::four) {
        // Diamonds and clubs take their own colours; spades and hearts stay as they are.
        if (suitOf(n) == 1) return "diamondsBlue.png";
        if (suitOf(n) == 2) return "clubsGreen.png";
    }
    return suitImages[static_cast<std::size_t>(suitOf(n))];
}

std::string symbolImageOf(CardNumber n, DeckColours colours) {
    int rank = rankOf(n);
    // Figures ignore the colours: card 25 has rank 12, so figureNames[1] gives "queen.png".
    if (rank > 10) return std::string(figureNames[static_cast<std::size_t>(rank - 11)]) + ".png";
    return suitImageOf(n, colours);
}

std::string cornerImageOf(CardNumber n, DeckColours colours) {
    int rank = rankOf(n);
    std::string colour = colourOf(n) == CardColour::red ? "Red.png" : "Black.png";
    if (colours == DeckColours::four && suitOf(n) == 1) colour = "Blue.png";
    if (colours == DeckColours::four && suitOf(n) == 2) colour = "Green.png";
    if (rank == 1) return "ace" + colour;
    if (rank > 10) return figureNames[static_cast<std::size_t>(rank - 11)] + colour;
    return std::to_string(rank) + colour;
}

}  // namespace vesk::game
