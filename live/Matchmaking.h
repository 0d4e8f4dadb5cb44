#pragma once
// The waiting room's protocol: pairs this device with another one for a live game of one game
// type, through the store alone. A device that finds another player's request claims it (the
// claimant: it creates the game document and posts the stakes); one that finds none posts its own
// request and waits for a game document addressed to it (the poster). Both then open the table.
// The protocol decides and keeps the states; what it shows and where it goes are asked of a
// small view, so it runs with or without the scene "waitingRoom" around it.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "account/GameMoney.h"
#include "engine/Files.h"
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
inline constexpr int kSearches = 5;                 // back-to-back searches before posting
inline constexpr double kPollMs = 5000;             // both polls
inline constexpr int kReadyPolls = 30;              // the claimant declines on the tick after these
inline constexpr double kRequestRelistMs = 30000;   // a waiting poster looks for an older request
inline constexpr double kRequestRefreshMs = 20000;  // a waiting poster shows it is still there
inline constexpr std::int64_t kRequestStaleMs = 60000;  // a request not refreshed this long is
                                                        // passed over: its poster has gone
// A poster whose request has gone (claimed) waits this many game polls for the game, and for its
// stakes, then posts again: as long as a claimant waits for the acceptance.
inline constexpr int kGameWaitPolls = kReadyPolls + 1;
// A change told by the store's feed brings the game poll forward, but not closer than this to
// the poll before: games of the type are made and moved all the time.
inline constexpr double kFeedPollGapMs = 1000;
// How long one watch of the game collection waits before it is made again.
inline constexpr long kGameWatchMs = 60000;
inline constexpr const char* kDeclineMessage = "Opponent Declined, you Win, CONGRATULATIONS!!!";

// "gameRequest-" followed by the game type.
std::string requestCollection(const std::string& gameType);

// The keys beside the ones every device writes: the request's refresh time (milliseconds since
// 1970, from the poster's wall clock), and the request's id, made by its poster and written into
// the request and into the game document that answers it.
inline constexpr const char* kRefreshedTimeKey = "refreshedTime";
inline constexpr const char* kRequestIdKey = "requestId";

// Whether a request, as listed, may be claimed at `nowMs`: a player's other than `ownCode`, and
// refreshed within kRequestStaleMs. A request without a refresh time is one of a device that does
// not refresh; it counts as fresh.
bool claimableRequest(const nlohmann::json& body, const std::string& ownCode, std::int64_t nowMs);

// Removes every request of this player in the rooms of every game type; nothing is awaited. A
// request left from an earlier visit or run would have someone take a stake from an absent
// player.
void removeLeftoverRequests(store::DocumentStore& store, engine::Log& log,
                            const std::string& ownCode, const std::string& exceptType = "");
// A private table's request carries its code under this key, beside the keys of every request: a
// friend joins by the code, and a stranger's search passes over it.
inline constexpr const char* kTableCodeKey = "tableCode";
bool privateRequest(const nlohmann::json& body);
// How often a friend's join looks the code up in all the rooms before it says it cannot.
inline constexpr int kTableLookups = 5;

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
    // The private table this device opened stands under `code`: the player tells it to a friend.
    virtual void showTableCode(const std::string& /*code*/) {}
    // A friend's table cannot be joined, and why: the way home.
    virtual void showNoTable(const std::string& /*why*/) {}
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
    // Where the games this device has accepted are kept; none: nothing is kept (the protocol's
    // own tests).
    const engine::DocumentFiles* files = nullptr;
    // The wall clock the requests' refresh times come from; unset: the system's.
    std::function<std::int64_t()> wallMs;
    // A private table: with `openPrivate`, the code this device opens a table of `gameType`
    // under; without, the code of a friend's table to join, whatever its game type (found from
    // the code).
    std::string tableCode;
    bool openPrivate = false;
    // The house takes the stakes and pays the prizes (an operator's server): the room posts
    // nothing, and a claimed game is taken without its stakes in the own ledger.
    bool houseTakesStakes = false;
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
    const std::string& requestKey() const { return requestKey_; }
    const std::string& opponentName() const { return opponentName_; }
    const std::string& gameID() const { return gameID_; }
    bool gameFound() const { return gameFound_; }
    int readyPolls() const { return readyPolls_; }
    // The own request has gone without a game yet: polls counted towards posting again.
    bool requestGoneWaiting() const { return requestGone_; }
    int gameWaitPolls() const { return gameWaitPolls_; }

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
    void claim(const store::StoredDocument& request);
    void createGame();
    void restore();
    void startPostings();
    void startReadyPoll();
    void readyTick();
    void finalCheck();
    void decline();
    void postOwnRequest();
    void startGamePoll();
    void gamePollTick();
    void pollGames();
    // A game addressed to this device that answers its request: its id, its claimant and the
    // name the claimant gave.
    struct Answering {
        std::string id, claimant, name;
    };
    void considerGames(std::vector<Answering> games, std::size_t next);
    void takeGame(const Answering& game);
    void accept();
    void relistRequests();
    void refreshRequest();
    void requestGone();
    void postAgain();
    void watchGames();
    void watchLedger();
    // A change told by a feed: the next game poll is made now, or 1 s after the one before.
    void feedPoll();
    // The claimant waiting for the poster's acceptance: the game document watched, each change
    // looked at at once beside the timed polls. The first watch only fixes the feed's point; a
    // look follows it, so an acceptance stored before that point is seen too.
    void watchReady(bool first);
    void readyLook();
    void readyAnswer(const store::StoredDocument& game);
    void enterGame(bool dealer);
    std::int64_t wallNow() const;
    bool joining() const { return !context_.tableCode.empty() && !context_.openPrivate; }
    // Joining: the code looked up in every live room, from the room at `index` on.
    void findTable(std::size_t index);
    void joinFound(const store::StoredDocument& request);
    void noTable(const std::string& why);
    // Searching again after a claim that came to nothing: a join looks its code up again.
    void searchAgain();
    // A request of `code`, with the name that goes with it when there is one.
    nlohmann::json requestBody(const std::string& code, const std::string& name) const;
    // A claimed request goes back as it was listed, so its poster still finds it.
    void putBack(const nlohmann::json& body);

    MatchmakingContext context_;
    MatchmakingView& view_;
    // Ends when the room is left; every store answer and timer of the visit is guarded by it.
    engine::Lifetime visit_;

    WaitingRoomState state_ = WaitingRoomState::searching;
    int stake_ = -1;
    int searchAttempts_ = 0;
    bool ownRequestPosted_ = false;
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
    engine::TimerId refreshTimer_ = 0;
    engine::TimerId feedPollTimer_ = 0;
    // The id this device's request carries in its body (kRequestIdKey), kept while it waits on it:
    // a game answering it names it.
    std::string requestKey_;
    // The claimed request as it was listed, to put back should the game not be made.
    nlohmann::json claimedBody_;
    // The own request has gone (claimed) and no game has been accepted: polls since then.
    bool requestGone_ = false;
    int gameWaitPolls_ = 0;
    bool lookBusy_ = false;
    bool refreshBusy_ = false;
    double lastPollMs_ = -1e18;
    // Games once found wanting (their stakes never came): never taken in this visit.
    std::set<std::string> passedOver_;
    std::unique_ptr<store::DocumentWatch> watch_;
    std::string watchFrom_;
    // A game that answers the request waits for the own stake: the own ledger is watched too.
    bool stakeAwaited_ = false;
    std::unique_ptr<store::DocumentWatch> ledgerWatch_;
    std::string ledgerWatchFrom_;
    std::unique_ptr<store::DocumentWatch> readyWatch_;
    std::string readyWatchFrom_;
    bool readyLookBusy_ = false;
    bool noFeed_ = false;
    bool homeBusy_ = false;
    bool relistBusy_ = false;
    bool declineSent_ = false;
    bool stopped_ = false;
    int tableLookups_ = 0;
    int joinClaims_ = 0;
    bool tableFound_ = false;
    long long joinBalance_ = 0;
};

}  // namespace vesk::live
