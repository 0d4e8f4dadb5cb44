/*
 * Collects the scene factories in a map by name, lets the caller's options alter it, and only then
 * registers the result with the scene director. The factories hold the app by reference, so it has
 * to outlive them.
 */
#include "program/Assembly.h"

#include <utility>

#include "live/LiveGame.h"
#include "live/WaitingRoom.h"
#include "screens/GameMenu.h"
#include "screens/Help.h"
#include "screens/Leaderboards.h"
#include "screens/MainMenu.h"
#include "screens/SettingsMoney.h"
#include "screens/Statistics.h"

namespace vesk::program {

table::GameSceneOptions gameSceneOptions() {
    table::GameSceneOptions options;
    options.reportWin = screens::reportWin;
    options.liveLink = live::liveLinkFactory();
    return options;
}

void registerScenes(app::App& app, AssemblyOptions options) {
    // The account flows outlive every visit of the settings screen.
    std::shared_ptr<screens::SettingsAccountFlows> flows = options.accountFlows;
    // Flows supplied by the caller are used as they are, and options.paymentSheet is then never
    // called.
    if (!flows) {
        flows = screens::makeMoneyFlows(app, options.paymentSheet
                                                 ? options.paymentSheet(app)
                                                 : screens::makePlatformPaymentSheet(app));
    }
    table::GameSceneOptions table = gameSceneOptions();
    // Runs after the defaults are filled in, so the caller can override reportWin and liveLink as
    // well.
    if (options.table) options.table(table);

    std::map<std::string, engine::SceneDirector::Factory> scenes{
        {"menu", [&app] { return screens::makeMainMenu(app); }},
        {"gameMenu", [&app] { return screens::makeGameMenu(app); }},
        {"settings", [&app, flows] { return screens::makeSettings(app, flows); }},
        {"statistics", [&app] { return screens::makeStatistics(app); }},
        {"info", [&app] { return screens::makeHelp(app); }},
        {"waitingRoom", [&app] { return live::makeWaitingRoom(app); }},
        {"game", table::gameSceneFactory(app, std::move(table))},
    };
    // Assigning by name replaces the game's own factory before anything is registered; a name not
    // in the map is added as a further scene.
    for (auto& [name, standIn] : options.standIns)
        scenes[name] = std::move(standIn);
    for (auto& [name, factory] : scenes)
        app.engine().scenes().registerScene(name, std::move(factory));
}

}  // namespace vesk::program
