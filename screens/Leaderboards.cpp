/*
 * Passes wins to the game network and opens its achievement and leaderboard displays. Both entry
 * points do nothing while the network is not up, and off iOS they ask for a sign-in first when the
 * player is signed out, finishing the work in the answer. A sign-in that ends in an error drops
 * the request.
 */
#include "screens/Leaderboards.h"

#include "game/GameTypes.h"

namespace vesk::screens {

namespace {

void submit(app::App& app, const std::string& gameType) {
    const game::GameType* type = game::findGameType(gameType);
    if (!type) return;
    // `countersOf(...).won` is a pointer to a member of the globals, applied here by `.*`. The
    // counter is read at this moment, so after a sign-in the score includes wins counted while
    // waiting.
    int score = app.globals().*app::countersOf(type->slot).won;
    const auto& s = app.settings();
    std::string leaderboard, achievement;
    if (app.globals().ios) {
        // On iOS the ids are composed from the type's tag; elsewhere they are looked up by its
        // slot.
        leaderboard = s.gameCenterIdPrefix + type->networkTag + "Leaderboard";
        achievement = s.gameCenterIdPrefix + type->networkTag + "Achievement";
    } else {
        leaderboard = s.playGamesLeaderboardIds[type->slot];
        achievement = s.playGamesAchievementIds[type->slot];
    }
    app.gameNetwork().submitScore(leaderboard, score);
    app.gameNetwork().unlockAchievement(achievement);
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
