#pragma once
// A live game's link to the other device. The two devices share one game document: the dealer of
// a hand writes its three shuffles with the counter 1, every mover writes its move with the next
// counter, and the other device polls the document, reads the move, checks it against its own
// table (game::opponentMoveProblem) and plays it through the hand flow's opponent turn, the entry
// the CPU's turn takes too. Everything the other device writes is
// outside input: a move that this table cannot have produced is never applied.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Lifetime.h"
#include "engine/Timers.h"
#include "game/LiveKeys.h"
#include "game/TableServices.h"
#include "game/TableState.h"
#include "game/TurnMove.h"
#include "store/DocumentStore.h"
#include "table/GameScene.h"

namespace vesk::live {

inline constexpr const char* waitingForShufflesText =
    "Waiting for opponent to shuffle cards, please wait";
inline constexpr const char* opponentDeclinedText =
    "Opponent Declined, you Win, CONGRATULATIONS!!!";
inline constexpr const char* connectionTimeoutText =
    "Game terminated due to connection timeout, opponent wins";
// The other device has written "DECLINED": it saw no move from this one in time, declared it
// gone and took the game. Said as what happened, not as a fault of the connection.
inline constexpr const char* declinedByOpponentText =
    "Game terminated: the opponent's device declared you gone, opponent wins";
// This table won, and the other player claims the game after the last move seen.
inline constexpr const char* disputedText = "You won; the opponent disputes the result";

// A staked game on an operator's server is dealt by the house: the dealer waits for its
// shuffles as the other device does.
inline constexpr const char* waitingForHouseText =
    "Waiting for the house to deal the cards, please wait";
inline constexpr const char* houseNotDealingText =
    "Game terminated: the house has not dealt the cards";

// What a live game on an operator's server keeps beside the game document: every move once, by
// its mover (the transcript the house replays); and what the house writes: each hand's
// shuffles, and its record of a staked game (taken, refused, settled).
using game::houseGameCollection;
using game::houseShufflesCollection;
using game::houseShufflesId;
using game::moveCollection;
using game::moveId;
// The line a device shows for the house's record of its game, seen from `ownCode`: "" while
// the house has neither refused nor settled it.
std::string houseGameText(const nlohmann::json& houseGame, const std::string& ownCode);

inline constexpr double pollDelayMs = 5000;
// The dealer's first poll of a hand: the non-dealer deals from the shuffles before it moves.
inline constexpr double firstPollDelayMs = 20000;
// The poll (or wait for shuffles) that ends the game when nothing has come.
inline constexpr int lastPoll = 19;
// How often a write that failed is sent again, 5 s apart, before the game ends.
inline constexpr int maxResends = 19;
// How long one watch of the game document waits for a change before it is made again.
inline constexpr long watchMs = 60000;

// The most a game document may hold, as compact JSON. The two devices' keys take well under 1 KiB;
// a document over this is the other device's doing and is refused as a forged move is, unread.
inline constexpr std::size_t maxGameDocumentBytes = 64 * 1024;

// "game-" followed by the game type.
std::string gameCollection(const std::string& gameType);

// The link's counters: the counter of the last move written or taken, and the polls in a row
// that brought no expected move (it counts on across hands).
struct LiveCounters {
    int statusIndex = 0;
    int pollRetries = 0;
};

// The move keys of a game document and of its transcript are read alike (game/LiveKeys.h).
using game::readMove;

class LiveGame final : public game::LiveLink {
  public:
    explicit LiveGame(const table::LiveTable& table);
    ~LiveGame() override;
    LiveGame(const LiveGame&) = delete;
    LiveGame& operator=(const LiveGame&) = delete;

    void publishShuffles() override;
    void awaitShuffles() override;
    void publishMove(const game::TurnMove& move) override;
    void settleWin(bool byDecline) override;
    void firstTurnStarted() override;
    bool dealerAwaitsShuffles() const override { return houseDeals_; }

    void pollOpponentMove();
    LiveCounters& counters() { return counters_; }
    // The hand under way or awaited, from 1.
    int hand() const { return hand_; }

  private:
    struct Look;
    // The game document and one more (a move's transcript, the house's shuffles), asked for at
    // once; `done` runs when both have answered.
    void look(const std::string& collection, const std::string& id,
              std::function<void(const Look&)> done);
    void learnPlayers(const nlohmann::json& game);
    void publish(nlohmann::json keys, double pollAfterMs, nlohmann::json transcript = {});
    void send(int serial);
    void sendFailed(int serial, const store::StoreFailure& failure);
    void sent();
    void schedulePoll(double ms);
    void onPollAnswer(const nlohmann::json& body, const nlohmann::json* transcript);
    std::string transcriptProblem(const nlohmann::json& game, const nlohmann::json& transcript,
                                  int counter) const;
    void pollMissed(bool failed);
    void takeMove(const nlohmann::json& body, int counter);
    // A fetch of the game document failed because it is over maxGameDocumentBytes: the game ends
    // as for a forged move. False for any other failure.
    bool refusedAsTooLarge(const store::StoreFailure& failure);
    void fetchShuffles();
    void onShufflesAnswer(const nlohmann::json& body, const nlohmann::json* house);
    void takeHouseShuffles(const nlohmann::json& body, const nlohmann::json* house);
    void shufflesMissed(bool failed);
    void watchForChange();
    // Sets each `from` that is empty to the feed's present point of its document, then runs
    // `then`; at once when the store has no feed.
    struct Point {
        std::string collection;
        std::string id;
        std::string* from;
    };
    void fixPoints(std::vector<Point> points,
                   std::vector<std::unique_ptr<store::DocumentWatch>>& held,
                   std::function<void()> then);
    void onChange(const store::DocumentChanges& changes, bool side);
    void watchHouse();
    void fetchHouse();
    void onHouseGame(const nlohmann::json& body);
    void showHouseResult();
    void stopWatching(bool fromNow);
    void opponentGone();
    void end(const std::string& message);
    void cancel(engine::TimerId& timer);
    template <class F>
    auto guarded(F f);

    app::App& app_;
    engine::SceneContext& context_;
    game::HandFlow& flow_;
    game::TableState& s_;
    table::Table& table_;
    std::function<void(const std::string&)> showTerminated_;
    // Over once the table is left: answers that come later are ignored.
    engine::Lifetime lifetime_;
    bool ended_ = false;
    bool settled_ = false;
    LiveCounters counters_;
    // The document's `winner` as it stood when the last move of the opponent was taken.
    std::string winnerAtLastMove_;

    engine::TimerId pollTimer_ = 0;
    engine::TimerId awaitTimer_ = 0;
    engine::TimerId resendTimer_ = 0;
    // A poll that fell due while a hand was being dealt.
    bool pollDeferred_ = false;
    // While a poll or a look for the shuffles is due, the store's change feed watches the game
    // document and brings it forward. `watchFrom_` is where the next watch starts ("": from now).
    std::unique_ptr<store::DocumentWatch> watch_;
    std::string watchFrom_;
    bool noFeed_ = false;
    // The short watches that give the points the watches of the game start from.
    std::vector<std::unique_ptr<store::DocumentWatch>> pointWatches_;
    int shuffleWaits_ = 0;

    // On an operator's server: the moves' transcript is written, and for a stake the house
    // deals and settles. The hand counts the deals of this game.
    bool operator_ = false;
    bool houseDeals_ = false;
    int hand_ = 0;
    bool awaitingDeal_ = false;
    // The house's shuffles of the awaited hand were there at the last look.
    bool houseShufflesThere_ = false;
    // The awaited move is in the game document, its transcript not yet.
    bool transcriptAwaited_ = false;
    std::string ownCode_;
    std::string otherCode_;
    // The second document watched beside the game document (the awaited move's transcript, or
    // the house's shuffles), and where its watch starts.
    std::unique_ptr<store::DocumentWatch> sideWatch_;
    std::string sideFrom_;
    std::string sideCollection_;
    std::string sideId_;
    // The house's record of this game, watched from the first deal until it is refused or
    // settled, also after the table has ended.
    std::unique_ptr<store::DocumentWatch> houseWatch_;
    std::string houseFrom_;
    std::vector<std::unique_ptr<store::DocumentWatch>> housePointWatch_;
    engine::TimerId houseTimer_ = 0;
    bool houseWatched_ = false;
    bool houseNoFeed_ = false;
    bool houseFetching_ = false;
    bool houseAgain_ = false;
    bool houseFinal_ = false;
    // What the house did, shown once this table has had its own end of a game settled by points
    // (looked at every second, at most a minute).
    std::string houseText_;
    bool houseByPoints_ = false;
    int houseResultWaits_ = 0;
    static constexpr int houseResultWaitsMax = 60;

    // The write under way (a move or the shuffles) and how often it has been sent again; a
    // move's transcript goes beside it, and the write is stored once both are.
    nlohmann::json publishing_;
    nlohmann::json transcript_;
    bool mergeDone_ = false;
    bool mergeBusy_ = false;
    bool transcriptDone_ = false;
    bool transcriptBusy_ = false;
    double pollAfterMs_ = pollDelayMs;
    int publishSerial_ = 0;
    int resends_ = 0;
};

// What the game scene makes the link of a live game with.
table::LiveLinkFactory liveLinkFactory();

}  // namespace vesk::live
