#pragma once
// The waiting room ("waitingRoom"): pairs this device with another one for a live game of one
// game type, through the store alone. A device that finds another player's request claims it (the
// claimant: it creates the game document and posts the stakes); one that finds none posts its own
// request and waits for a game document addressed to it (the poster). Both then open the table.
#include <cstdint>
#include <memory>
#include <string>

#include "account/GameMoney.h"
#include "app/App.h"
#include "engine/Button.h"
#include "engine/Lifetime.h"
#include "engine/Scenes.h"
#include "live/LiveGame.h"

namespace vesk::live {

enum class WaitingRoomState {
    searching,
    claiming,
    creating,
    restoring,
    settling,
    awaitingAcceptance,
    declining,
    declined,
    posting,
    awaitingGame,
    accepting,
    idle,
};

const char* stateName(WaitingRoomState state);

// The beat of the room.
inline constexpr int kSearches = 5;                // back-to-back searches before posting
inline constexpr double kPollMs = 5000;            // both polls
inline constexpr int kReadyPolls = 30;             // the claimant declines on the tick after these
inline constexpr double kRequestRelistMs = 30000;  // a waiting poster looks for an older request
inline constexpr const char* kDeclineMessage = "Opponent Declined, you Win, CONGRATULATIONS!!!";

// "gameRequest-" followed by the game type.
std::string requestCollection(const std::string& gameType);

class WaitingRoom final : public engine::Scene {
  public:
    explicit WaitingRoom(app::App& app);
    ~WaitingRoom() override;

    void enter(engine::SceneContext& ctx, const engine::SceneParams& params) override;
    void exit(engine::SceneContext& ctx) override;

    // What the room stands at (for the log and for tests).
    WaitingRoomState state() const { return state_; }
    const std::string& gameType() const { return gameType_; }
    int searchAttempts() const { return searchAttempts_; }
    bool ownRequestPosted() const { return ownRequestPosted_; }
    const std::string& requestId() const { return requestId_; }
    const std::string& opponentName() const { return opponentName_; }
    const std::string& gameID() const { return gameID_; }
    bool gameFound() const { return gameFound_; }
    int readyPolls() const { return readyPolls_; }

  private:
    // A store answer runs only while the visit it was asked in is still on and not leaving.
    bool active(const engine::LifetimeWatch& visit) const;
    engine::LifetimeWatch visit() const { return visit_.watch(); }
    void setState(WaitingRoomState s);

    void showEntering();
    void showWaiting();
    void onHome();
    void onSystemEvent();
    void leave(const std::string& scene, nlohmann::json params = nlohmann::json::object());
    void go(const std::string& scene, nlohmann::json params);

    void search();
    void claim(const std::string& id, const std::string& code);
    void createGame();
    void restore();
    void startPostings();
    void startReadyPoll();
    void readyTick(int firing);
    void finalCheck();
    void decline();
    void postOwnRequest();
    void startGamePoll();
    void pollGames();
    void accept();
    void relistRequests();
    void stopTimer(engine::TimerId& id);
    void enterGame(bool dealer);

    account::LedgerAccess ledger() const;
    const std::string& ownCode() const;

    app::App& app_;
    engine::Buttons buttons_{app_.engine().transitions()};
    engine::SceneContext* ctx_ = nullptr;
    engine::Lifetime visit_;
    std::uint64_t systemListener_ = 0;
    engine::View* home_ = nullptr;
    engine::View* waitingImage_ = nullptr;
    engine::View* enteringImage_ = nullptr;

    WaitingRoomState state_ = WaitingRoomState::searching;
    std::string gameType_;
    int stake_ = 0;
    int searchAttempts_ = 0;
    bool ownRequestPosted_ = false;
    bool ownRequestSeen_ = false;
    std::string requestId_;
    std::string opponentName_;
    std::string gameID_;
    bool gameFound_ = false;
    int readyPolls_ = 0;
    engine::TimerId gamePollTimer_ = 0;
    engine::TimerId readyPollTimer_ = 0;
    engine::TimerId relistTimer_ = 0;
    bool homeBusy_ = false;
    bool relistBusy_ = false;
    bool declineSent_ = false;
    bool leaving_ = false;
};

std::unique_ptr<engine::Scene> makeWaitingRoom(app::App& app);

}  // namespace vesk::live
