/*
 * Turns each tap from the command line into a one-shot timer on the engine's clock, which taps the
 * view and logs the outcome.
 */
#include "app/ScriptedTaps.h"

#include <algorithm>
#include <string>

namespace vesk::app {

void scheduleTaps(engine::Engine& engine, const std::vector<ScriptedTap>& taps) {
    for (const ScriptedTap& tap : taps) {
        engine::Engine* e = &engine;
        std::string id = tap.viewId;
        // The id is captured by value, because the timer can fire after `taps` is gone.
        engine.timers().once(std::max(0.0, tap.atMs - engine.now()), [e, id] {
            bool taken = e->tapView(id);
            e->log().info("scripted tap on '" + id + "' at " +
                          std::to_string(static_cast<long long>(e->now())) +
                          " ms: " + (taken ? "taken" : "not taken"));
        });
    }
}

}  // namespace vesk::app
