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
    int x = SDL_WINDOWPOS_CENTERED;
    int y = SDL_WINDOWPOS_CENTERED;
    initialWindowSize(contentWidth_, contentHeight_, w, h);
    if (config.window) {
        // Where the player left it, as long as some of it is on a screen there now.
        w = config.window->width;
        h = config.window->height;
        SDL_Rect wanted{config.window->x, config.window->y, w, h};
        for (int d = 0; d < SDL_GetNumVideoDisplays(); ++d) {
            SDL_Rect screen;
            SDL_Rect common;
            if (SDL_GetDisplayBounds(d, &screen) == 0 &&
                SDL_IntersectRect(&wanted, &screen, &common) == SDL_TRUE && common.w >= 64 &&
                common.h >= 64) {
                x = wanted.x;
                y = wanted.y;
                break;
            }
        }
    }
    // A click on the window while another has the focus is a click in the game too, not only
    // the one that brings the window forward.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    window_ = SDL_CreateWindow(config.windowTitle.c_str(), x, y, w, h,
                               SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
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
    noteWindowed();
    if (config.window && config.window->fullscreen) setFullscreen(true);
}

void WindowVideo::noteWindowed() {
    if (!window_ || fullscreen_) return;
    WindowPlacement p;
    SDL_GetWindowPosition(window_, &p.x, &p.y);
    SDL_GetWindowSize(window_, &p.width, &p.height);
    if (p.width > 0 && p.height > 0) windowed_ = p;
}

void WindowVideo::setFullscreen(bool on) {
    if (!window_ || on == fullscreen_) return;
    if (on) noteWindowed();
    if (SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
        log_.info(std::string("full screen: ") + SDL_GetError());
        return;
    }
    fullscreen_ = on;
    if (!on && windowed_.width > 0) {
        // Back to the window it was, also when it opened full screen.
        SDL_SetWindowSize(window_, windowed_.width, windowed_.height);
        SDL_SetWindowPosition(window_, windowed_.x, windowed_.y);
    }
    log_.info(on ? "full screen" : "in a window");
}

std::optional<WindowPlacement> WindowVideo::placement() const {
    if (!window_) return std::nullopt;
    WindowPlacement p = windowed_;
    p.fullscreen = fullscreen_;
    if (p.width <= 0 || p.height <= 0) return std::nullopt;
    return p;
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
            if (event.window.event == SDL_WINDOWEVENT_LEAVE) engine.pointerLeft();
            if (event.window.event == SDL_WINDOWEVENT_MOVED ||
                event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                noteWindowed();
            break;
        case SDL_MOUSEBUTTONDOWN: {
            // A touch also arrives as a mouse click; it is taken as the touch it is.
            if (event.button.which == SDL_TOUCH_MOUSEID || event.button.windowID != id ||
                event.button.button != SDL_BUTTON_LEFT)
                break;
            // SDL has already turned the position into content coordinates. A press on the
            // black bars is nothing.
            const double x = event.button.x;
            const double y = event.button.y;
            mousePressed_ = letterbox().insideContent(x, y);
            if (mousePressed_) engine.pointerDown(x, y);
            break;
        }
        case SDL_MOUSEBUTTONUP:
            if (event.button.which == SDL_TOUCH_MOUSEID || event.button.windowID != id ||
                event.button.button != SDL_BUTTON_LEFT || !mousePressed_)
                break;
            mousePressed_ = false;
            engine.pointerUp(event.button.x, event.button.y);
            break;
        case SDL_MOUSEMOTION:
            if (event.motion.which == SDL_TOUCH_MOUSEID || event.motion.windowID != id) break;
            engine.pointerMove(event.motion.x, event.motion.y);
            break;
        case SDL_KEYDOWN:
            if (event.key.windowID == id) keyDown(engine, event);
            break;
        case SDL_TEXTINPUT:
            // SDL keeps text input on for a desktop window from its start.
            if (event.text.windowID == id) engine.text(event.text.text);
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

void WindowVideo::keyDown(Engine& engine, const SDL_Event& event) {
    const SDL_KeyboardEvent& key = event.key;
    const SDL_Keycode k = key.keysym.sym;
    std::string name;
    switch (k) {
        case SDLK_LEFT:
            name = "left";
            break;
        case SDLK_RIGHT:
            name = "right";
            break;
        case SDLK_UP:
            name = "up";
            break;
        case SDLK_DOWN:
            name = "down";
            break;
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            name = "return";
            break;
        case SDLK_SPACE:
            name = "space";
            break;
        case SDLK_ESCAPE:
            name = "escape";
            break;
        case SDLK_TAB:
            name = "tab";
            break;
        case SDLK_BACKSPACE:
            name = "backspace";
            break;
        case SDLK_F11:
            name = "f11";
            break;
        case SDLK_KP_0:
            name = "0";
            break;
        default:
            if (k >= SDLK_a && k <= SDLK_z) {
                name = std::string(1, static_cast<char>('a' + (k - SDLK_a)));
            } else if (k >= SDLK_0 && k <= SDLK_9) {
                name = std::string(1, static_cast<char>('0' + (k - SDLK_0)));
            } else if (k >= SDLK_KP_1 && k <= SDLK_KP_9) {
                name = std::string(1, static_cast<char>('1' + (k - SDLK_KP_1)));
            }
            break;
    }
    if (name.empty()) return;
    // Held down, only the arrows and Backspace repeat: a held Enter throws one card, not the
    // hand.
    const bool repeats =
        name == "left" || name == "right" || name == "up" || name == "down" || name == "backspace";
    if (key.repeat != 0 && !repeats) return;
    const Uint16 mod = key.keysym.mod;
    engine.key(
        KeyPress{name, (mod & KMOD_CTRL) != 0, (mod & KMOD_ALT) != 0, (mod & KMOD_SHIFT) != 0});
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
