#pragma once
// The two SDL video backends. makeWindowVideo and makeOffscreenVideo (engine/Engine.h) make them;
// this header is for code that wants more than a VideoBackend, such as a test reading pixels.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "engine/Engine.h"
#include "engine/sdl/Letterbox.h"
#include "engine/sdl/SdlLibraries.h"
#include "engine/sdl/SoftwareCanvas.h"

namespace vesk::engine::sdl {

// No window at all: the stage is drawn into a picture of the content size in memory.
class OffscreenVideo final : public VideoBackend {
  public:
    OffscreenVideo(int contentWidth, int contentHeight, Log& log, AssetResolver resolve = {});

    bool ok() const { return canvas_.ok(); }
    void pollEvents(Engine&) override {}
    void present(const Group& stage) override { canvas_.render(stage); }
    bool screenshot(const Group& stage, const std::string& pngPath) override;

    SoftwareCanvas& canvas() { return canvas_; }

  private:
    SoftwareCanvas canvas_;
};

}  // namespace vesk::engine::sdl

struct SDL_Window;
struct SDL_Renderer;
union SDL_Event;

namespace vesk::engine::sdl {

// A resizable window; the content keeps its size and aspect inside it (black bars where the window
// is of another shape). Mouse clicks and finger touches become taps at content coordinates.
class WindowVideo final : public VideoBackend {
  public:
    WindowVideo(const EngineConfig& config, Log& log);
    ~WindowVideo() override;
    WindowVideo(const WindowVideo&) = delete;
    WindowVideo& operator=(const WindowVideo&) = delete;

    // False when no window could be opened (no display); then the backend does nothing.
    bool ok() const { return renderer_ != nullptr; }
    void pollEvents(Engine& engine) override;
    void present(const Group& stage) override;
    bool screenshot(const Group& stage, const std::string& pngPath) override;
    void setFullscreen(bool on) override;
    bool fullscreen() const override { return fullscreen_; }
    std::optional<WindowPlacement> placement() const override;

    // One event as pollEvents would take it (events can also be pushed into SDL's queue).
    void handle(Engine& engine, const SDL_Event& event);
    std::uint32_t windowId() const;
    SDL_Window* window() const { return window_; }
    // Where the content lies in the window now.
    Letterbox letterbox() const;

    // A press that moves further than this (content pixels) before it is let go is not a tap.
    static constexpr double kTapSlop = Engine::kTapSlop;

  private:
    struct Press {
        double x;
        double y;
    };
    void release(Engine& engine, const Press& down, double x, double y);
    void keyDown(Engine& engine, const SDL_Event& event);
    // The window's size and place while not full screen.
    void noteWindowed();
    void suspend(Engine& engine);
    void resume(Engine& engine);
    bool contentPointOfFinger(const SDL_Event& event, double& x, double& y) const;

    Log& log_;
    SdlLease lease_{SdlLease::Video};
    int contentWidth_;
    int contentHeight_;
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    std::unique_ptr<TreeRenderer> tree_;
    std::unique_ptr<SoftwareCanvas> shots_;  // made at the first screenshot
    std::map<std::int64_t, Press> fingersDown_;
    bool suspended_ = false;
    bool mousePressed_ = false;
    bool fullscreen_ = false;
    WindowPlacement windowed_;
};

}  // namespace vesk::engine::sdl
