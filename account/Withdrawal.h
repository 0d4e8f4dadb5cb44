#pragma once
// Withdrawing the whole balance: a debit of "account closure", a fee of 1 to the house and a
// request for the operator, who pays the player outside the game.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/DebitClaim.h"
#include "account/Ledger.h"
#include "engine/Engine.h"
#include "engine/Lifetime.h"

namespace vesk::account {

// The least balance that can be withdrawn.
inline constexpr long long kWithdrawalThreshold = 100;
inline constexpr const char* kWithdrawalCollection = "withdrawalRequest";

struct WithdrawalContext {
    engine::Engine& engine;
    store::DocumentStore& store;
    common::RandomGenerator& random;
    const std::string& accountCode;
    long long& accountBalance;
    // The payer e-mail and payment id that every posting of the settings screen carries.
    std::function<std::string()> payerEmail;
    std::function<std::optional<std::string>()> paymentId;
    std::string database = kLedgerDatabase;
    // The app's posting queue: it keeps the debit's id from before its one attempt, and the fee
    // and the request that follow a stored debit until both are stored. The debit itself is sent
    // once: refused, nothing has happened and the player may tap again.
    PostingQueue* postings = nullptr;
};

struct WithdrawalHooks {
    // The debit is stored: the button goes, the two lines come.
    std::function<void()> withdrawn;
    // `accountBalance` changed: show it.
    std::function<void()> showBalance;
    // At the tap the ledger no longer holds enough to withdraw: the offer goes.
    std::function<void()> notWithdrawable;
    // The house refused the withdrawal: the line that tells the player why.
    std::function<void(const std::string& line)> refused;
};

class WithdrawalFlow {
  public:
    explicit WithdrawalFlow(WithdrawalContext context);
    ~WithdrawalFlow();
    WithdrawalFlow(const WithdrawalFlow&) = delete;
    WithdrawalFlow& operator=(const WithdrawalFlow&) = delete;

    void setHooks(WithdrawalHooks hooks) { hooks_ = std::move(hooks); }

    // A tap on the withdraw button: true when a withdrawal may begin (none is under way). The
    // caller runs withdraw() after the button's feedback.
    bool tapped();
    // Finishes first a withdrawal whose debit an earlier attempt could not confirm, then claims
    // the account's next debit, reads the balance under the claim and debits exactly that
    // figure. A withdrawal or stake found holding the claim is finished instead.
    void withdraw();
    // The tap's feedback never finished (the screen was left): no withdrawal began.
    void abandonTap() { underWay_ = false; }
    bool underWay() const { return underWay_; }

  private:
    void claimAndDebit(int rounds);
    std::optional<ClaimedDebit> plan(long long balance);
    void send(const ClaimedDebit& claimed, long long balance);
    void withdrawn(long long left);
    std::function<bool()> wanted() const;
    std::function<void()> showBalanceLater();
    LedgerAccess ledger();
    engine::Log& log() { return context_.engine.log(); }

    WithdrawalContext context_;
    WithdrawalHooks hooks_;
    // Answers that arrive after the flow is gone touch nothing.
    engine::Lifetime lifetime_;
    bool underWay_ = false;
};

}  // namespace vesk::account
