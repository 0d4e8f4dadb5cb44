/*
 * Opens fonts on demand, shares them across the process and measures texts with them. Measuring
 * rounds the font size to whole pixels, looks up the font and writes the size into the text.
 */
#include "engine/sdl/FontCache.h"

#include <cmath>
#include <map>
#include <mutex>
#include <utility>

#include "engine/sdl/MeasureText.h"
#include "engine/sdl/SdlLibraries.h"

namespace vesk::engine::sdl {

namespace {

class FontCache {
  public:
    ~FontCache() {
        // Runs before lease_ is destroyed, so fonts close while SDL_ttf is still up.
        for (auto& [key, font] : fonts_) {
            if (font) TTF_CloseFont(font);
        }
    }

    TTF_Font* open(const std::string& path, int pixels) {
        if (!lease_.ok() || path.empty()) return nullptr;
        // Held through the open too, so two threads cannot open the same font twice.
        std::lock_guard lock(mutex_);
        auto key = std::make_pair(path, pixels);
        if (auto it = fonts_.find(key); it != fonts_.end()) return it->second;
        TTF_Font* font = TTF_OpenFont(path.c_str(), pixels);
        fonts_.emplace(std::move(key), font);
        return font;
    }

  private:
    // SDL_ttf must stay up while any font is open.
    SdlLease lease_{SdlLease::Core};
    std::mutex mutex_;
    std::map<std::pair<std::string, int>, TTF_Font*> fonts_;
};

FontCache& cache() {
    static FontCache c;
    return c;
}

}  // namespace

TTF_Font* openFont(const std::string& path, int pixelSize) {
    return cache().open(path, pixelSize);
}

int fontPixels(double size) {
    // The negated test is true for NaN, where size < 1 would be false.
    if (!(size >= 1)) return 1;  // also NaN
    if (size > 2000) return 2000;
    return static_cast<int>(std::lround(size));
}

}  // namespace vesk::engine::sdl

namespace vesk::engine {

void measureText(Text& text) {
    TTF_Font* font = sdl::openFont(text.font, sdl::fontPixels(text.fontSize));
    if (!font) return;
    int w = 0;
    int h = TTF_FontHeight(font);
    // Empty text gets width 0 and the font's height; if measuring fails, the text keeps its
    // earlier size.
    if (!text.text.empty() && TTF_SizeUTF8(font, text.text.c_str(), &w, &h) != 0) return;
    text.width = w;
    text.height = h;
}

}  // namespace vesk::engine
