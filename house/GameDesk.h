#pragma once
// The house's game desk: staked live games on an operator's server, dealt and settled by the
// house. When a staked game is accepted (its document says `opponentReady` "YES") the desk opens
// the game's public record (houseGame, "staking"), takes both stakes and its receipt of them,
// each once under an id made from the game id, marks it "staked" and writes the first hand's
// shuffles from the operating system's randomness. It then replays the transcript (gameMove,
// written by the mover) through the game's own rules, writes every next hand's shuffles with the
// dealer the rules say, and at the end pays the prize to the player the rules make the winner
// ("settled"). A move the rules refuse, a move written by the player not on turn or with a wrong
// dealer flag, or a deal from lists the house did not write ends the game with the prize to the
// other player ("forged"). Moves that stop are decided by the house's own clock ("timeout").
//
// houseGame and the fixed posting ids are the journal: a winner by forgery or timeout is written
// into houseGame before the prize is paid (one by points comes out of any replay alike), and
// every posting is sent under its fixed id, so a house killed at
// any moment and started again takes each game up where it stood and moves its money once.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "game/LiveKeys.h"
#include "house/House.h"

namespace vesk::house {

// What the house and the devices write about a game (shared database; the house's collections
// start with "house", which only the house may write).
inline constexpr const char* kHouseGames = game::houseGameCollection;         // id: the game id
inline constexpr const char* kHouseShuffles = game::houseShufflesCollection;  // id: gameID-hand
inline constexpr const char* kGameMoves = game::moveCollection;  // id: gameID-hand-counter

// The states of houseGame.
inline constexpr const char* kGameStaking = "staking";
inline constexpr const char* kGameStaked = "staked";
inline constexpr const char* kGameRefused = "refused";
inline constexpr const char* kGameSettled = "settled";

// Steps a test may stop the desk after, as a house killed right after that write: "staking"
// (houseGame opened), "stakes" (both stakes and the receipt stored, not yet "staked"),
// "shuffles" (a later hand's shuffles stored), "decided" (a forgery's or timeout's winner
// journaled; a win by points needs no journal, its replay ends alike), "prize" (both prize
// postings stored, not yet "settled").
struct GameDeskOptions {
    std::string stopAfter;
    // The live game's clock, which the house's own clock keeps to (milliseconds).
    double pollMs = 5000;
    int lastPoll = 19;
    double firstPollMs = 20000;
    // The next-hand countdown (30 s and its last tick) and the gathering and presenting of a
    // deal, before the dealer of a new hand publishes it.
    double nextHandMs = 31000;
    double dealMs = 15000;
};

class GameDesk final : public Desk {
  public:
    explicit GameDesk(GameDeskOptions options = {});
    ~GameDesk() override;

    std::string name() const override { return "game"; }
    std::vector<std::string> collections() const override;
    void start(HouseContext& house, std::function<void()> ready) override;
    void handle(const std::string& collection, const store::StoredDocument& document) override;
    // Games taken up and not yet settled or refused.
    std::size_t open() const override;
    // Games settled or refused by this run, for the log, tests and benchmarks.
    std::size_t finished() const;
    // Whether it has stopped after GameDeskOptions::stopAfter.
    bool stoppedStill() const;

    // The ids of a game's postings: each stake in its player's ledger and the house's receipt
    // in the house's; a stake given back.
    static std::string stakePostingId(const std::string& gameID);
    static std::string stakeBackPostingId(const std::string& gameID);

  private:
    struct Core;
    std::shared_ptr<Core> core_;
};

}  // namespace vesk::house
