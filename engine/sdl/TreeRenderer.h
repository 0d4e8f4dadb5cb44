#pragma once
// Draws the display tree onto an SDL renderer (a window's, or a software one on a surface).
// Images are loaded once per file name, texts rasterised only when their content changes.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "engine/Display.h"
#include "engine/Log.h"

struct SDL_Renderer;
struct SDL_Surface;

namespace vesk::engine::sdl {

// Where an image file is found; empty when it is nowhere. The game uses assetPath.
using AssetResolver = std::function<std::filesystem::path(const std::string&)>;

struct RenderStats {
    std::uint64_t frames = 0;
    std::size_t imagesLoaded = 0;     // image files made into textures
    std::size_t textsRasterised = 0;  // texts drawn into new textures
    std::size_t drawn = 0;            // views drawn in the last frame
};

class TreeRenderer {
  public:
    // The renderer stays the caller's and must outlive this object. A software renderer's own
    // surface may be given as `directTarget`: pictures, rectangles and texts are then blended
    // straight into it (much faster than SDL's general software blending), and only what is
    // turned off the quarter turns goes through the renderer.
    TreeRenderer(SDL_Renderer* renderer, Log& log, AssetResolver resolve = {},
                 SDL_Surface* directTarget = nullptr);
    ~TreeRenderer();
    TreeRenderer(const TreeRenderer&) = delete;
    TreeRenderer& operator=(const TreeRenderer&) = delete;

    // Draws the tree over whatever the target already holds. Each text view drawn gets its
    // measured size as its width and height.
    void draw(const Group& root);

    // Output pixels per content pixel (a window larger than the content): texts are rasterised at
    // that size so they stay sharp. 1 for a surface of the content size.
    void setTextScale(double scale);

    // The renderer lost its textures (a device reset): everything is made again when next drawn.
    void dropTextures();

    const RenderStats& stats() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vesk::engine::sdl
