#pragma once
#include <string>

#include "app/App.h"

namespace vesk::screens {

// The main menu's leaderboard button: the game network's achievements and then its leaderboards,
// after a sign-in on Android when the player is signed out. Nothing when the network never started.
void showLeaderboards(app::App& app);

// Sends the won counter of the game type as the player's score on its leaderboard and unlocks its
// achievement. Called right after the win was counted.
void reportWin(app::App& app, const std::string& gameType);

}  // namespace vesk::screens
