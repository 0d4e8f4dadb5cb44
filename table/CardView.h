#pragma once
#include "engine/Display.h"
#include "game/Card.h"

namespace vesk::table {

// The view of one card: a group "cardNo<n>" placed by the card's top-left corner, holding seven
// children in a fixed order: background, two suit corners, the centre image, two rank corners,
// and on top the back, whose opacity tells face down (1) from face up (0). `u` is the screen unit.
engine::Group* addCardView(engine::Group& parent, game::CardNumber n, double u,
                           game::DeckColours colours = game::DeckColours::two);

// The back of a card view (its seventh child).
engine::View* cardBack(engine::Group& cardView);

std::string cardViewId(game::CardNumber n);

}  // namespace vesk::table
