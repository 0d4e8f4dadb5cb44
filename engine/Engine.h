#pragma once
// One running app ("device"): its loop and clock, display tree, transitions, timers, scenes, audio,
// documents directory, HTTP and log. Several engines can live in one process (tests run two
// devices side by side); nothing here is global.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/Audio.h"
#include "engine/Display.h"
#include "engine/Files.h"
#include "engine/Http.h"
#include "engine/Input.h"
#include "engine/Log.h"
#include "engine/Platform.h"
#include "engine/Scenes.h"
#include "engine/TaskQueue.h"
#include "engine/Timers.h"
#include "engine/Transitions.h"

namespace vesk::engine {

class Engine;

struct EngineConfig {
    // Headless: a virtual clock stepped in 60 Hz frames, no window, no sound.
    bool headless = true;
    int contentWidth = 1280;
    int contentHeight = 720;
    std::filesystem::path documentsDirectory;
    std::string platformName = "Linux";
    std::string windowTitle = "Vesk Rummy";
    bool sound = true;     // window mode: try the sound card
    bool echoLog = false;  // diagnostic log lines also go to standard error
    bool logTime = false;  // every log line starts with the wall-clock time (UTC)
    // Above 0: the clock runs this many times real time, in the window and in runPaced. Headless
    // play without it stays on the fast virtual clock.
    double timeScale = 0;
    // Where the wall-clock time comes from, in milliseconds since 1970 (UTC); unset, the system's
    // clock. Devices that share a virtual clock in one process share a wall clock with it too.
    std::function<std::int64_t()> wallClock;
    // The view Esc taps when the scene does not take the key: every screen's way back.
    std::string backViewId = "homeBtn";
    // Headless, on the virtual clock: each frame waits for the work handed to other threads (a
    // store's requests) before and after its turn, so that such work takes no game time and
    // devices on one clock keep one order. False lets the loop run on without waiting, as a
    // window's loop and runPaced always do.
    bool awaitHandedOffWork = true;
    // Window mode: where the window opens. Unset, the engine reads where it was left
    // (kWindowPlacementFile) and, failing that, the window opens centred at the content size.
    std::optional<WindowPlacement> window;
};

// The window (or an offscreen surface): input in, pictures out.
class VideoBackend {
  public:
    virtual ~VideoBackend() = default;
    // Delivers pending input to the engine (taps, system events, quit).
    virtual void pollEvents(Engine& engine) = 0;
    virtual void present(const Group& stage) = 0;
    // Draws the stage as it stands and saves it as a PNG of the content size.
    virtual bool screenshot(const Group& stage, const std::string& pngPath) = 0;
    // A window's full screen, and where it stands (nothing for an offscreen picture).
    virtual void setFullscreen(bool) {}
    virtual bool fullscreen() const { return false; }
    virtual std::optional<WindowPlacement> placement() const { return std::nullopt; }
};

// The backends, defined by the backend the program links: vesk_engine_sdl (engine/sdl/: window,
// offscreen picture, mixer) or vesk_engine_nobackend (engine/nobackend/: none of them, and no SDL
// in the program). Either may answer nullptr; the engine then runs without that part. The core
// itself never includes SDL, so tools and tests without a screen need not link it.
std::unique_ptr<VideoBackend> makeWindowVideo(const EngineConfig& config, Log& log);
std::unique_ptr<VideoBackend> makeOffscreenVideo(const EngineConfig& config, Log& log);
std::unique_ptr<AudioBackend> makeMixerAudio(Log& log);
// Part of the core (CurlHttp.cpp).
std::unique_ptr<Http> makeCurlHttp(Log& log);

class Engine final : public TaskQueue {
  public:
    explicit Engine(EngineConfig config);
    ~Engine() override;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    static constexpr double kFrameMs = 1000.0 / 60.0;

    const EngineConfig& config() const { return config_; }
    double now() const { return now_; }
    // The wall-clock time in milliseconds since 1970 (UTC): what other devices' stamps are
    // compared with.
    std::int64_t wallMs() const;
    std::uint64_t frames() const { return frames_; }

    Group& stage() { return *stage_; }
    Timers& timers() { return timers_; }
    Transitions& transitions() { return transitions_; }
    SceneDirector& scenes() { return *scenes_; }
    Audio& audio() { return *audio_; }
    DocumentFiles& files() { return files_; }
    Http& http();
    Log& log() { return log_; }
    PlatformFacts& platform() { return platform_; }

    void post(std::function<void()> task) override;
    void postFromAnyThread(std::function<void()> task) override;
    std::size_t pendingTasks() const { return tasks_.size() + foreignCount_.load(); }
    void workHandedOff() override;
    void workFinished() override;
    // Work handed to other threads whose answer has not been posted yet.
    std::size_t handedOffWork() const;

    // Called every frame before posted tasks (network answers come in through these).
    std::uint64_t addPoller(std::function<void()> poll);
    void removePoller(std::uint64_t id);

    // One turn of the loop: the clock moves by dtMs, then input, pollers, posted tasks, timers and
    // transitions, in this order.
    void frame(double dtMs = kFrameMs);
    // Headless: runs whole 60 Hz frames until `ms` of virtual time have passed.
    void advance(double ms);
    // Runs frames until `done` holds or `realTimeoutMs` of wall-clock time have passed (for answers
    // from real servers). True when `done` held.
    bool runUntil(const std::function<bool()>& done, double realTimeoutMs = 10000);
    // Window: frames in real time at 60 a second until quit() or the window is closed.
    void runWindow();
    // Frames at 60 a second of real time, the clock moving `timeScale` times as fast (1 without
    // it), until quit() or, when `gameMs` is not negative, that much game time has passed. A
    // faster clock runs several 60 Hz frames of game time per real frame, as many as the
    // machine gets through. Draws only in a window, once per real frame. Lets headless
    // processes meet each other through a shared store.
    void runPaced(double gameMs = -1);
    // Between two frames of a real-time loop: waits until `until`, handing over every answer that
    // comes in meanwhile (a server's, or work posted from another thread) at once, in a turn of
    // no time, rather than at the next frame.
    void idleUntil(std::chrono::steady_clock::time_point until);
    void quit() { quitting_ = true; }
    bool quitting() const { return quitting_; }

    // Input. Taps are ignored while a scene change fades. True when a tap handler took it.
    bool tap(double x, double y);

    // A mouse, in content coordinates. A press let go within kTapSlop of where it went down is a
    // tap at the press's point, a second one on the same view within kDoubleTapMs a double tap
    // (a tap where the view has no double-tap handler). A press that moves further on a view
    // with a drag handler drags it; otherwise it is nothing. Moving over views with a hover
    // handler tells them when the pointer comes and goes.
    static constexpr double kTapSlop = 24;
    static constexpr double kDoubleTapMs = 400;
    void pointerDown(double x, double y);
    void pointerMove(double x, double y);
    void pointerUp(double x, double y);
    // The pointer has left the window: nothing is hovered any more.
    void pointerLeft();
    // Ends a drag (its cancel runs) and the hover; scene changes do this before leaving a scene.
    void cancelPointer();

    // A key: Ctrl+Q quits, F11 and Alt+Enter switch full screen, anything else goes to the
    // scene, and Esc that the scene does not take taps `backViewId`. True when something took it.
    bool key(const KeyPress& press);
    // Typed text (UTF-8) for the scene: what a name field takes. True when the scene took it.
    bool text(const std::string& typed);
    void setFullscreen(bool on);
    bool fullscreen() const;
    // The window's place, read on opening it and written when the window's loop ends.
    static constexpr const char* kWindowPlacementFile = "windowPlacement.json";
    void saveWindowPlacement();
    // Taps the centre of the first view with this id (tests); false if there is none or no
    // handler took the tap.
    bool tapView(const std::string& id);
    // A listener stays until it is unsubscribed by the id this gives (a scene listens only while
    // it is shown).
    std::uint64_t subscribeSystemEvents(std::function<void(SystemEvent)> listener);
    void unsubscribeSystemEvents(std::uint64_t id);
    void emitSystemEvent(SystemEvent event);

    bool screenshot(const std::string& pngPath);
    // Draws one frame (window, or offscreen for benchmarks).
    void render();
    VideoBackend* video() { return video_.get(); }

  private:
    EngineConfig config_;
    PlatformFacts platform_;
    Log log_;
    double now_ = 0;
    std::uint64_t frames_ = 0;
    std::uint64_t wholeFrames_ = 0;
    double otherFramesMs_ = 0;
    std::shared_ptr<Group> stage_;
    Timers timers_;
    Transitions transitions_;
    std::unique_ptr<Audio> audio_;
    DocumentFiles files_;
    std::unique_ptr<Http> http_;
    std::unique_ptr<VideoBackend> video_;
    std::unique_ptr<SceneDirector> scenes_;
    std::deque<std::function<void()>> tasks_;
    // Posted from other threads; taken into tasks_ at the start of a turn.
    std::mutex foreignMutex_;
    std::vector<std::function<void()>> foreign_;
    std::atomic<std::size_t> foreignCount_{0};
    mutable std::mutex handedOffMutex_;
    std::condition_variable handedOffDone_;
    std::size_t handedOff_ = 0;
    void awaitHandedOffWork();
    std::map<std::uint64_t, std::function<void()>> pollers_;
    std::uint64_t nextPoller_ = 1;
    std::map<std::uint64_t, std::function<void(SystemEvent)>> systemListeners_;
    std::uint64_t nextSystemListener_ = 1;
    bool quitting_ = false;
    bool paced_ = false;

    struct Press {
        double x = 0;
        double y = 0;
        std::weak_ptr<View> dragOwner;  // the view under the press with a drag handler
        bool dragging = false;
    };
    struct LastTap {
        double atMs = 0;
        double x = 0;
        double y = 0;
        std::weak_ptr<View> owner;
    };
    void hover(double x, double y);
    void setHovered(View* view);
    std::optional<Press> press_;
    std::optional<LastTap> lastTap_;
    std::weak_ptr<View> hovered_;
};

// Reads a window placement written by Engine::saveWindowPlacement; nothing when the text is
// not one (a size out of 160..16384, a position out of +-100000, a missing or odd field).
std::optional<WindowPlacement> parseWindowPlacement(const std::string& text);
std::string windowPlacementText(const WindowPlacement& placement);

}  // namespace vesk::engine
