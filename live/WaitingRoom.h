#pragma once
// The waiting room ("waitingRoom"): the scene around the matchmaking (live/Matchmaking.h). It
// shows the waiting message, the entering image or the decline, offers the way home, passes on
// the system's interruptions and opens the table on the game the matchmaking agreed on.
#include <cstdint>
#include <memory>

#include "app/App.h"
#include "engine/Button.h"
#include "engine/Lifetime.h"
#include "engine/Scenes.h"
#include "live/Matchmaking.h"

namespace vesk::live {

class WaitingRoom final : public engine::Scene, private MatchmakingView {
  public:
    explicit WaitingRoom(app::App& app);
    ~WaitingRoom() override;

    void enter(engine::SceneContext& ctx, const engine::SceneParams& params) override;
    void exit(engine::SceneContext& ctx) override;

    // The visit's matchmaking: its state, its request and its game (for the log and for tests).
    const Matchmaking& matchmaking() const { return *matchmaking_; }

  private:
    void showWaiting() override;
    void showEntering() override;
    void showDeclined() override;
    void openTable(const Match& match) override;
    void goHome() override;
    void showTableCode(const std::string& code) override;
    void showNoTable(const std::string& why) override;

    void onHome();
    // Where the room looks for an opponent and how long it has waited, under the message.
    void showWaitedFor();
    void go(const std::string& scene, const nlohmann::json& params);

    app::App& app_;
    engine::Buttons buttons_{app_.engine().transitions()};
    engine::SceneContext* ctx_ = nullptr;
    std::unique_ptr<Matchmaking> matchmaking_;
    std::uint64_t systemListener_ = 0;
    // The system listener's calls end with the scene, even one never left.
    engine::Lifetime lifetime_;
    engine::View* home_ = nullptr;
    engine::View* waitingImage_ = nullptr;
    engine::View* enteringImage_ = nullptr;
    std::string where_;
    int waitedSeconds_ = 0;
    engine::TimerId waitTimer_ = 0;
};

std::unique_ptr<engine::Scene> makeWaitingRoom(app::App& app);

}  // namespace vesk::live
