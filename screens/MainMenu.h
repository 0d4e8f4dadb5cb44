#pragma once
#include <memory>

#include "app/App.h"
#include "engine/Scenes.h"

namespace vesk::screens {

// The main menu: the title between two card backs, four fans of cards fading in and out one after
// another, and six round buttons.
std::unique_ptr<engine::Scene> makeMainMenu(app::App& app);

}  // namespace vesk::screens
