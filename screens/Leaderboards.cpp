#include "screens/Leaderboards.h"

#include <array>

namespace vesk::screens {

namespace {

struct Board {
    const char* gameType;
    const char* tag;
    int app::Globals::*won;
};

constexpr std::array<Board, 6> kBoards{{
    {"cpu", "CPU", &app::Globals::cpuGamesWonCount},
    {"0", "0", &app::Globals::freeGamesWonCount},
    {"5", "5", &app::Globals::level1GamesWonCount},
    {"15", "15", &app::Globals::level2GamesWonCount},
    {"45", "45", &app::Globals::level3GamesWonCount},
    {"100", "100", &app::Globals::level4GamesWonCount},
}};

void submit(app::App& app, const std::string& gameType) {
    for (std::size_t i = 0; i < kBoards.size(); ++i) {
        if (gameType != kBoards[i].gameType) continue;
        int score = app.globals().*(kBoards[i].won);
        const auto& s = app.settings();
        std::string leaderboard, achievement;
        if (app.globals().ios) {
            leaderboard = s.gameCenterIdPrefix + kBoards[i].tag + "Leaderboard";
            achievement = s.gameCenterIdPrefix + kBoards[i].tag + "Achievement";
        } else {
            leaderboard = s.playGamesLeaderboardIds[i];
            achievement = s.playGamesAchievementIds[i];
        }
        app.gameNetwork().submitScore(leaderboard, score);
        app.gameNetwork().unlockAchievement(achievement);
        return;
    }
}

}  // namespace

void showLeaderboards(app::App& app) {
    if (!app.globals().gameNetworkIsOK) return;
    app::GameNetwork& net = app.gameNetwork();
    if (!app.globals().ios && !net.isSignedIn()) {
        net.requestSignIn([&net](const app::GameNetworkAnswer& answer) {
            if (answer.isError) return;
            net.showAchievements();
            net.showLeaderboards();
        });
        return;
    }
    net.showAchievements();
    net.showLeaderboards();
}

void reportWin(app::App& app, const std::string& gameType) {
    if (!app.globals().gameNetworkIsOK) return;
    if (!app.globals().ios && !app.gameNetwork().isSignedIn()) {
        // The type of the game that was won is kept for the answer, whatever is played meanwhile.
        app.gameNetwork().requestSignIn([&app, gameType](const app::GameNetworkAnswer& answer) {
            if (!answer.isError) submit(app, gameType);
        });
        return;
    }
    submit(app, gameType);
}

}  // namespace vesk::screens
