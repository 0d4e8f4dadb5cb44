#pragma once
// Sees every journaled payment to its end: looks it up at the payment service, again and again
// with a growing pause for as long as nothing can be said, and credits it exactly once when the
// service confirms it. One credit per payment across all accounts: before the credit the payment
// is claimed in the store (see Claim.h), and only the claim's holder credits it, under the credit
// document fixed in the claim. A payment the service says was not taken leaves the journal.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "account/Ledger.h"
#include "account/PaymentJournal.h"
#include "account/PaymentService.h"
#include "account/PostingQueue.h"
#include "common/Random.h"
#include "engine/Engine.h"
#include "store/DocumentStore.h"

namespace vesk::account {

// The claims of payments, one per payment id, shared by every account.
inline constexpr const char* kPaymentClaimCollection = "paymentClaims";

// The claim of a payment: the account it credits and the credit's document.
std::optional<std::string> paymentClaimId(const std::string& paymentId);
nlohmann::json paymentClaimBody(const JournaledPayment& payment);

// True when the documents hold a valid credit carrying this payment id.
bool ledgerHoldsCredit(const std::vector<store::StoredDocument>& documents,
                       const std::string& paymentId);

struct PaymentSettlerContext {
    engine::Engine& engine;
    store::DocumentStore& store;
    common::RandomGenerator& random;
    PaymentServiceSettings settings;
    std::string database = kLedgerDatabase;
    // The app's posting queue, where a credit of an older run may still be waiting.
    PostingQueue* postings = nullptr;
    RetryPolicy retry;
};

// What one round of a payment came to.
struct SettleRound {
    bool credited = false;                   // this round stored its credit (or found it stored)
    bool settled = false;                    // the payment has left the journal
    std::string payerEmail = kNoPayerEmail;  // seen by the verification walk of this round
};

class PaymentSettler {
  public:
    PaymentSettler(PaymentSettlerContext context, PaymentJournal& journal);
    ~PaymentSettler();
    PaymentSettler(const PaymentSettler&) = delete;
    PaymentSettler& operator=(const PaymentSettler&) = delete;

    // Journals a payment the game has just heard of (an entry it has already keeps what it
    // holds). False when it could not be written to the file; a valid payment is then still
    // settled in this run.
    bool record(const std::string& paymentId, int amount, const std::string& state,
                const std::string& accountCode);

    // Starts a round for this payment now (one already under way is not doubled); `round` runs
    // when it ends. A payment not in the journal ends its round at once, settled.
    void settle(const std::string& paymentId, std::function<void(const SettleRound&)> round = {});
    // A round for every journaled payment that is not in one; `done` runs when all have ended.
    void settleAll(std::function<void()> done = {});

    // Runs for every credit stored, with its account and amount.
    void setCredited(std::function<void(const std::string& account, int amount)> credited);

    std::size_t unsettled() const;
    const PaymentJournal& journal() const;

  private:
    struct Core;
    std::shared_ptr<Core> core_;
};

}  // namespace vesk::account
