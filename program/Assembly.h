#pragma once
// The game put together: every scene it knows, under the names the screens go to, and what they
// are built with (the settings screen's money flows, the table's live link, the wins sent to the
// game network). The game's program, the test devices and the benchmarks all assemble the game
// here, so each scene is registered in this one place.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "account/PaymentSheet.h"
#include "app/App.h"
#include "engine/Scenes.h"
#include "screens/Settings.h"
#include "table/GameScene.h"

namespace vesk::program {

// What a program changes in the game it assembles. Left empty, it is the game as it ships.
struct AssemblyOptions {
    // Last changes to the table's options (its deals, autoplay, ads, where its wins go).
    std::function<void(table::GameSceneOptions&)> table;
    // The payment sheet of the settings screen's money flows; the platform's when empty.
    std::function<std::shared_ptr<account::PaymentSheet>(app::App&)> paymentSheet;
    // The settings screen's account flows in place of the money flows.
    std::shared_ptr<screens::SettingsAccountFlows> accountFlows;
    // Scenes in place of the game's own under the same names, for a story that looks only at how
    // a screen hands over to them.
    std::map<std::string, engine::SceneDirector::Factory> standIns;
};

// The table's options as the game ships: wins go to the game network, live games are carried by
// the live link.
table::GameSceneOptions gameSceneOptions();

// Makes every scene of the game known to the app's scene director: "menu", "gameMenu",
// "settings", "statistics", "info", "waitingRoom" and "game".
void registerScenes(app::App& app, AssemblyOptions options = {});

}  // namespace vesk::program
