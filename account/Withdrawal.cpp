#include "account/Withdrawal.h"

namespace vesk::account {

WithdrawalFlow::WithdrawalFlow(WithdrawalContext context) : context_(std::move(context)) {}

WithdrawalFlow::~WithdrawalFlow() {
    *alive_ = false;
}

bool WithdrawalFlow::tapped() {
    if (underWay_) return false;
    underWay_ = true;
    return true;
}

void WithdrawalFlow::withdraw() {
    // The figure on the screen was read at entry; a stake taken since would be paid out twice.
    // The debit is the ledger's balance now.
    auto balance = std::make_shared<long long>(0);
    std::weak_ptr<bool> alive = alive_;
    computeBalance(
        context_.store, context_.database, context_.accountCode, *balance,
        [this, alive, balance](long long b) {
            auto a = alive.lock();
            if (!a || !*a) return;
            if (b < kWithdrawalThreshold) {
                log().info("withdrawal: the ledger holds " + std::to_string(b) +
                           " now, too little to withdraw");
                underWay_ = false;
                context_.accountBalance = b;
                if (hooks_.showBalance) hooks_.showBalance();
                if (hooks_.notWithdrawable) hooks_.notWithdrawable();
                return;
            }
            debit(b);
        },
        [this, alive] {
            auto a = alive.lock();
            if (!a || !*a) return;
            underWay_ = false;  // nothing happened; the player may tap again
        },
        &log());
}

void WithdrawalFlow::debit(long long amount) {
    std::weak_ptr<bool> alive = alive_;
    LedgerAccess ledger{context_.store, context_.random, &log(), context_.database};
    postTransaction(
        ledger,
        Posting{-amount, context_.accountCode, settingsDescription(-amount), context_.payerEmail(),
                context_.paymentId()},
        [this, alive, amount] {
            if (auto a = alive.lock(); a && *a) debitStored(amount);
        },
        [this, alive](const std::string&) {
            if (auto a = alive.lock(); a && *a) underWay_ = false;
        });
}

void WithdrawalFlow::debitStored(long long amount) {
    if (hooks_.withdrawn) hooks_.withdrawn();
    std::weak_ptr<bool> alive = alive_;
    LedgerAccess ledger{context_.store, context_.random, &log(), context_.database,
                        context_.postings};
    postTransaction(ledger,
                    Posting{1, kHouseAccount, settingsDescription(1), context_.payerEmail(),
                            context_.paymentId()},
                    [this, alive] {
                        auto a = alive.lock();
                        if (!a || !*a) return;
                        if (hooks_.showBalance) hooks_.showBalance();
                    });
    // The request names the very figure that was debited.
    nlohmann::json request = {{"accountCode", context_.accountCode}, {"amount", amount}};
    engine::Log* logp = &log();
    context_.store.insertDocument(
        context_.database, kWithdrawalCollection, request, [](const store::StoredDocument&) {},
        [logp](const store::StoreFailure& f) {
            logp->info("withdrawal: the request was not stored: " + f.message);
        });
    context_.accountBalance = 0;
    if (hooks_.showBalance) hooks_.showBalance();
    underWay_ = false;
}

}  // namespace vesk::account
