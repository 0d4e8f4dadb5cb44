#pragma once
#include <memory>

#include "app/App.h"
#include "engine/Scenes.h"

namespace vesk::screens {

inline constexpr int kHelpPages = 17;

// The help pages ("info"): seventeen prepared pages, one at a time, turned with two arrows that
// cross-fade from one page to the next and do not wrap around. Page 1 on every entry.
std::unique_ptr<engine::Scene> makeHelp(app::App& app);

}  // namespace vesk::screens
