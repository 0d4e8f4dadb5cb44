#pragma once
// The platform's game network (Game Center on iOS, Google Play Games on Android): sign-in, scores,
// achievements and their screens.
#include <functional>
#include <memory>
#include <string>

#include "engine/Log.h"

namespace vesk::app {

struct GameNetworkAnswer {
    bool isError = false;
    bool hasData = false;  // iOS: the answer carries the signed-in player
};

class GameNetwork {
  public:
    virtual ~GameNetwork() = default;
    virtual void start(std::function<void(const GameNetworkAnswer&)> listener) = 0;
    virtual bool isSignedIn() = 0;
    virtual void requestSignIn(std::function<void(const GameNetworkAnswer&)> listener) = 0;
    virtual void submitScore(const std::string& leaderboardId, int score) = 0;
    virtual void unlockAchievement(const std::string& achievementId) = 0;
    virtual void showAchievements() = 0;
    virtual void showLeaderboards() = 0;
};

// The desktop has no game network: it never starts, so `gameNetworkIsOK` stays false and nothing
// is ever sent.
std::unique_ptr<GameNetwork> makeDesktopGameNetwork(engine::Log& log);

}  // namespace vesk::app
