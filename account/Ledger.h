#pragma once
// The ledger: every movement of money is one transaction document inserted into the collection
// "transactions-" + account code; a balance is the sum of the valid documents there, recomputed
// whenever it is needed. Documents are only ever inserted.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "account/AccountCode.h"
#include "account/Information.h"
#include "account/PostingQueue.h"
#include "common/Random.h"
#include "engine/Log.h"
#include "store/DocumentStore.h"

namespace vesk::account {

inline constexpr const char* kLedgerDatabase = "veskDB";

// "transactions-" followed by the account code.
std::string ledgerCollection(const std::string& accountCode);

// The body of one transaction document, exactly these keys.
struct TransactionDocument {
    std::vector<int> information;
    std::string payerEmailID;
    // Left out of the document while there is none.
    std::optional<std::string> paymentID;
    std::string description;

    nlohmann::json toJson() const;
};

// Texts of the postings.
inline constexpr const char* kGamePayerEmail = "EmailID";
inline constexpr const char* kGamePaymentId = "PaymentID";
std::string gameDescription(const std::string& gameDocumentId);  // "Game ID: " + id
// The settings screen's description, from the amount alone.
std::string settingsDescription(std::int64_t amount);

// One posting: an amount into one account's ledger.
struct Posting {
    std::int64_t amount = 0;
    std::string accountCode;
    std::string description;
    std::string payerEmailID;
    std::optional<std::string> paymentID;
    // The posting's document id when it must be one made from what it pays (a game's prize);
    // otherwise a fresh one. A second posting under a taken id is refused, never stored.
    std::optional<std::string> documentId;
};

// A game posting: the fixed payer and payment texts, "Game ID: " + the game document's id.
Posting gamePosting(std::int64_t amount, const std::string& accountCode,
                    const std::string& gameDocumentId);

// What posting needs: the store, the app's one random generator (reseeded by every posting), the
// log for diagnostics and the app's posting queue (app::App::ledger() gives all of them). Without
// a queue a posting is sent once and a failure drops it; tools that post once use that.
struct LedgerAccess {
    store::DocumentStore& store;
    common::RandomGenerator& random;
    engine::Log* log = nullptr;
    std::string database = kLedgerDatabase;
    PostingQueue* postings = nullptr;
};

// Why a posting was dropped; for the log and for tests, never for the player.
using DroppedCallback = std::function<void(const std::string& reason)>;

// Encodes the amount and inserts the document. When the store confirms, `followUp` runs. A
// posting that can never be made (an unknown account, an amount too large to encode) is refused
// at once: `onDropped` (if given) runs inside the call and nothing is written. With the app's
// queue a posting the store refuses or does not answer is sent again, under the same id, until it
// is stored; without one it is dropped and `onDropped` reports it.
void postTransaction(const LedgerAccess& ledger, const Posting& posting,
                     std::function<void()> followUp, DroppedCallback onDropped = {});

// Fixes everything that is stored before the first attempt: the document's id and its body with
// the drawn digits. Nothing (and `reason`) for a posting that can never be made.
std::optional<PreparedPosting> preparePosting(const LedgerAccess& ledger, const Posting& posting,
                                              std::string& reason);

// Posts one after another, each only after the store has confirmed the one before; `whenDone`
// runs after the last. A posting that can never be made ends the chain there: the ones before it
// are still stored, then `onDropped` runs instead of `whenDone` (at once when it is the first).
// Without a queue the first posting the store refuses ends the chain as well.
void postInSequence(const LedgerAccess& ledger, std::vector<Posting> postings,
                    std::function<void()> whenDone, DroppedCallback onDropped = {});

// The balance of one account: `accountBalance` := 0, then the sum of every document of the
// account's collection whose `information` reads, verifies and decodes (all others count for
// nothing). `onComplete` gets the balance; when the store cannot be read `accountBalance` stays 0
// and `onFailure` runs. `accountBalance` must outlive the request.
void computeBalance(store::DocumentStore& store, const std::string& database,
                    const std::string& accountCode, long long& accountBalance,
                    std::function<void(long long balance)> onComplete,
                    std::function<void()> onFailure, engine::Log* log = nullptr);

// The sum over already-listed documents (the part of computeBalance after the listing).
long long sumOfLedger(const std::vector<store::StoredDocument>& documents);

}  // namespace vesk::account
