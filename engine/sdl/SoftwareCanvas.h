#pragma once
// A picture of the stage in memory, drawn by SDL's software renderer: no window, no display, no
// graphics card. Screenshots, headless runs and the render benchmark draw here.
#include <memory>
#include <string>

#include "engine/Display.h"
#include "engine/Log.h"
#include "engine/sdl/TreeRenderer.h"

namespace vesk::engine::sdl {

class SoftwareCanvas {
  public:
    SoftwareCanvas(int width, int height, Log& log, AssetResolver resolve = {});
    ~SoftwareCanvas();
    SoftwareCanvas(const SoftwareCanvas&) = delete;
    SoftwareCanvas& operator=(const SoftwareCanvas&) = delete;

    // False when SDL could not start or the surface could not be made; then nothing draws.
    bool ok() const;
    int width() const { return width_; }
    int height() const { return height_; }

    // Clears to black and draws the tree.
    void render(const Group& stage);
    // The colour at a pixel of the last picture; transparent black outside it.
    Color pixel(int x, int y) const;
    // Saves the last picture as a PNG. False (with the reason in the log) when it cannot.
    bool savePng(const std::string& path) const;

    const RenderStats& stats() const;

  private:
    struct Impl;
    int width_;
    int height_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vesk::engine::sdl
