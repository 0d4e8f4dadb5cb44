/*
 * Moves the money of a staked game between the players' ledgers and the house's, in chains of
 * store calls where a step starts from the callback of the one before. postStakes collects both
 * stakes, stakeStored reads a ledger back to see whether a stake is still held, and
 * recordWinnerThenPay writes the winner and then goes on to payPrize. Nothing is kept in memory
 * between these calls: the ledgers and the game's document hold the state, and the game id ties
 * them together through the postings' description and the prize id.
 */
#include "account/GameMoney.h"

#include "account/Claim.h"
#include "account/DebitClaim.h"

#include <utility>
#include <vector>

namespace vesk::account {

namespace {

void report(const SettledCallback& settled, Settlement how, const std::string& why = {}) {
    if (settled) settled(how, why);
}

// payPrize sits in the success callback, so a merge that fails leaves the ledgers untouched.
// Settlement::paid is reported as soon as payPrize returns, without waiting for the store to
// answer.
void record(const LedgerAccess& ledger, const GameRecord& game, std::int64_t stake,
            const std::string& winner, const nlohmann::json& keys, SettledCallback settled) {
    ledger.store.mergeKeys(
        game.database, game.collection, game.gameID, keys,
        [ledger, stake, winner, gameID = game.gameID, settled] {
            payPrize(ledger, stake, winner, gameID);
            report(settled, Settlement::paid);
        },
        [settled](const store::StoreFailure& f) {
            report(settled, Settlement::notRecorded, f.message);
        });
}

}  // namespace

std::int64_t prizeOf(std::int64_t stake) {
    // Multiplying before dividing keeps the result exact for multiples of 5: a stake of 10 gives
    // 90 / 5 = 18.
    return stake * 9 / 5;
}

std::int64_t houseShareOf(std::int64_t stake) {
    // Taken as the remainder, so prize and share add up to both stakes even if the division
    // rounds: 20 - 18 = 2 for a stake of 10.
    return 2 * stake - prizeOf(stake);
}

void postStakes(const LedgerAccess& ledger, std::int64_t stake, const std::string& ownCode,
                const std::string& opponentCode, const std::string& gameID,
                std::function<void()> whenDone, DroppedCallback onDropped) {
    // Each stake is taken under its account's debit claim and only when the balance covers it,
    // so a stake never takes what a withdrawal on its way takes too.
    auto opponentShort = [ledger, stake, ownCode, gameID, onDropped](const std::string& why) {
        // The own stake and the house's receipt of both are stored, the opponent's stake cannot
        // be: both go back, and the game that cannot start costs nobody anything.
        postInSequence(
            ledger,
            {gamePosting(stake, ownCode, gameID), gamePosting(-2 * stake, kHouseAccount, gameID)},
            [onDropped, why] {
                if (onDropped) onDropped(why);
            },
            onDropped);
    };
    // With a stake of 10 the postings are -10 own, +20 house and -10 opponent, which sum to zero.
    // When the opponent is short, +10 own and -20 house undo the first two.
    postCoveredDebit(
        ledger, gamePosting(-stake, ownCode, gameID),
        {gamePosting(2 * stake, kHouseAccount, gameID)},
        [ledger, stake, opponentCode, gameID, whenDone, opponentShort, onDropped] {
            postCoveredDebit(ledger, gamePosting(-stake, opponentCode, gameID), {}, whenDone,
                             opponentShort, onDropped);
        },
        onDropped, onDropped);
}

std::string prizePostingId(const std::string& gameID) {
    // A game id that makes no id would only be one no store takes: such a game pays nothing.
    return claimId("prize-", gameID).value_or("");
}

void payPrize(const LedgerAccess& ledger, std::int64_t stake, const std::string& winner,
              const std::string& gameID) {
    const std::int64_t prize = prizeOf(stake);
    const std::string id = prizePostingId(gameID);
    if (id.empty()) {
        if (ledger.log) ledger.log->info("ledger: no prize id for the game " + gameID);
        return;
    }
    Posting toWinner = gamePosting(prize, winner, gameID);
    toWinner.documentId = id;
    Posting fromHouse = gamePosting(-prize, kHouseAccount, gameID);
    fromHouse.documentId = id;
    postInSequence(ledger, {std::move(toWinner), std::move(fromHouse)}, {});
}

void stakeStored(const LedgerAccess& ledger, std::int64_t stake, const std::string& gameID,
                 const std::string& player,
                 std::function<void(bool stored, const std::string& why)> done) {
    ledger.store.listDocuments(
        ledger.database, ledgerCollection(player),
        [stake, gameID, player, done](const std::vector<store::StoredDocument>& docs) {
            const std::string description = gameDescription(gameID);
            const std::string prizeId = prizePostingId(gameID);
            std::vector<store::StoredDocument> game;
            for (const store::StoredDocument& d : docs) {
                // Counting the prize would hide the stake: a winner's -10 and +18 sum to 8, as if
                // nothing had been taken.
                if (!d.body.is_object() || d.documentId == prizeId) continue;
                auto it = d.body.find("description");
                if (it != d.body.end() && it->is_string() && *it == description) game.push_back(d);
            }
            // For a stake of 10, a lone -10 passes, while -10 with +10 given back sums to 0 and
            // fails. An empty ledger fails too.
            if (sumOfLedger(game) <= -stake)
                done(true, "");
            else
                done(false, "no stake of " + player + " for the game " + gameID);
        },
        [done](const store::StoreFailure& f) { done(false, f.message); });
}

void recordWinnerThenPay(const LedgerAccess& ledger, const GameRecord& game, std::int64_t stake,
                         const std::string& winner, nlohmann::json alsoKeys,
                         SettledCallback settled) {
    nlohmann::json keys = alsoKeys.is_object() ? std::move(alsoKeys) : nlohmann::json::object();
    // Set after the other keys, so a "winner" among them is overwritten. Extra keys that are not
    // an object have been dropped by now, since a string key can only be set on an object.
    keys["winner"] = winner;
    record(ledger, game, stake, winner, keys, std::move(settled));
}

}  // namespace vesk::account
