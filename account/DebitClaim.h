#pragma once
// Debits of a player's ledger, one at a time. Whoever debits a player (a withdrawal, a stake)
// first takes a claim: a document of "debitClaim" inserted under an id made from the account code
// and the debits the ledger holds. Two debits planned on the same reading of the ledger make the
// same id, and the store keeps the first body it is given under an id, so of two installations of
// one account withdrawing at once, or a withdrawal and a stake, exactly one holds the claim. The
// debit it holds is stored under an id fixed in the claim; once stored it moves the ledger on, and
// the next debit claims under a new id, on a balance read after it. Credits do not move the key: a
// credit arriving meanwhile only leaves more than the claim's debit took.
//
// The claim records its debit (id and body) and the postings that follow it. Whoever meets a
// claim whose debit is not stored yet finishes that same debit instead of planning a second, so a
// game closed between its claim and its debit never locks the account, and the withdrawal it began
// is made once.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/Ledger.h"
#include "account/PostingQueue.h"
#include "store/DocumentStore.h"

namespace vesk::account {

inline constexpr const char* kDebitClaimCollection = "debitClaim";

// A debit and the postings that follow it once it is stored, each on its own.
struct ClaimedDebit {
    PreparedPosting debit;
    std::vector<PreparedPosting> then;
};

// What one listing of a ledger says: its balance, and which debits it holds (their number and a
// digest of their ids, whatever order the store lists them in).
struct LedgerReading {
    long long balance = 0;
    std::size_t debits = 0;
    std::string digest;
};
LedgerReading readLedger(const std::vector<store::StoredDocument>& documents);

// The claim's id. `round` counts claims found unreadable under the ids before it.
std::string debitClaimId(const std::string& accountCode, const LedgerReading& reading, int round);

nlohmann::json debitClaimBody(const std::string& accountCode, const ClaimedDebit& claimed);
// A claim read back: its debit is a debit of this account, its followers postings the game could
// have made and none a debit (a debit elsewhere takes a claim of its own). Nothing otherwise; every
// reader judges a claim alike, so all pass over the same unreadable ones.
std::optional<ClaimedDebit> readDebitClaim(const nlohmann::json& body,
                                           const std::string& accountCode);

struct DebitClaimHooks {
    // The debit to plan on the balance read; nothing when there is none to make (too little).
    std::function<std::optional<ClaimedDebit>(long long balance)> plan;
    // The claim is held: make `claimed`, planned on `balance`.
    std::function<void(const ClaimedDebit& claimed, long long balance)> held;
    // Another debit holds the claim, not stored as of `balance`: finish it, then claim again.
    std::function<void(const ClaimedDebit& holder, long long balance)> taken;
    // `plan` gave nothing.
    std::function<void(long long balance)> declined;
    // Nothing is known: the ledger or the claim could not be read or written. Nothing is debited.
    std::function<void(const std::string& why)> failed;
};

// Reads the ledger of `accountCode`, plans the debit and claims it. One of the hooks runs on a
// later loop turn, unless `wanted` says no by then (the owner has gone).
void claimDebit(const LedgerAccess& ledger, const std::string& accountCode, DebitClaimHooks hooks,
                std::function<bool()> wanted);

enum class DebitOutcome { stored, notStored, unknown };

// Sends a claimed debit once under its fixed id. Stored, its followers go through the posting
// queue, each until it is stored (`followersStored` runs then). A refusal may be a lost answer, so
// the debit is then looked up: found, it is stored; 404, it is not; neither, it stays in the
// queue's file to be settled later, with its followers, and is never planned again.
void sendClaimedDebit(const LedgerAccess& ledger, const ClaimedDebit& claimed,
                      std::function<void(DebitOutcome)> done, std::function<void()> followersStored,
                      std::function<bool()> wanted);

// A debit the balance must cover (a stake): planned under a claim as above, and refused when the
// balance read under it is less (`onShort`: nothing of it was stored, nor will be). Held, the
// debit and then `then`, in order, go through the posting queue, each sent until stored;
// `whenDone` runs after the last. A debit found holding the claim (a withdrawal on its way) is
// finished first and the balance read again after it, so the debit never takes what the other
// took. A claim the store cannot confirm is sent again a few times; `onFailed` when it still
// cannot (the claim may stand, and whoever meets it makes the debit).
void postCoveredDebit(const LedgerAccess& ledger, const Posting& debit, std::vector<Posting> then,
                      std::function<void()> whenDone, DroppedCallback onShort,
                      DroppedCallback onFailed);

}  // namespace vesk::account
