#pragma once
// What the scene "game" is opened with, written and read only here, so every screen that opens
// the table and the table itself agree on the keys.
#include <string>

#include "engine/Log.h"
#include "engine/Scenes.h"
#include "game/GameTypes.h"

namespace vesk::table {

struct GameParams {
    bool newGame = true;                       // false: resume the saved CPU game, if there is one
    std::string gameType = game::kCpuGame.id;  // an id of game/GameTypes.h
    std::string gameID;                        // the live game's document; empty for a CPU game
    bool dealer = false;  // whether this device deals the live game's first hand
    std::string opponentName = "CPU";

    engine::SceneParams toJson() const;

    // A missing key, or one of the wrong type, keeps its default and is logged: the parameters
    // come from the app's own screens, so an odd one is a fault to see, not a reason to stop
    // the table.
    static GameParams fromJson(const engine::SceneParams& params, engine::Log& log);
};

}  // namespace vesk::table
