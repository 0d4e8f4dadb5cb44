/*
 * Gives the desktop a GameNetwork that does nothing: start logs one line, isSignedIn is always
 * false and the other requests are ignored.
 */
#include "app/GameNetwork.h"

namespace vesk::app {

namespace {

class DesktopGameNetwork final : public GameNetwork {
  public:
    explicit DesktopGameNetwork(engine::Log& log) : log_(log) {}
    void start(std::function<void(const GameNetworkAnswer&)>) override {
        log_.info("no game network on this platform");
    }
    bool isSignedIn() override { return false; }
    // The listener is dropped without being called, so no answer ever arrives.
    void requestSignIn(std::function<void(const GameNetworkAnswer&)>) override {}
    void submitScore(const std::string&, int) override {}
    void unlockAchievement(const std::string&) override {}
    void showAchievements() override {}
    void showLeaderboards() override {}

  private:
    // Held by reference, so the log must outlive this object.
    engine::Log& log_;
};

}  // namespace

std::unique_ptr<GameNetwork> makeDesktopGameNetwork(engine::Log& log) {
    return std::make_unique<DesktopGameNetwork>(log);
}

}  // namespace vesk::app
