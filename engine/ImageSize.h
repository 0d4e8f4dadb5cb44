#pragma once
// Screens that lay pictures out by their own size ask the engine for it. Only the backend the
// program links can open images, so it defines imageSize (engine/sdl/, or engine/nobackend/,
// which opens none).
#include <optional>
#include <string>

namespace vesk::engine {

struct ImageSize {
    int width = 0;
    int height = 0;
};

// The pixel size of the image asset `file` (remembered once read); nothing when it cannot be
// found or read.
std::optional<ImageSize> imageSize(const std::string& file);

}  // namespace vesk::engine
