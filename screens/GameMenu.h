#pragma once
#include <memory>

#include "app/App.h"
#include "engine/Scenes.h"

namespace vesk::screens {

// The game-type menu ("gameMenu"): a button for each game type (game/GameTypes.h). A game for a
// stake opens only when the balance in the ledger, read afresh, covers the stake.
std::unique_ptr<engine::Scene> makeGameMenu(app::App& app);

}  // namespace vesk::screens
