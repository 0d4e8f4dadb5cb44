/*
 * Runs the game loop on one thread: every turn goes through frame(), which sets the clock, then
 * takes in window events, network answers, pollers, posted tasks, timers and transitions in that
 * order. advance() and runUntil() drive it with fixed virtual frames, while runPaced() follows the
 * real clock and also draws. Other threads reach the loop through postFromAnyThread(), whose tasks
 * wait in a locked list until a turn collects them. Pointer and key input is matched against the
 * stage tree and refused in large part while the scene is changing. Handlers are copied before
 * they are called, because they may remove their view or themselves.
 */
#include "engine/Engine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include <nlohmann/json.hpp>

namespace vesk::engine {

namespace {

// Stands in when no HTTP client could be made: every request fails, on a later loop turn.
class NoHttp final : public Http {
  public:
    explicit NoHttp(TaskQueue& loop) : loop_(loop) {}
    HttpRequestId request(HttpRequest, std::function<void(const HttpResponse&)> done) override {
        // Posting rather than calling `done` here keeps the promise of the curl client: an answer
        // arrives on the loop, not inside request().
        loop_.post([done = std::move(done)] {
            HttpResponse r;
            r.error = "no HTTP client on this build";
            done(r);
        });
        return ++next_;
    }
    void cancel(HttpRequestId) override {}
    std::size_t pending() const override { return 0; }
    void poll() override {}
    bool waitUntil(std::chrono::steady_clock::time_point until) override {
        // With no socket to watch, the whole wait is slept through, and false tells idleUntil that
        // no early turn is needed.
        std::this_thread::sleep_until(until);
        return false;
    }
    void wake() override {}

  private:
    TaskQueue& loop_;
    HttpRequestId next_ = 0;
};

struct Box {
    double left, top, right, bottom;
    // The four edges hold no values until the first add(), so a reader has to check this flag
    // before using them.
    bool empty = true;
    void add(double l, double t, double r, double b) {
        if (empty) {
            left = l, top = t, right = r, bottom = b, empty = false;
            return;
        }
        left = std::min(left, l), top = std::min(top, t);
        right = std::max(right, r), bottom = std::max(bottom, b);
    }
};

// Grows `box` by the leaves under `v`; a group adds its position to the offset but no area, so a
// group without leaves leaves the box empty. With a group at (100, 50) holding a 40 by 20 image at
// (10, 0), the centre is (110, 50) and the box runs from (90, 40) to (130, 60). Rotation is not
// taken into account.
void bounds(const View& v, double ox, double oy, Box& box) {
    if (v.kind() == ViewKind::Group) {
        for (const auto& c : static_cast<const Group&>(v).children())
            bounds(*c, ox + v.x, oy + v.y, box);
        return;
    }
    double cx = ox + v.x;
    double cy = oy + v.y;
    box.add(cx - v.width / 2, cy - v.height / 2, cx + v.width / 2, cy + v.height / 2);
}

}  // namespace

// files_ is built from config_, so config_ has to stay declared before it in the class. The scene
// director comes last because it receives the engine itself, whose other parts are set up by then.
Engine::Engine(EngineConfig config)
    : config_(std::move(config)),
      stage_(std::make_shared<Group>()),
      files_(config_.documentsDirectory.empty() ? defaultDataDirectory()
                                                : config_.documentsDirectory) {
    platform_.platformName = config_.platformName;
    platform_.contentWidth = config_.contentWidth;
    platform_.contentHeight = config_.contentHeight;
    log_.setEcho(config_.echoLog);
    log_.setWallClockTimes(config_.logTime);
    stage_->id = "stage";
    std::unique_ptr<AudioBackend> audioBackend;
    if (!config_.headless) {
        // A place given in the configuration wins over the saved one. The saved file is read with
        // a limit of 4096 bytes, and a file that reads but does not parse leaves config_.window
        // empty.
        if (!config_.window) {
            BoundedRead read = files_.readAtMost(kWindowPlacementFile, 4096);
            if (read.status == BoundedRead::Status::read) {
                config_.window = parseWindowPlacement(read.text);
                if (!config_.window) log_.info("the window's place could not be read; centred");
            }
        }
        video_ = makeWindowVideo(config_, log_);
        if (!video_) log_.info("no window could be opened");
        if (config_.sound) audioBackend = makeMixerAudio(log_);
    }
    audio_ = std::make_unique<Audio>(std::move(audioBackend));
    scenes_ = std::make_unique<SceneDirector>(*this);
}

// The current scene is left first, while the network, the sound and the stage it may use still
// exist. Tasks and pollers go next, without being run.
Engine::~Engine() {
    scenes_->leaveCurrent();
    tasks_.clear();
    pollers_.clear();
    {
        // Another thread may be in postFromAnyThread, about to wake this client, so it is
        // destroyed under the lock that function holds.
        std::lock_guard<std::mutex> lock(foreignMutex_);
        http_.reset();
    }
    audio_.reset();
    stage_->removeAll();
    video_.reset();
}

Http& Engine::http() {
    if (!http_) {
        auto made = makeCurlHttp(log_);
        if (!made) made = std::make_unique<NoHttp>(*this);
        std::lock_guard<std::mutex> lock(foreignMutex_);
        http_ = std::move(made);
    }
    return *http_;
}

// tasks_ has no lock, so this belongs to the loop's own thread; other threads go through
// postFromAnyThread.
void Engine::post(std::function<void()> task) {
    tasks_.push_back(std::move(task));
}

void Engine::postFromAnyThread(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(foreignMutex_);
    foreign_.push_back(std::move(task));
    // The count is kept beside the list so that frame() can see without locking that nothing has
    // come in.
    foreignCount_.store(foreign_.size());
    // A loop waiting between frames takes it in at once.
    if (http_) http_->wake();
}

// Counts work given to another thread. Each call needs a matching workFinished(), or
// awaitHandedOffWork() waits without end.
void Engine::workHandedOff() {
    std::lock_guard<std::mutex> lock(handedOffMutex_);
    ++handedOff_;
}

void Engine::workFinished() {
    {
        std::lock_guard<std::mutex> lock(handedOffMutex_);
        // A surplus call at zero is ignored rather than taking the count below zero.
        if (handedOff_ > 0) --handedOff_;
    }
    handedOffDone_.notify_all();
}

std::size_t Engine::handedOffWork() const {
    std::lock_guard<std::mutex> lock(handedOffMutex_);
    return handedOff_;
}

void Engine::awaitHandedOffWork() {
    // Blocking is for the virtual clock, where real time spent waiting does not show. A window or
    // a paced loop has to keep moving, so there the work is picked up whenever it ends.
    if (!config_.headless || paced_ || !config_.awaitHandedOffWork) return;
    std::unique_lock<std::mutex> lock(handedOffMutex_);
    handedOffDone_.wait(lock, [this] { return handedOff_ == 0; });
}

// Ids count upwards and are not reused, so an old id cannot remove a later poller.
std::uint64_t Engine::addPoller(std::function<void()> poll) {
    std::uint64_t id = nextPoller_++;
    pollers_.emplace(id, std::move(poll));
    return id;
}

std::int64_t Engine::wallMs() const {
    if (config_.wallClock) return config_.wallClock();
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void Engine::removePoller(std::uint64_t id) {
    pollers_.erase(id);
}

void Engine::frame(double dtMs) {
    // On the virtual clock, work asked for before this turn is done before it (its answer is
    // then taken in this turn, as if it had been done inside the request).
    awaitHandedOffWork();
    ++frames_;
    if (config_.headless && !paced_ && dtMs == kFrameMs) {
        // Whole frames from the start, so 6 frames are exactly 100 ms. Frames of another
        // length (the frames of no time that wait for a server's answer) count only their own
        // time, not a whole frame each.
        ++wholeFrames_;
        // Multiplying the frame count avoids the rounding error that repeated adding would gather.
        // Time from other frames is kept apart: three whole frames and one of 10 ms give 50 + 10 =
        // 60 ms, and the next whole frame gives 10 + 4 * 1000 / 60, about 76.67 ms.
        now_ = otherFramesMs_ + static_cast<double>(wholeFrames_) * 1000.0 / 60.0;
    } else {
        otherFramesMs_ += dtMs;
        now_ += dtMs;
    }
    // Everything that keeps time gets the new time before any callback runs, so what a callback
    // starts in this turn counts from now_ and not from the previous frame.
    timers_.setNow(now_);
    transitions_.setNow(now_);
    audio_->setNow(now_);
    if (video_ && !config_.headless) video_->pollEvents(*this);
    if (http_) http_->poll();
    for (auto it = pollers_.begin(); it != pollers_.end();) {
        // The step to the next entry is taken before the call, since a poller that removes itself
        // makes `it` invalid.
        auto next = std::next(it);
        it->second();
        it = next;
    }
    // Tasks from other threads join the queue before it is counted below, so they still run in
    // this turn. One that arrives just after this check waits for the next.
    if (foreignCount_.load() > 0) {
        std::lock_guard<std::mutex> lock(foreignMutex_);
        for (auto& task : foreign_)
            tasks_.push_back(std::move(task));
        foreign_.clear();
        foreignCount_.store(0);
    }
    // Only what was posted before this turn runs now; what these tasks post waits for the next.
    std::size_t count = tasks_.size();
    // The second condition covers a task that empties the queue while the counted ones are still
    // running.
    for (std::size_t i = 0; i < count && !tasks_.empty(); ++i) {
        // Taken off the queue before it runs, because the task may itself post to the queue.
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        task();
    }
    timers_.update(now_);
    transitions_.update(now_);
    // And work asked for in this turn is done before another device's turn on the same clock.
    awaitHandedOffWork();
}

// Runs whole frames until the target is reached, so the clock can end up to nearly a frame late:
// from 0, advance(20) takes two frames and stops at about 33.3 ms.
void Engine::advance(double ms) {
    double target = now_ + ms;
    // The small tolerance keeps a rounding error just below the target from costing an extra
    // frame.
    while (now_ < target - 1e-6)
        frame(kFrameMs);
}

// Game time moves a full frame per round, but the limit is measured in real time, as suits waiting
// for a server. `done` is asked before the limit is checked, so success in the last frame still
// counts.
bool Engine::runUntil(const std::function<bool()>& done, double realTimeoutMs) {
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (done()) return true;
        double elapsed =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        if (elapsed > realTimeoutMs) return false;
        frame(kFrameMs);
        // With nothing queued, a short sleep gives sockets and other threads time to deliver
        // instead of spinning through game time.
        if (tasks_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void Engine::runWindow() {
    // A negative length means no end: the loop runs until quitting_ is set.
    runPaced(-1);
    saveWindowPlacement();
    scenes_->leaveCurrent();
}

void Engine::saveWindowPlacement() {
    if (!video_ || config_.headless) return;
    std::optional<WindowPlacement> placement = video_->placement();
    if (!placement) return;
    if (!files_.write(kWindowPlacementFile, windowPlacementText(*placement)))
        log_.info("the window's place could not be written");
}

std::optional<WindowPlacement> parseWindowPlacement(const std::string& text) {
    // The last argument turns exceptions off: broken text yields a discarded value, which is not
    // an object and so gives nothing.
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    auto whole = [&](const char* key, int low, int high, int& out) {
        auto it = j.find(key);
        if (it == j.end() || !it->is_number_integer()) return false;
        // Read as 64 bits before the range check, so that 4294967296 is refused and does not wrap
        // round to 0 in an int.
        auto v = it->get<std::int64_t>();
        if (v < low || v > high) return false;
        out = static_cast<int>(v);
        return true;
    };
    WindowPlacement p;
    auto full = j.find("fullscreen");
    // All or nothing: a single missing, mistyped or out-of-range field rejects the whole
    // placement, so a half-filled one is not returned.
    if (!whole("x", -100000, 100000, p.x) || !whole("y", -100000, 100000, p.y) ||
        !whole("width", 160, 16384, p.width) || !whole("height", 160, 16384, p.height) ||
        full == j.end() || !full->is_boolean())
        return std::nullopt;
    p.fullscreen = full->get<bool>();
    return p;
}

// The keys have to match those parseWindowPlacement looks for, since it refuses text that lacks
// one.
std::string windowPlacementText(const WindowPlacement& p) {
    return nlohmann::json{{"x", p.x},
                          {"y", p.y},
                          {"width", p.width},
                          {"height", p.height},
                          {"fullscreen", p.fullscreen}}
        .dump();
}

// Runs for `gameMs` of game time, or until quitting when that is negative. While paced_ is set,
// frame() adds the step it is given and does not block on handed-off work.
void Engine::runPaced(double gameMs) {
    using clock = std::chrono::steady_clock;
    // A scale of zero or less counts as normal speed; otherwise the clock would stand still or run
    // backwards.
    const double scale = config_.timeScale > 0 ? config_.timeScale : 1.0;
    const double end = now_ + gameMs;
    paced_ = true;
    auto last = clock::now();
    auto nextFrame = last;
    double owed = 0;
    const auto period = std::chrono::duration_cast<clock::duration>(
        std::chrono::duration<double, std::milli>(kFrameMs));
    while (!quitting_ && (gameMs < 0 || now_ < end)) {
        auto t = clock::now();
        double dt = std::chrono::duration<double, std::milli>(t - last).count();
        last = t;
        // A stall (a dragged window, a debugger) does not fast-forward the game.
        double step = std::clamp(dt, 0.0, 100.0) * scale;
        // Shortens the last step so that the clock stops at `end` rather than past it.
        if (gameMs >= 0) step = std::min(step, end - now_);
        if (scale <= 1) {
            frame(step);
        } else {
            // A fast clock still moves in 60 Hz frames of game time, as many as this real frame
            // owes, so every move, fade and one-second tick lands as it would at normal speed.
            // What the machine cannot get through within one real frame is dropped, not owed:
            // the game then runs slower than asked rather than in ever larger jumps.
            owed += step;
            while (owed > 0) {
                // At a scale of 4, a real frame of 16.67 ms owes about 66.67 ms, which is four
                // full frames; a remainder smaller than a frame runs as a short one.
                double one = std::min(owed, kFrameMs);
                if (gameMs >= 0) one = std::min(one, end - now_);
                if (one <= 0) break;
                frame(one);
                owed -= one;
                if (clock::now() - t > period) {
                    owed = 0;
                    break;
                }
            }
        }
        if (!config_.headless) render();
        // The due time moves by a fixed period, not from the present moment, so a slightly late
        // frame is made up by a shorter wait after it.
        nextFrame += period;
        auto after = clock::now();
        if (nextFrame > after) {
            idleUntil(nextFrame);
        } else if (after - nextFrame > period * 4) {
            // More than four periods behind, the schedule starts again from now; otherwise a long
            // stall would be followed by a run of frames with no wait between them.
            nextFrame = after;
        }
    }
    paced_ = false;
}

void Engine::idleUntil(std::chrono::steady_clock::time_point until) {
    // This makes the client if no request has done so yet, because the loop waits inside it and
    // postFromAnyThread wakes the loop through it.
    Http& http = this->http();
    // Each wake-up is a turn of no time: the answer's callbacks and what they post run now, and
    // the clock, the timers and the picture wait for the frame.
    while (http.waitUntil(until))
        frame(0);
}

bool Engine::tap(double x, double y) {
    if (scenes_->changing()) return false;
    View* owner = nullptr;
    View* hit = hitTest(*stage_, x, y, &owner);
    if (!hit || !owner) return false;
    // Keep the view alive while its handler runs, even if the handler removes it.
    auto keep = owner->shared_from_this();
    // A copy, because the handler may replace or clear itself on the view, which would destroy the
    // function while it runs.
    auto handler = owner->tapHandler();
    handler(*owner);
    return true;
}

namespace {

// The nearest view from `hit` up with a handler that `has` finds.
template <class Has>
View* upTo(View* hit, Has has) {
    for (View* up = hit; up; up = up->parent())
        if (has(*up)) return up;
    return nullptr;
}

}  // namespace

// Remembers where the press began and which view could be dragged. Nothing acts yet: pointerMove
// decides whether it becomes a drag, and pointerUp whether it was a tap.
void Engine::pointerDown(double x, double y) {
    press_.reset();
    if (scenes_->changing()) return;
    Press p{x, y, {}, false};
    View* owner = nullptr;
    if (View* hit = hitTest(*stage_, x, y, &owner)) {
        // Held weakly, since the view may be gone before the pointer moves or is let go.
        if (View* d = upTo(hit, [](View& v) { return v.hasDragHandler(); }))
            p.dragOwner = d->weak_from_this();
    }
    press_ = p;
}

void Engine::pointerMove(double x, double y) {
    if (press_ && !press_->dragging && std::hypot(x - press_->x, y - press_->y) > kTapSlop) {
        if (auto owner = press_->dragOwner.lock();
            owner && owner->attached() && owner->hasDragHandler() && !scenes_->changing()) {
            auto begin = owner->dragHandler().begin;
            // The drag is offered with the point where the pointer went down, not where it is now,
            // so the view grabbed is the one that was pressed.
            press_->dragging = begin(*owner, press_->x, press_->y);
        }
        // A refused press loses its drag owner, so later moves do not ask again.
        if (!press_->dragging) press_->dragOwner.reset();
    }
    // Not an else: the move that starts a drag is also its first step, so the view catches up with
    // the pointer at once.
    if (press_ && press_->dragging) {
        if (auto owner = press_->dragOwner.lock()) {
            auto move = owner->dragHandler().move;
            if (move) move(x, y);
        }
    }
    hover(x, y);
}

void Engine::pointerUp(double x, double y) {
    if (!press_) return;
    Press p = *press_;
    // Cleared before any handler runs, so a handler that breaks off the pointer does not find this
    // press and cancel a drag already being dropped.
    press_.reset();
    if (p.dragging) {
        if (auto owner = p.dragOwner.lock()) {
            auto drop = owner->dragHandler().drop;
            if (drop) drop(x, y);
        }
        hover(x, y);
        return;
    }
    // Just the distance at release counts. A pointer that strayed and came back still taps, as
    // long as no drag began.
    if (std::hypot(x - p.x, y - p.y) > kTapSlop || scenes_->changing()) return;
    View* owner = nullptr;
    View* hit = hitTest(*stage_, p.x, p.y, &owner);
    if (!hit || !owner) {
        lastTap_.reset();
        return;
    }
    // The second click must fall on the same handler's owner, close in game time and in place. If
    // the first click removed that view, the weak pointer gives null and the click counts as a
    // first one.
    const bool second = lastTap_ && lastTap_->owner.lock().get() == owner &&
                        now_ - lastTap_->atMs <= kDoubleTapMs &&
                        std::hypot(p.x - lastTap_->x, p.y - lastTap_->y) <= kTapSlop;
    if (second) {
        // Forgetting the pair makes a third quick click start a new one. The first click has
        // already run its ordinary tap by now, so a double-tap handler acts in addition to it.
        lastTap_.reset();
        if (View* d = upTo(hit, [](View& v) { return static_cast<bool>(v.doubleTapHandler()); })) {
            auto keep = d->shared_from_this();
            auto handler = d->doubleTapHandler();
            handler(*d);
            return;
        }
        tap(p.x, p.y);
        return;
    }
    lastTap_ = LastTap{now_, p.x, p.y, owner->weak_from_this()};
    tap(p.x, p.y);
}

void Engine::pointerLeft() {
    setHovered(nullptr);
}

// Breaks off whatever the pointer was doing: a running drag hears `cancel` instead of `drop`, a
// later release finds no press, and the hovered view is told the pointer has left.
void Engine::cancelPointer() {
    if (press_ && press_->dragging) {
        if (auto owner = press_->dragOwner.lock()) {
            auto cancel = owner->dragHandler().cancel;
            if (cancel) cancel();
        }
    }
    press_.reset();
    lastTap_.reset();
    setHovered(nullptr);
}

void Engine::hover(double x, double y) {
    View* owner = nullptr;
    View* hit = hitTest(*stage_, x, y, &owner);
    setHovered(hit ? upTo(hit, [](View& v) { return static_cast<bool>(v.hoverHandler()); })
                   : nullptr);
}

// The old view hears that the pointer left before the new one hears that it came. A view that
// stays hovered gets no repeated calls.
void Engine::setHovered(View* view) {
    auto old = hovered_.lock();
    if (old.get() == view) return;
    // Cleared before the leave handler runs, so a nested call from it does not send the same view
    // a second leave.
    hovered_.reset();
    if (old && old->hoverHandler()) {
        auto handler = old->hoverHandler();
        handler(*old, false);
    }
    if (view) {
        hovered_ = view->weak_from_this();
        auto keep = view->shared_from_this();
        auto handler = view->hoverHandler();
        handler(*view, true);
    }
}

// Quitting and the fullscreen switch come first, so they work even during a scene change. After
// that the scene has first claim on a key, and Escape acts as the way back when the scene did not
// take it.
bool Engine::key(const KeyPress& press) {
    if (press.ctrl && press.key == "q") {
        quit();
        return true;
    }
    if (press.key == "f11" || (press.alt && press.key == "return")) {
        setFullscreen(!fullscreen());
        return true;
    }
    if (scenes_->changing()) return false;
    if (scenes_->key(press)) return true;
    if (press.key != "escape" || config_.backViewId.empty()) return false;
    // The way back as its own tap would take it: only while it is shown and takes taps.
    View* back = stage_->find(config_.backViewId);
    if (!back || back->effectiveAlpha() <= 0 || !back->hasTapHandler()) return false;
    auto keep = back->shared_from_this();
    auto handler = back->tapHandler();
    handler(*back);
    return true;
}

bool Engine::text(const std::string& typed) {
    if (typed.empty() || scenes_->changing()) return false;
    return scenes_->text(typed);
}

void Engine::setFullscreen(bool on) {
    if (video_ && !config_.headless) video_->setFullscreen(on);
}

bool Engine::fullscreen() const {
    // The headless check matters because screenshot() and render() can put an off-screen renderer
    // into video_, which is no window.
    return video_ && !config_.headless && video_->fullscreen();
}

// Taps the middle of the view's bounds as a pointer would, so whatever lies on top there gets the
// tap. For a group of two 40-wide buttons centred at x 100 and 300, the box runs from 80 to 320
// and the tap lands at 200, between them.
bool Engine::tapView(const std::string& viewId) {
    View* v = stage_->find(viewId);
    if (!v) return false;
    Box box;
    const Group* p = v->parent();
    double ox = p ? p->stageX() : 0;
    double oy = p ? p->stageY() : 0;
    bounds(*v, ox, oy, box);
    if (box.empty) return false;
    return tap((box.left + box.right) / 2, (box.top + box.bottom) / 2);
}

std::uint64_t Engine::subscribeSystemEvents(std::function<void(SystemEvent)> listener) {
    std::uint64_t id = nextSystemListener_++;
    systemListeners_.emplace(id, std::move(listener));
    return id;
}

void Engine::unsubscribeSystemEvents(std::uint64_t id) {
    systemListeners_.erase(id);
}

void Engine::emitSystemEvent(SystemEvent event) {
    // A listener may unsubscribe itself or another one while the event is delivered.
    auto listeners = systemListeners_;
    for (auto& [id, l] : listeners)
        if (systemListeners_.count(id)) l(event);
}

bool Engine::screenshot(const std::string& pngPath) {
    // The off-screen renderer is made at the first need and kept in video_ for later pictures; an
    // open window is used as it is.
    if (!video_) video_ = makeOffscreenVideo(config_, log_);
    if (!video_) {
        log_.info("screenshot: no renderer available");
        return false;
    }
    return video_->screenshot(*stage_, pngPath);
}

void Engine::render() {
    if (!video_ && config_.headless) video_ = makeOffscreenVideo(config_, log_);
    if (video_) video_->present(*stage_);
}

}  // namespace vesk::engine
