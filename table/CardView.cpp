/*
 * Builds a card's picture from images chosen by card number and deck colours, and finds the card's
 * back again by its position among the children.
 */
#include "table/CardView.h"

namespace vesk::table {

std::string cardViewId(game::CardNumber n) {
    return "cardNo" + std::to_string(n);
}

engine::Group* addCardView(engine::Group& parent, game::CardNumber n, double u,
                           game::DeckColours colours) {
    engine::Group* card = parent.addGroup(cardViewId(n));
    const std::string suit = game::suitImageOf(n, colours);
    const std::string rank = game::cornerImageOf(n, colours);
    // Positions are image centres: 10u, 16u with a size of 20u by 32u covers the card from the
    // group's origin.
    card->addImage("cardBackground.png", 10 * u, 16 * u, 20 * u, 32 * u, "cardBackground");
    card->addImage(suit, 15 * u, 5 * u, 8 * u, 8 * u, "upperRightCorner");
    card->addImage(suit, 5 * u, 27 * u, 8 * u, 8 * u, "lowerLeftCorner")->rotation = 180;
    card->addImage(game::symbolImageOf(n, colours), 10 * u, 16 * u, 12 * u, 12 * u, "cardSymbol");
    card->addImage(rank, 5 * u, 5 * u, 8 * u, 8 * u, "upperLeftCorner");
    card->addImage(rank, 15 * u, 27 * u, 8 * u, 8 * u, "lowerRightCorner")->rotation = 180;
    // Added last, so it covers the face and gets index 6, which cardBack reads.
    card->addImage("cardBackside.png", 10 * u, 16 * u, 20 * u, 32 * u, "cardBackside");
    return card;
}

engine::View* cardBack(engine::Group& cardView) {
    const auto& kids = cardView.children();
    return kids.size() >= 7 ? kids[6].get() : nullptr;
}

}  // namespace vesk::table
