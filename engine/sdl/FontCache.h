#pragma once
// Fonts are opened once per (file, pixel size) for the whole process and kept until it ends.
#include <SDL_ttf.h>

#include <string>

namespace vesk::engine::sdl {

// The font at this size, or nullptr when the file cannot be opened as a font (remembered, so a
// missing font is not retried every frame).
TTF_Font* openFont(const std::string& path, int pixelSize);

// Font sizes are whole pixels; a size below one pixel is drawn at one.
int fontPixels(double size);

}  // namespace vesk::engine::sdl
