/*
 * Draws a stage into a 32-bit memory surface and reads it back as pixels or a PNG. The constructor
 * takes an SDL lease, then makes the surface, a software renderer on it and a TreeRenderer that
 * uses both. The tree exists only if every step worked, so ok() tests it alone. Each render()
 * replaces the picture that pixel() and savePng() read.
 */
#include "engine/sdl/SoftwareCanvas.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>

#include "engine/sdl/SdlLibraries.h"

namespace vesk::engine::sdl {

struct SoftwareCanvas::Impl {
    Log& log;
    // Still held while ~Impl's body frees the SDL objects, since members are destroyed after it.
    SdlLease lease{SdlLease::Core};
    SDL_Surface* surface = nullptr;
    SDL_Renderer* renderer = nullptr;
    std::unique_ptr<TreeRenderer> tree;
    RenderStats none;

    Impl(int w, int h, Log& l, AssetResolver resolve) : log(l) {
        if (!lease.ok()) {
            log.info("software canvas unavailable: " + lease.error());
            return;
        }
        // TreeRenderer blends straight into a surface only in this format, and pixel() relies on
        // its channel order.
        surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
        if (surface) renderer = SDL_CreateSoftwareRenderer(surface);
        // Catches a failed surface too, as renderer then stays null.
        if (!renderer) {
            log.info(std::string("software canvas unavailable: ") + SDL_GetError());
            return;
        }
        tree = std::make_unique<TreeRenderer>(renderer, log, std::move(resolve), surface);
    }

    ~Impl() {
        tree.reset();  // its textures belong to the renderer
        if (renderer) SDL_DestroyRenderer(renderer);
        if (surface) SDL_FreeSurface(surface);
    }
};

// Sizes are clamped, so 0 becomes 1; impl_ reads the clamped members, which must stay declared
// before it.
SoftwareCanvas::SoftwareCanvas(int width, int height, Log& log, AssetResolver resolve)
    : width_(std::clamp(width, 1, 16384)),
      height_(std::clamp(height, 1, 16384)),
      impl_(std::make_unique<Impl>(width_, height_, log, std::move(resolve))) {}

SoftwareCanvas::~SoftwareCanvas() = default;

bool SoftwareCanvas::ok() const {
    return impl_->tree != nullptr;
}

void SoftwareCanvas::render(const Group& stage) {
    if (!ok()) return;
    SDL_FillRect(impl_->surface, nullptr, SDL_MapRGBA(impl_->surface->format, 0, 0, 0, 255));
    impl_->tree->draw(stage);
    // The renderer queues its work; this carries it out onto the surface.
    SDL_RenderFlush(impl_->renderer);
}

Color SoftwareCanvas::pixel(int x, int y) const {
    if (!ok() || x < 0 || y < 0 || x >= width_ || y >= height_) return Color{0, 0, 0, 0};
    SDL_Surface* s = impl_->surface;
    // Pitch counts bytes, so the row is found before the cast to 32-bit pixels.
    const auto* row = static_cast<const std::uint8_t*>(s->pixels) + y * s->pitch;
    std::uint32_t p = reinterpret_cast<const std::uint32_t*>(row)[x];
    // For example, 0xFF102030 gives red 16, green 32, blue 48, alpha 255.
    return Color{static_cast<std::uint8_t>((p >> 16) & 0xff),
                 static_cast<std::uint8_t>((p >> 8) & 0xff), static_cast<std::uint8_t>(p & 0xff),
                 static_cast<std::uint8_t>(p >> 24)};
}

bool SoftwareCanvas::savePng(const std::string& path) const {
    if (!ok()) return false;
    if (IMG_SavePNG(impl_->surface, path.c_str()) != 0) {
        impl_->log.info("screenshot not saved: " + path + ": " + IMG_GetError());
        return false;
    }
    return true;
}

const RenderStats& SoftwareCanvas::stats() const {
    return impl_->tree ? impl_->tree->stats() : impl_->none;
}

}  // namespace vesk::engine::sdl
