#pragma once
#include "app/App.h"

namespace vesk::screens {

// Makes every screen of the game known to the app's scene director.
void registerScreens(app::App& app);

}  // namespace vesk::screens
