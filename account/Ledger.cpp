#include "account/Ledger.h"

#include <memory>

namespace vesk::account {

std::string ledgerCollection(const std::string& accountCode) {
    return "transactions-" + accountCode;
}

bool isLedgerAccount(const std::string& accountCode) {
    if (accountCode == kHouseAccount) return true;
    if (accountCode.size() != 12 || accountCode[0] < '1' || accountCode[0] > '9') return false;
    for (char c : accountCode) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

nlohmann::json TransactionDocument::toJson() const {
    nlohmann::json body = {
        {"information", information}, {"payerEmailID", payerEmailID}, {"description", description}};
    if (paymentID) body["paymentID"] = *paymentID;
    return body;
}

std::string gameDescription(const std::string& gameDocumentId) {
    return "Game ID: " + gameDocumentId;
}

std::string settingsDescription(std::int64_t amount) {
    if (amount == 1) return "account closure service fees";
    if (amount > 0) return "account funds";
    return "account closure";
}

Posting gamePosting(std::int64_t amount, const std::string& accountCode,
                    const std::string& gameDocumentId) {
    return Posting{amount, accountCode, gameDescription(gameDocumentId), kGamePayerEmail,
                   std::string(kGamePaymentId)};
}

void postTransaction(const LedgerAccess& ledger, const Posting& posting,
                     std::function<void()> followUp, DroppedCallback onDropped) {
    auto drop = [&ledger, &onDropped](const std::string& reason) {
        if (ledger.log) ledger.log->info("ledger: posting dropped: " + reason);
        if (onDropped) onDropped(reason);
    };
    if (!isLedgerAccount(posting.accountCode)) {
        drop("no such account");
        return;
    }
    std::string error;
    auto information = encodeInformation(posting.amount, ledger.random, &error);
    if (!information) {
        // Written wrong it would count as some other amount: refuse it instead.
        drop(error);
        return;
    }
    TransactionDocument doc{std::move(*information), posting.payerEmailID, posting.paymentID,
                            posting.description};
    engine::Log* log = ledger.log;
    std::string account = posting.accountCode;
    std::int64_t amount = posting.amount;
    ledger.store.insertDocument(
        ledger.database, ledgerCollection(posting.accountCode), doc.toJson(),
        [log, account, amount, followUp = std::move(followUp)](const store::StoredDocument& d) {
            if (log) {
                log->info("ledger: posted " + std::to_string(amount) + " to " + account + " as " +
                          d.documentId);
            }
            if (followUp) followUp();
        },
        [log, onDropped](const store::StoreFailure& f) {
            if (log) log->info("ledger: posting dropped: " + f.message);
            if (onDropped) onDropped(f.message);
        });
}

namespace {

void postFrom(const LedgerAccess& ledger, std::shared_ptr<std::vector<Posting>> postings,
              std::size_t next, std::function<void()> whenDone, DroppedCallback onDropped) {
    if (next >= postings->size()) {
        if (whenDone) whenDone();
        return;
    }
    // The access is copied: the chain lives on after the caller's frame.
    LedgerAccess copy = ledger;
    postTransaction(
        ledger, (*postings)[next],
        [copy, postings, next, whenDone = std::move(whenDone), onDropped] {
            postFrom(copy, postings, next + 1, whenDone, onDropped);
        },
        onDropped);
}

}  // namespace

void postInSequence(const LedgerAccess& ledger, std::vector<Posting> postings,
                    std::function<void()> whenDone, DroppedCallback onDropped) {
    postFrom(ledger, std::make_shared<std::vector<Posting>>(std::move(postings)), 0,
             std::move(whenDone), std::move(onDropped));
}

long long sumOfLedger(const std::vector<store::StoredDocument>& documents) {
    long long sum = 0;
    for (const auto& doc : documents) {
        if (!doc.body.is_object()) continue;
        auto information = doc.body.find("information");
        if (information == doc.body.end()) continue;
        if (auto amount = amountOfInformation(*information)) sum += *amount;
    }
    return sum;
}

void computeBalance(store::DocumentStore& store, const std::string& database,
                    const std::string& accountCode, long long& accountBalance,
                    std::function<void(long long balance)> onComplete,
                    std::function<void()> onFailure, engine::Log* log) {
    accountBalance = 0;
    long long* target = &accountBalance;
    store.listDocuments(
        database, ledgerCollection(accountCode),
        [target,
         onComplete = std::move(onComplete)](const std::vector<store::StoredDocument>& documents) {
            *target = sumOfLedger(documents);
            if (onComplete) onComplete(*target);
        },
        [log, target, onFailure = std::move(onFailure)](const store::StoreFailure& f) {
            if (log) log->info("ledger: balance not read: " + f.message);
            *target = 0;
            if (onFailure) onFailure();
        });
}

}  // namespace vesk::account
