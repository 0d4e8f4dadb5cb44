#pragma once
// Text views are laid out by the size of their glyphs. The display tree gives a new text only a
// guess at its size; measureText sets the real one, the same the renderer will draw, so a text can
// be tapped exactly where it shows. Only the video backend knows the fonts, so the backend the
// program links defines it (engine/sdl/, or engine/nobackend/, which keeps the guess).
#include "engine/Display.h"

namespace vesk::engine {

// Sets text.width and text.height to the size of text.text in text.font at text.fontSize content
// pixels (an empty text: no width, one line high). Leaves both alone when the font cannot be
// opened.
void measureText(Text& text);

}  // namespace vesk::engine
