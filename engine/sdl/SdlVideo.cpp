#include "engine/sdl/SdlVideo.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

namespace vesk::engine::sdl {

// ---- offscreen --------------------------------------------------------------------------------

OffscreenVideo::OffscreenVideo(int contentWidth, int contentHeight, Log& log, AssetResolver resolve)
    : canvas_(contentWidth, contentHeight, log, std::move(resolve)) {}

bool OffscreenVideo::screenshot(const Group& stage, const std::string& pngPath) {
    canvas_.render(stage);
    return canvas_.savePng(pngPath);
}

// ---- window -----------------------------------------------------------------------------------

namespace {

// The window opens at the content size, made smaller to fit the screen it opens on.
void initialWindowSize(int contentW, int contentH, int& w, int& h) {
    w = contentW;
    h = contentH;
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0 || usable.w <= 0 || usable.h <= 0) return;
    double fit = std::min({1.0, 0.9 * usable.w / contentW, 0.9 * usable.h / contentH});
    w = std::max(1, static_cast<int>(contentW * fit));
    h = std::max(1, static_cast<int>(contentH * fit));
}

SDL_Renderer* makeRenderer(SDL_Window* window) {
    // The graphics card with vsync if there is one, else whatever SDL has.
    if (SDL_Renderer* r =
            SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC))
        return r;
    if (SDL_Renderer* r = SDL_CreateRenderer(window, -1, SDL_RENDERER_PRESENTVSYNC)) return r;
    return SDL_CreateRenderer(window, -1, 0);
}

}  // namespace

WindowVideo::WindowVideo(const EngineConfig& config, Log& log)
    : log_(log),
      contentWidth_(std::clamp(config.contentWidth, 1, 16384)),
      contentHeight_(std::clamp(config.contentHeight, 1, 16384)) {
    if (!lease_.ok()) {
        log_.info("no window: " + lease_.error());
        return;
    }
    int w = 0;
    int h = 0;
    initialWindowSize(contentWidth_, contentHeight_, w, h);
    window_ =
        SDL_CreateWindow(config.windowTitle.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                         w, h, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (window_) renderer_ = makeRenderer(window_);
    if (!renderer_) {
        log_.info(std::string("no window: ") + SDL_GetError());
        if (window_) SDL_DestroyWindow(window_);
        window_ = nullptr;
        return;
    }
    // SDL scales the content into the window, keeps its aspect and turns mouse positions back
    // into content coordinates.
    SDL_RenderSetLogicalSize(renderer_, contentWidth_, contentHeight_);
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(renderer_, &info) == 0) {
        log_.info(std::string("window renderer: ") + info.name +
                  ((info.flags & SDL_RENDERER_PRESENTVSYNC) != 0 ? ", vsync" : ""));
    }
    tree_ = std::make_unique<TreeRenderer>(renderer_, log_);
}

WindowVideo::~WindowVideo() {
    shots_.reset();
    tree_.reset();  // its textures belong to the renderer
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
}

std::uint32_t WindowVideo::windowId() const {
    return window_ ? SDL_GetWindowID(window_) : 0;
}

Letterbox WindowVideo::letterbox() const {
    int w = 0;
    int h = 0;
    if (window_) SDL_GetWindowSize(window_, &w, &h);
    return fitContent(w, h, contentWidth_, contentHeight_);
}

void WindowVideo::present(const Group& stage) {
    if (!ok()) return;
    // Texts are rasterised at the window's own resolution, so they stay sharp when it is large.
    int outW = 0;
    int outH = 0;
    if (SDL_GetRendererOutputSize(renderer_, &outW, &outH) == 0)
        tree_->setTextScale(fitContent(outW, outH, contentWidth_, contentHeight_).scale);
    SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    tree_->draw(stage);
    SDL_RenderPresent(renderer_);
}

bool WindowVideo::screenshot(const Group& stage, const std::string& pngPath) {
    // Drawn apart from the window, at the content size, whatever the window's size.
    if (!shots_) shots_ = std::make_unique<SoftwareCanvas>(contentWidth_, contentHeight_, log_);
    shots_->render(stage);
    return shots_->savePng(pngPath);
}

void WindowVideo::pollEvents(Engine& engine) {
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0)
        handle(engine, event);
}

void WindowVideo::suspend(Engine& engine) {
    if (suspended_) return;
    suspended_ = true;
    engine.emitSystemEvent(SystemEvent::ApplicationSuspend);
}

void WindowVideo::resume(Engine& engine) {
    if (!suspended_) return;
    suspended_ = false;
    engine.emitSystemEvent(SystemEvent::ApplicationResume);
}

void WindowVideo::release(Engine& engine, const Press& down, double x, double y) {
    // A press let go about where it went down is a tap; one dragged away is not.
    if (std::hypot(x - down.x, y - down.y) > kTapSlop) return;
    if (!letterbox().insideContent(down.x, down.y)) return;  // on the black bars
    engine.tap(down.x, down.y);
}

bool WindowVideo::contentPointOfFinger(const SDL_Event& event, double& x, double& y) const {
    // With a logical size set, SDL has already made finger positions fractions of the content
    // area (not of the window); converting through the letterbox again would be wrong. A touch on
    // a black bar comes pinned to the content's edge: where there are bars, the very edge is
    // taken as the bar.
    const double fx = event.tfinger.x;
    const double fy = event.tfinger.y;
    if (!std::isfinite(fx) || !std::isfinite(fy)) return false;
    Letterbox box = letterbox();
    if (box.offsetX >= 0.5 && (fx <= 0 || fx >= 1)) return false;
    if (box.offsetY >= 0.5 && (fy <= 0 || fy >= 1)) return false;
    x = fx * contentWidth_;
    y = fy * contentHeight_;
    return true;
}

void WindowVideo::handle(Engine& engine, const SDL_Event& event) {
    if (!ok()) return;
    const std::uint32_t id = windowId();
    switch (event.type) {
        case SDL_QUIT:
            engine.quit();
            break;
        case SDL_APP_TERMINATING:
            engine.emitSystemEvent(SystemEvent::ApplicationExit);
            break;
        case SDL_APP_WILLENTERBACKGROUND:
            suspend(engine);
            break;
        case SDL_APP_DIDENTERFOREGROUND:
            resume(engine);
            break;
        case SDL_WINDOWEVENT:
            if (event.window.windowID != id) break;
            if (event.window.event == SDL_WINDOWEVENT_MINIMIZED) suspend(engine);
            if (event.window.event == SDL_WINDOWEVENT_RESTORED) resume(engine);
            break;
        case SDL_MOUSEBUTTONDOWN:
            // A touch also arrives as a mouse click; it is taken as the touch it is.
            if (event.button.which == SDL_TOUCH_MOUSEID || event.button.windowID != id ||
                event.button.button != SDL_BUTTON_LEFT)
                break;
            // SDL has already turned the position into content coordinates.
            mouseDown_ =
                Press{static_cast<double>(event.button.x), static_cast<double>(event.button.y)};
            break;
        case SDL_MOUSEBUTTONUP:
            if (event.button.which == SDL_TOUCH_MOUSEID || event.button.windowID != id ||
                event.button.button != SDL_BUTTON_LEFT || !mouseDown_)
                break;
            {
                Press down = *mouseDown_;
                mouseDown_.reset();
                release(engine, down, event.button.x, event.button.y);
            }
            break;
        case SDL_FINGERDOWN: {
            if (event.tfinger.touchId == SDL_MOUSE_TOUCHID) break;  // a mouse click, seen above
            double x = 0;
            double y = 0;
            if (contentPointOfFinger(event, x, y))
                fingersDown_[event.tfinger.fingerId] = Press{x, y};
            break;
        }
        case SDL_FINGERUP: {
            auto it = fingersDown_.find(event.tfinger.fingerId);
            if (it == fingersDown_.end()) break;
            Press down = it->second;
            fingersDown_.erase(it);
            double x = 0;
            double y = 0;
            if (contentPointOfFinger(event, x, y)) release(engine, down, x, y);
            break;
        }
        case SDL_RENDER_DEVICE_RESET:
            tree_->dropTextures();
            break;
        default:
            break;
    }
}

}  // namespace vesk::engine::sdl

// ---- factories --------------------------------------------------------------------------------

namespace vesk::engine {

std::unique_ptr<VideoBackend> makeWindowVideo(const EngineConfig& config, Log& log) {
    auto video = std::make_unique<sdl::WindowVideo>(config, log);
    if (!video->ok()) return nullptr;
    return video;
}

std::unique_ptr<VideoBackend> makeOffscreenVideo(const EngineConfig& config, Log& log) {
    auto video =
        std::make_unique<sdl::OffscreenVideo>(config.contentWidth, config.contentHeight, log);
    if (!video->ok()) return nullptr;
    return video;
}

}  // namespace vesk::engine
