#include "screens/Screens.h"

#include "screens/MainMenu.h"

namespace vesk::screens {

void registerScreens(app::App& app) {
    app.engine().scenes().registerScene("menu", [&app] { return makeMainMenu(app); });
}

}  // namespace vesk::screens
