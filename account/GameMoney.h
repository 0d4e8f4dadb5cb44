#pragma once
// The money of a staked live game. When the game is made, each player's stake goes to the house.
// The winner is paid the prize, 1.8 times the stake, by the house, which keeps the rest of both
// stakes as its share. The prize is paid once the game's document names the winner, so a game
// whose winner could not be recorded pays nothing. Its two postings are stored under ids made from
// the game's id, so a game pays its prize once: a second prize for it finds its ids taken.
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "account/Ledger.h"

namespace vesk::account {

// The prize of a stake: nine fifths of it (every stake is a multiple of 5).
std::int64_t prizeOf(std::int64_t stake);

// What the house keeps of both stakes once it has paid the prize.
std::int64_t houseShareOf(std::int64_t stake);

// The start of a game: the own stake, the house's receipt of both stakes, the opponent's stake,
// each posted once the one before is stored (see postInSequence for `whenDone` and `onDropped`).
// A player's stake is taken only when that player's balance covers it, under the account's debit
// claim (account/DebitClaim.h), after any withdrawal on its way. Not covered: nothing is posted
// when it is the own stake; when it is the opponent's, the own stake and the house's receipt are
// given back before `onDropped` runs.
void postStakes(const LedgerAccess& ledger, std::int64_t stake, const std::string& ownCode,
                const std::string& opponentCode, const std::string& gameID,
                std::function<void()> whenDone, DroppedCallback onDropped);

// The id of a game's prize posting, in the winner's ledger and in the house's alike.
std::string prizePostingId(const std::string& gameID);

// The prize to the winner, then the house's payment of it, each under the game's prize id.
void payPrize(const LedgerAccess& ledger, std::int64_t stake, const std::string& winner,
              const std::string& gameID);

// Whether `player`'s stake for the game is in its ledger: the game's postings there, leaving out
// its prize, add up to the stake taken (a stake given back adds up to nothing). `done` gets the
// answer, or false with why the ledger could not be read. A game pays a prize, and is played,
// only with its stakes stored.
void stakeStored(const LedgerAccess& ledger, std::int64_t stake, const std::string& gameID,
                 const std::string& player,
                 std::function<void(bool stored, const std::string& why)> done);

// Where a game's winner is recorded: its document in the store.
struct GameRecord {
    std::string database;
    std::string collection;
    std::string gameID;
};

enum class Settlement {
    paid,         // the winner is recorded and the prize's postings are on their way
    notRecorded,  // the winner could not be stored: nothing paid
};

// Why a settlement ended as it did (a store failure's message; empty when paid).
using SettledCallback = std::function<void(Settlement, const std::string& why)>;

// Records `winner` under "winner" in the game's document, with `alsoKeys` beside it, and once the
// store has stored them pays the prize. Whoever the document named before is overwritten: the
// caller's own table decides who won, and the prize's ids keep it to one prize per game.
// `settled` (if given) runs at the end, whichever way.
void recordWinnerThenPay(const LedgerAccess& ledger, const GameRecord& game, std::int64_t stake,
                         const std::string& winner, nlohmann::json alsoKeys,
                         SettledCallback settled);

}  // namespace vesk::account
