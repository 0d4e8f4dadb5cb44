#pragma once
#include <string>

#include "engine/Engine.h"

namespace vesk::table {

// The one light orange of every text in the game.
inline constexpr engine::Color kTextColour{255, 186, 102, 255};

// "Helvetica" on iOS, "DroidSans" elsewhere, each only when installed; else the system font.
const std::string& textFont(bool ios);

// Replaces the view with this id (if any) by a text centred at (x, y), on top of every view of
// `root`, 6.4u high. With `fadeIn` it fades from 0 to 1 over 500 ms; otherwise it shows at once.
// An empty text is how a text is cleared.
engine::Text* showText(engine::Engine& engine, engine::Group& root, const std::string& text,
                       const std::string& id, double x, double y, bool fadeIn, double u, bool ios);

// A small caption for an icon that says nothing by itself, shown while the pointer is over the
// button: just above it, kept inside the screen of `width`. Its id is the button's + "Tip".
void addTooltip(engine::Group& root, engine::View& button, const std::string& text, double width,
                double u, bool ios);

}  // namespace vesk::table
