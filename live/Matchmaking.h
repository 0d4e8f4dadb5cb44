#pragma once
// The waiting room's protocol: pairs this device with another one for a live game of one game
// type, through the store alone. A device that finds another player's request claims it (the
// claimant: it creates the game document and posts the stakes); one that finds none posts its own
// request and waits for a game document addressed to it (the poster). Both then open the table.
// The protocol decides and keeps the states; what it shows and where it goes are asked of a
// small view, so it runs with or without the scene "waitingRoom" around it.
#include <string>

#include "account/GameMoney.h"
#include "engine/Lifetime.h"
#include "engine/Log.h"
#include "engine/Timers.h"
#include "store/DocumentStore.h"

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

// The game both devices have agreed on, as the table opens it.
struct Match {
    std::string gameType;
    std::string gameID;
    bool dealer = false;  // the poster deals
    std::string opponentName;
    // What the table shows for the opponent: the name the other player chose, when it passes the
    // check of a name (app/DisplayName.h), else their account code.
    std::string opponentLabel;
};

// What the protocol asks of the screen around it.
class MatchmakingView {
  public:
    virtual ~MatchmakingView() = default;
    // Searching, posting or waiting again: the waiting message and the way home.
    virtual void showWaiting() = 0;
    // A game is being made or has been found: the entering image, and no way home.
    virtual void showEntering() = 0;
    // The opponent did not accept in time and this device has won: the message and the way home.
    virtual void showDeclined() = 0;
    // Both sides are in: the table opens on the game.
    virtual void openTable(const Match& match) = 0;
    // Back to the main menu.
    virtual void goHome() = 0;
};

// What the protocol works with. The timers are the engine's: the protocol cancels its own.
struct MatchmakingContext {
    store::DocumentStore& store;
    account::LedgerAccess ledger;
    engine::Timers& timers;
    engine::Log& log;
    std::string ownCode;
    std::string gameType;
    // The player's display name, "" for none: it goes with the own request and the game made.
    std::string ownName;
};

// One visit of the room: made at entry, stopped on leaving.
class Matchmaking {
  public:
    Matchmaking(MatchmakingContext context, MatchmakingView& view);
    ~Matchmaking();
    Matchmaking(const Matchmaking&) = delete;
    Matchmaking& operator=(const Matchmaking&) = delete;

    // Begins with the first search; without a game type that carries a stake or an account of
    // its own the device cannot meet anyone, and the room stays idle.
    void start();
    // The player asks to go home: at once, or once the own request is withdrawn (when it cannot
    // be, it has been claimed, and the room waits for the game instead).
    void home();
    // The system interrupts the game (it goes to the background): the room is left for the
    // menu, unless a game is already under way.
    void systemEvent();
    // The room is left: the timers stop, answers that come later change nothing (what they took
    // from the store is put back), and an own request still standing is withdrawn.
    void stop();

    // What the room stands at (for the log and for tests).
    WaitingRoomState state() const { return state_; }
    const std::string& gameType() const { return context_.gameType; }
    int searchAttempts() const { return searchAttempts_; }
    bool ownRequestPosted() const { return ownRequestPosted_; }
    const std::string& requestId() const { return requestId_; }
    const std::string& opponentName() const { return opponentName_; }
    const std::string& gameID() const { return gameID_; }
    bool gameFound() const { return gameFound_; }
    int readyPolls() const { return readyPolls_; }

  private:
    // A store answer runs only while the visit is on and the room is not being left.
    bool active(const engine::LifetimeWatch& visit) const { return !visit.over(); }
    void setState(WaitingRoomState s) { state_ = s; }
    // Leaving: nothing of the protocol runs any more.
    void leave();
    void stopTimers();
    void stopTimer(engine::TimerId& id);
    engine::TimerId startTimer(double periodMs, void (Matchmaking::*step)());

    void search();
    void claim(const std::string& id, const std::string& code);
    void createGame();
    void restore();
    void startPostings();
    void startReadyPoll();
    void readyTick();
    void finalCheck();
    void decline();
    void postOwnRequest();
    void startGamePoll();
    void pollGames();
    void accept();
    void relistRequests();
    void enterGame(bool dealer);
    // A request of `code`, with the name that goes with it when there is one.
    nlohmann::json requestBody(const std::string& code, const std::string& name) const;

    MatchmakingContext context_;
    MatchmakingView& view_;
    // Ends when the room is left; every store answer and timer of the visit is guarded by it.
    engine::Lifetime visit_;

    WaitingRoomState state_ = WaitingRoomState::searching;
    int stake_ = -1;
    int searchAttempts_ = 0;
    bool ownRequestPosted_ = false;
    bool ownRequestSeen_ = false;
    std::string requestId_;
    std::string opponentName_;
    // The name the other player's request or game carries, as it came (checked only when shown).
    std::string opponentPeerName_;
    std::string gameID_;
    bool gameFound_ = false;
    int readyPolls_ = 0;
    engine::TimerId gamePollTimer_ = 0;
    engine::TimerId readyPollTimer_ = 0;
    engine::TimerId relistTimer_ = 0;
    bool homeBusy_ = false;
    bool relistBusy_ = false;
    bool declineSent_ = false;
    bool stopped_ = false;
};

}  // namespace vesk::live
