#pragma once
#include <memory>

#include "app/App.h"
#include "engine/Scenes.h"

namespace vesk::screens {

// The statistics screen: for each game type the games started, the games won and the share won,
// drawn as glyph rows from the counters in `globals`.
std::unique_ptr<engine::Scene> makeStatistics(app::App& app);

// 100 x won / started; 0 when no game of the type was started.
double shareWon(int won, int started);
// One line of the player's records under the statistics table.
std::string recordLine(const std::string& name, const app::PlayerRecord& r);

}  // namespace vesk::screens
