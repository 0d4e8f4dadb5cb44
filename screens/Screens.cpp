/*
 * Ties each scene name to a factory that builds the screen. These names are the strings the
 * screens pass to gotoScene, so a name changed here must change there too.
 */
#include "screens/Screens.h"

#include "screens/GameMenu.h"
#include "screens/Help.h"
#include "screens/Leaderboards.h"
#include "screens/MainMenu.h"
#include "screens/Settings.h"
#include "screens/SettingsMoney.h"
#include "screens/Statistics.h"
#include "table/GameScene.h"

namespace vesk::screens {

// The factories hold `app` by reference, so it must outlive them.
void registerScreens(app::App& app) {
    auto& scenes = app.engine().scenes();
    scenes.registerScene("menu", [&app] { return makeMainMenu(app); });
    scenes.registerScene("gameMenu", [&app] { return makeGameMenu(app); });
    // The account flows outlive every visit of the settings screen.
    auto accountFlows = makeMoneyFlows(app, makePlatformPaymentSheet(app));
    // The factory holds its own share of the flows and hands the same object to each settings
    // screen it makes.
    scenes.registerScene("settings",
                         [&app, accountFlows] { return makeSettings(app, accountFlows); });
    scenes.registerScene("statistics", [&app] { return makeStatistics(app); });
    scenes.registerScene("info", [&app] { return makeHelp(app); });
    scenes.registerScene("game", table::gameSceneFactory(app, {.reportWin = reportWin}));
}

}  // namespace vesk::screens
