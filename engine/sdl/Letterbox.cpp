/*
 * Computes the scale and offsets that centre content in a window.
 */
#include "engine/sdl/Letterbox.h"

#include <algorithm>

namespace vesk::engine::sdl {

Letterbox fitContent(double windowWidth, double windowHeight, double contentWidth,
                     double contentHeight) {
    Letterbox box;
    box.contentWidth = contentWidth;
    box.contentHeight = contentHeight;
    if (!(windowWidth > 0 && windowHeight > 0 && contentWidth > 0 && contentHeight > 0)) return box;
    // The tighter side decides: 800x600 content in a 1000x600 window gives min(1.25, 1) = 1, so
    // offsetX is 100 and offsetY 0.
    box.scale = std::min(windowWidth / contentWidth, windowHeight / contentHeight);
    box.offsetX = (windowWidth - contentWidth * box.scale) / 2;
    box.offsetY = (windowHeight - contentHeight * box.scale) / 2;
    return box;
}

}  // namespace vesk::engine::sdl
