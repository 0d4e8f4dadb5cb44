#pragma once
#include <memory>

#include "app/App.h"
#include "engine/Scenes.h"

namespace vesk::screens {

// How long the game-type menu says that a stake is not covered before the settings open.
inline constexpr double kShortStakeMs = 2500;

// The game-type menu ("gameMenu"): a button for each game type (game/GameTypes.h). A game for a
// stake opens only when the balance in the ledger, read afresh, covers the stake.
std::unique_ptr<engine::Scene> makeGameMenu(app::App& app);

}  // namespace vesk::screens
