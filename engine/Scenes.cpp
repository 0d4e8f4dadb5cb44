/*
 * Runs one scene at a time and clears away what it leaves behind. gotoScene fades the current root
 * group out, switchNow tears the old scene down and builds the new one under a fresh root, and a
 * second fade brings it in. The flag changing_ is set for that whole stretch, so further changes
 * are refused and keys and text are dropped. SceneContext remembers the timers a scene starts, so
 * they end with it.
 */
#include "engine/Scenes.h"

#include "engine/Engine.h"

namespace vesk::engine {

SceneContext::SceneContext(Engine& engine, Group& root, std::string name)
    : engine_(engine), root_(root), name_(std::move(name)) {}

SceneContext::~SceneContext() {
    cancelAllTimers();
}

TimerId SceneContext::startTimer(double periodMs, int count, std::function<void(int)> callback) {
    TimerId id = 0;
    // The id is known only after start(); the wrapper forgets a finished timer.
    auto shared = std::make_shared<TimerId>(0);
    id = engine_.timers().start(periodMs, count,
                                [this, shared, count, cb = std::move(callback)](int firing) {
                                    // Forgotten before the callback runs, so the callback finds
                                    // its last firing already off the books. With a count of 0 the
                                    // timer stays listed until it is cancelled.
                                    if (count != 0 && firing >= count) timers_.erase(*shared);
                                    cb(firing);
                                });
    *shared = id;
    timers_.insert(id);
    return id;
}

TimerId SceneContext::after(double delayMs, std::function<void()> callback) {
    return startTimer(delayMs, 1, [cb = std::move(callback)](int) { cb(); });
}

void SceneContext::cancelTimer(TimerId id) {
    engine_.timers().cancel(id);
    timers_.erase(id);
}

void SceneContext::cancelAllTimers() {
    for (TimerId id : timers_)
        engine_.timers().cancel(id);
    timers_.clear();
}

SceneDirector::SceneDirector(Engine& engine) : engine_(engine) {}

SceneDirector::~SceneDirector() = default;

void SceneDirector::registerScene(const std::string& name, Factory factory) {
    factories_[name] = std::move(factory);
}

bool SceneDirector::key(const KeyPress& press) {
    if (!current_ || changing_) return false;
    return current_->key(*context_, press);
}

bool SceneDirector::text(const std::string& typed) {
    if (!current_ || changing_) return false;
    return current_->text(*context_, typed);
}

void SceneDirector::leaveCurrent() {
    if (!current_) return;
    // A drag or a hover of the scene's views ends before the scene does.
    engine_.cancelPointer();
    // The scene exits while its views and timers still exist. Timers are cancelled afterwards,
    // which also catches those started during exit, and the context goes only after destroy has
    // used it.
    current_->exit(*context_);
    context_->cancelAllTimers();
    engine_.transitions().cancelFor(*root_);
    root_->removeAll();
    root_->removeSelf();
    current_->destroy(*context_);
    current_.reset();
    context_.reset();
    root_.reset();
    currentName_.clear();
}

void SceneDirector::switchNow(const std::string& name, const SceneParams& params, double fadeInMs) {
    leaveCurrent();
    root_ = std::make_shared<Group>();
    root_->id = "scene:" + name;
    root_->alpha = fadeInMs > 0 ? 0 : 1;
    engine_.stage().append(root_);
    context_ = std::make_unique<SceneContext>(engine_, *root_, name);
    current_ = factories_.at(name)();
    currentName_ = name;
    // With changing_ still set, a gotoScene call from create or enter is refused.
    current_->create(*context_, params);
    current_->enter(*context_, params);
    if (fadeInMs > 0) {
        engine_.transitions().to(
            *root_,
            Tween{.alpha = 1.0, .timeMs = fadeInMs, .onComplete = [this] { changing_ = false; }});
    } else {
        changing_ = false;
    }
}

bool SceneDirector::gotoScene(const std::string& name, SceneParams params, double fadeMs) {
    if (!has(name)) {
        engine_.log().info("no scene named \"" + name + "\" yet: staying where we are");
        return false;
    }
    if (changing_) {
        engine_.log().info("scene change to \"" + name + "\" ignored: another change is under way");
        return false;
    }
    changing_ = true;
    // With no scene on show there is nothing to fade out, so the first one appears at once
    // whatever fadeMs says.
    if (!current_ || fadeMs <= 0) {
        switchNow(name, params, 0);
        return true;
    }
    // A fade of 400 ms spends 200 going out and 200 coming in.
    double half = fadeMs / 2;
    // Name and parameters are captured by value because the switch happens after this call has
    // returned. True therefore means the change has begun, not that the new scene is up.
    engine_.transitions().to(
        *root_, Tween{.alpha = 0.0, .timeMs = half, .onComplete = [this, name, params, half] {
                          switchNow(name, params, half);
                      }});
    return true;
}

}  // namespace vesk::engine
