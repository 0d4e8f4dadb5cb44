#pragma once
#include <memory>

#include "app/App.h"
#include "engine/Scenes.h"

namespace vesk::screens {

// The game-type menu ("gameMenu"): a game against the CPU, a free live game, or a live game with a
// stake of 5, 15, 45 or 100 dollars, the stake first checked against the balance in the ledger.
std::unique_ptr<engine::Scene> makeGameMenu(app::App& app);

}  // namespace vesk::screens
