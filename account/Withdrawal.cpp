#include "account/Withdrawal.h"

namespace vesk::account {

WithdrawalFlow::WithdrawalFlow(WithdrawalContext context) : context_(std::move(context)) {}

WithdrawalFlow::~WithdrawalFlow() = default;

bool WithdrawalFlow::tapped() {
    if (underWay_) return false;
    underWay_ = true;
    return true;
}

void WithdrawalFlow::withdraw() {
    if (!context_.postings) {
        readAndDebit();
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
        readAndDebit();
    }));
}

void WithdrawalFlow::readAndDebit() {
    // The figure on the screen was read at entry; a stake taken since would be paid out twice.
    // The debit is the ledger's balance now.
    auto balance = std::make_shared<long long>(0);
    computeBalance(context_.store, context_.database, context_.accountCode, *balance,
                   lifetime_.guard([this, balance](long long b) {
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
                   }),
                   lifetime_.guard([this] {
                       underWay_ = false;  // nothing happened; the player may tap again
                   }),
                   &log());
}

void WithdrawalFlow::debit(long long amount) {
    LedgerAccess ledger{context_.store, context_.random, &log(), context_.database};
    std::string reason;
    auto debit = preparePosting(ledger,
                                Posting{-amount, context_.accountCode, settingsDescription(-amount),
                                        context_.payerEmail(), context_.paymentId()},
                                reason);
    auto fee = preparePosting(ledger,
                              Posting{1, kHouseAccount, settingsDescription(1),
                                      context_.payerEmail(), context_.paymentId()},
                              reason);
    if (!debit || !fee) {
        log().info("withdrawal: nothing debited: " + reason);
        underWay_ = false;
        return;
    }
    // The request names the very figure that was debited. Its id, like the postings', is fixed
    // now, so that sending it again can never store it twice.
    PreparedPosting request;
    request.collection = kWithdrawalCollection;
    request.documentId = context_.store.newDocumentId(kWithdrawalCollection);
    request.body = {{"accountCode", context_.accountCode}, {"amount", amount}};
    auto then = std::make_shared<std::vector<PreparedPosting>>(
        std::vector<PreparedPosting>{*fee, std::move(request)});
    std::uint64_t held =
        context_.postings ? context_.postings->holdUntilKnown(context_.database, *debit, *then) : 0;

    store::DocumentStore& store = context_.store;
    std::string database = context_.database;
    std::string collection = ledgerCollection(context_.accountCode);
    std::string id = debit->documentId;
    context_.store.insertDocumentWithId(
        database, collection, id, debit->body,
        lifetime_.guard(
            [this, held, then](const store::StoredDocument&) { debitStored(held, *then); }),
        lifetime_.guard([this, held, then, &store, database, collection, id,
                         body = debit->body](const store::StoreFailure& f) {
            // A lost answer looks like a refusal: ask once whether the debit is there.
            log().info("withdrawal: the debit was not confirmed (" + f.message +
                       "); looking for it");
            store.fetchDocument(
                database, collection, id,
                lifetime_.guard([this, held, then, body](const store::StoredDocument& found) {
                    if (found.body == body) {
                        debitStored(held, *then);
                    } else {
                        debitNotStored(held);
                    }
                }),
                lifetime_.guard([this, held](const store::StoreFailure& g) {
                    if (g.httpCode == 404) {
                        debitNotStored(held);
                    } else {
                        debitUnknown(held);
                    }
                }));
        }));
}

void WithdrawalFlow::debitStored(std::uint64_t held, const std::vector<PreparedPosting>& then) {
    if (hooks_.withdrawn) hooks_.withdrawn();
    auto shown = lifetime_.guard([this] {
        if (hooks_.showBalance) hooks_.showBalance();
    });
    if (context_.postings) {
        // The fee, then the request: each sent until it is stored, here or after a restart.
        context_.postings->known(held, true, shown);
    } else {
        engine::Log* logp = &log();
        for (const PreparedPosting& p : then) {
            context_.store.insertDocumentWithId(
                context_.database,
                p.collection.empty() ? ledgerCollection(p.accountCode) : p.collection, p.documentId,
                p.body, [](const store::StoredDocument&) {},
                [logp](const store::StoreFailure& f) {
                    logp->info("withdrawal: a posting after the debit was not stored: " +
                               f.message);
                });
        }
    }
    context_.accountBalance = 0;
    if (hooks_.showBalance) hooks_.showBalance();
    underWay_ = false;
}

void WithdrawalFlow::debitNotStored(std::uint64_t held) {
    if (context_.postings) context_.postings->known(held, false);
    underWay_ = false;  // nothing happened; the player may tap again
}

void WithdrawalFlow::debitUnknown(std::uint64_t held) {
    log().info(
        "withdrawal: the store cannot say whether the debit is stored; the next tap or "
        "start looks again");
    if (context_.postings) context_.postings->unknown(held);
    underWay_ = false;
}

}  // namespace vesk::account
