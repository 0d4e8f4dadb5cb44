#pragma once
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/Display.h"
#include "engine/Input.h"
#include "engine/Timers.h"

namespace vesk::engine {

class Engine;
class SceneContext;

using SceneParams = nlohmann::json;

// A screen. Only enter and exit do work; create and destroy are there for the few that need them.
class Scene {
  public:
    virtual ~Scene() = default;
    virtual void create(SceneContext&, const SceneParams&) {}
    virtual void enter(SceneContext& context, const SceneParams& params) = 0;
    virtual void exit(SceneContext& context) = 0;
    virtual void destroy(SceneContext&) {}
    // A key while the scene is shown (not during a scene change); true when the scene took it.
    virtual bool key(SceneContext&, const KeyPress&) { return false; }
    // Text the player typed (UTF-8, as the keyboard's layout and input method made it), after
    // the keys that made it; true when the scene took it.
    virtual bool text(SceneContext&, const std::string&) { return false; }
};

// What a scene gets to work with. Timers started here end when the scene is left, and every view
// under `view()` is removed then, whatever the scene's own exit forgot.
class SceneContext {
  public:
    SceneContext(Engine& engine, Group& root, std::string name);
    ~SceneContext();
    SceneContext(const SceneContext&) = delete;
    SceneContext& operator=(const SceneContext&) = delete;

    Engine& engine() { return engine_; }
    Group& view() { return root_; }
    const std::string& name() const { return name_; }

    TimerId startTimer(double periodMs, int count, std::function<void(int)> callback);
    TimerId after(double delayMs, std::function<void()> callback);
    void cancelTimer(TimerId id);
    void cancelAllTimers();

  private:
    Engine& engine_;
    Group& root_;
    std::string name_;
    std::set<TimerId> timers_;
};

class SceneDirector {
  public:
    using Factory = std::function<std::unique_ptr<Scene>()>;
    explicit SceneDirector(Engine& engine);
    ~SceneDirector();

    void registerScene(const std::string& name, Factory factory);
    bool has(const std::string& name) const { return factories_.count(name) > 0; }

    // Leaves the current scene and enters `name`. With a fade the old scene fades out over the
    // first half and the new one in over the second; taps are ignored meanwhile. False (and a log
    // line) when no scene has that name: nothing changes then.
    bool gotoScene(const std::string& name, SceneParams params = nlohmann::json::object(),
                   double fadeMs = 500);

    const std::string& current() const { return currentName_; }
    Scene* currentScene() { return current_.get(); }
    // Hands a key to the current scene; false when there is none, a change fades, or the scene
    // did not take it.
    bool key(const KeyPress& press);
    // Hands typed text to the current scene, as `key` hands a key.
    bool text(const std::string& typed);
    bool changing() const { return changing_; }
    // Leaves the current scene without entering another (the app is closing).
    void leaveCurrent();

  private:
    void switchNow(const std::string& name, const SceneParams& params, double fadeInMs);
    Engine& engine_;
    std::map<std::string, Factory> factories_;
    std::unique_ptr<Scene> current_;
    std::unique_ptr<SceneContext> context_;
    std::shared_ptr<Group> root_;
    std::string currentName_;
    bool changing_ = false;
};

}  // namespace vesk::engine
