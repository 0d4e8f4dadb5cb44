#pragma once
// Taps given on the command line, so a whole flow can be checked from a shell.
#include <vector>

#include "app/Options.h"
#include "engine/Engine.h"

namespace vesk::app {

// Each tap lands on the centre of the first view with its id when the game clock reaches its
// moment (at once when that has passed); whether a handler took it goes to the log.
void scheduleTaps(engine::Engine& engine, const std::vector<ScriptedTap>& taps);

}  // namespace vesk::app
