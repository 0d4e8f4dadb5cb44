#include "account/Withdrawal.h"

#include <algorithm>

namespace vesk::account {

WithdrawalFlow::WithdrawalFlow(WithdrawalContext context) : context_(std::move(context)) {}

WithdrawalFlow::~WithdrawalFlow() = default;

bool WithdrawalFlow::tapped() {
    if (underWay_) return false;
    underWay_ = true;
    return true;
}

namespace {

// Debits found holding the claim and finished before this tap's own, at most. Each moves the
// ledger on; a store whose listing does not show them moving it is not followed for ever.
constexpr int kMaxFinishedFirst = 3;

bool isWithdrawal(const ClaimedDebit& claimed) {
    return std::any_of(claimed.then.begin(), claimed.then.end(), [](const PreparedPosting& p) {
        return p.collection == kWithdrawalCollection;
    });
}

}  // namespace

void WithdrawalFlow::withdraw() {
    if (!context_.postings) {
        claimAndDebit(0);
        return;
    }
    // A debit an earlier attempt could not confirm may be stored: then its fee and request are
    // owed, and the balance it left must be read after them. While the store cannot say, nothing
    // is debited, so that one withdrawal is never sent twice under two ids.
    context_.postings->settle(lifetime_.guard([this](bool allKnown) {
        if (!allKnown) {
            log().info("withdrawal: an earlier debit is still unconfirmed; nothing debited");
            underWay_ = false;
            return;
        }
        claimAndDebit(0);
    }));
}

std::function<bool()> WithdrawalFlow::wanted() const {
    return [watch = lifetime_.watch()] { return !watch.over(); };
}

std::function<void()> WithdrawalFlow::showBalanceLater() {
    // The queue stores the followers whenever it can, maybe after this flow has gone.
    return [this, on = wanted()] {
        if (on() && hooks_.showBalance) hooks_.showBalance();
    };
}

LedgerAccess WithdrawalFlow::ledger() {
    return LedgerAccess{context_.store, context_.random, &log(), context_.database,
                        context_.postings};
}

void WithdrawalFlow::claimAndDebit(int finishedFirst) {
    // The figure on the screen was read at entry; a stake taken since would be paid out twice.
    // The debit is the balance the ledger holds under the claim, which no other debit of this
    // account can hold meanwhile.
    DebitClaimHooks hooks;
    hooks.plan = [this](long long balance) { return plan(balance); };
    hooks.held = [this](const ClaimedDebit& claimed, long long balance) { send(claimed, balance); };
    hooks.taken = [this, finishedFirst](const ClaimedDebit& other, long long balance) {
        // Another installation of this account withdrawing, a stake, or an attempt that closed
        // before its debit: that debit is made once, by whoever gets to it, and this tap's own is
        // planned after it on what it left.
        sendClaimedDebit(
            ledger(), other,
            [this, finishedFirst, balance, amount = other.debit.amount,
             withdrawal = isWithdrawal(other)](DebitOutcome outcome) {
                if (outcome != DebitOutcome::stored) {
                    log().info(
                        "withdrawal: the debit holding the claim was not made; nothing "
                        "debited");
                    underWay_ = false;
                    return;
                }
                if (withdrawal) {
                    // The account's withdrawal is on its way: this tap asked for the same.
                    withdrawn(std::max(0LL, balance + amount));
                } else if (finishedFirst + 1 < kMaxFinishedFirst) {
                    claimAndDebit(finishedFirst + 1);
                } else {
                    underWay_ = false;
                }
            },
            showBalanceLater(), wanted());
    };
    hooks.declined = [this](long long balance) {
        underWay_ = false;
        if (balance >= kWithdrawalThreshold) return;  // it could not be written; logged
        log().info("withdrawal: the ledger holds " + std::to_string(balance) +
                   " now, too little to withdraw");
        context_.accountBalance = balance;
        if (hooks_.showBalance) hooks_.showBalance();
        if (hooks_.notWithdrawable) hooks_.notWithdrawable();
    };
    hooks.failed = [this](const std::string&) {
        underWay_ = false;  // nothing happened; the player may tap again
    };
    claimDebit(ledger(), context_.accountCode, std::move(hooks), wanted());
}

std::optional<ClaimedDebit> WithdrawalFlow::plan(long long balance) {
    if (balance < kWithdrawalThreshold) return std::nullopt;
    LedgerAccess access = ledger();
    std::string reason;
    auto debit =
        preparePosting(access,
                       Posting{-balance, context_.accountCode, settingsDescription(-balance),
                               context_.payerEmail(), context_.paymentId()},
                       reason);
    auto fee = preparePosting(access,
                              Posting{1, kHouseAccount, settingsDescription(1),
                                      context_.payerEmail(), context_.paymentId()},
                              reason);
    if (!debit || !fee) {
        log().info("withdrawal: nothing debited: " + reason);
        return std::nullopt;
    }
    // The request names the very figure that is debited. Its id, like the postings', is fixed
    // now, so that sending it again can never store it twice. It follows the debit on its own:
    // a fee the store refuses never holds it back.
    PreparedPosting request;
    request.collection = kWithdrawalCollection;
    request.documentId = context_.store.newDocumentId(kWithdrawalCollection);
    request.body = {{"accountCode", context_.accountCode}, {"amount", balance}};
    return ClaimedDebit{std::move(*debit), {std::move(request), std::move(*fee)}};
}

void WithdrawalFlow::send(const ClaimedDebit& claimed, long long balance) {
    sendClaimedDebit(
        ledger(), claimed,
        [this, left = balance + claimed.debit.amount](DebitOutcome outcome) {
            switch (outcome) {
                case DebitOutcome::stored:
                    withdrawn(left);
                    break;
                case DebitOutcome::notStored:
                    underWay_ = false;  // nothing happened; the player may tap again
                    break;
                case DebitOutcome::unknown:
                    log().info(
                        "withdrawal: the store cannot say whether the debit is stored; the next "
                        "tap or start looks again");
                    underWay_ = false;
                    break;
            }
        },
        showBalanceLater(), wanted());
}

void WithdrawalFlow::withdrawn(long long left) {
    if (hooks_.withdrawn) hooks_.withdrawn();
    context_.accountBalance = left;
    if (hooks_.showBalance) hooks_.showBalance();
    underWay_ = false;
}

}  // namespace vesk::account
