/*
 * Turns amounts of money into transaction documents in a store, and listed documents back into a
 * balance. A posting is first prepared, which checks it and fixes its id and encoded body. It then
 * goes to the posting queue as part of a chain or, when the access holds no queue, straight to the
 * store for a single attempt; in that case a sequence moves on from the store's confirmation of
 * the posting before. Balances are summed anew from a listing of the account's collection on each
 * request. Outcomes reach the caller through callbacks.
 */
#include "account/Ledger.h"

#include <memory>

#include "account/PostingQueue.h"

namespace vesk::account {

std::string ledgerCollection(const std::string& accountCode) {
    return "transactions-" + accountCode;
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
    // Exactly 1 has to be tested before the positive amounts, which would include it: 1 gives the
    // fee text, 50 gives "account funds", and 0 or -50 gives "account closure".
    if (amount == 1) return "account closure service fees";
    if (amount > 0) return "account funds";
    return "account closure";
}

Posting gamePosting(std::int64_t amount, const std::string& accountCode,
                    const std::string& gameDocumentId) {
    return Posting{amount, accountCode, gameDescription(gameDocumentId), kGamePayerEmail,
                   std::string(kGamePaymentId)};
}

std::optional<PreparedPosting> preparePosting(const LedgerAccess& ledger, const Posting& posting,
                                              std::string& reason) {
    if (!isLedgerAccount(posting.accountCode)) {
        reason = "no such account";
        return std::nullopt;
    }
    auto information = encodeInformation(posting.amount, ledger.random, &reason);
    if (!information) {
        // Written wrong it would count as some other amount: refuse it instead.
        return std::nullopt;
    }
    TransactionDocument doc{std::move(*information), posting.payerEmailID, posting.paymentID,
                            posting.description};
    // An id given by the caller is used as it is; otherwise one is drawn now, so that id and body
    // are settled before anything is sent. The account code travels along because the collection's
    // name is built from it again when the document is inserted.
    PreparedPosting prepared{
        posting.accountCode, posting.amount,
        posting.documentId ? *posting.documentId
                           : ledger.store.newDocumentId(ledgerCollection(posting.accountCode)),
        doc.toJson()};
    // dump() is called for its check alone and its text is thrown away: by default the library
    // throws on a string that is not valid UTF-8.
    try {
        (void)prepared.body.dump();
    } catch (const nlohmann::json::exception&) {
        // Text that is not UTF-8 no store takes; sending it again would never help.
        reason = "a text of the posting is not UTF-8";
        return std::nullopt;
    }
    return prepared;
}

namespace {

void drop(const LedgerAccess& ledger, const DroppedCallback& onDropped, const std::string& reason) {
    if (ledger.log) ledger.log->info("ledger: posting dropped: " + reason);
    if (onDropped) onDropped(reason);
}

// One attempt, for callers without a queue.
void postOnce(const LedgerAccess& ledger, const PreparedPosting& p, std::function<void()> followUp,
              DroppedCallback onDropped) {
    // The store may answer after this call has returned, when ledger and p can be gone. The
    // callbacks therefore hold the log pointer and copies of the account and amount; the log
    // itself has to outlive the request.
    engine::Log* log = ledger.log;
    ledger.store.insertDocumentWithId(
        ledger.database, ledgerCollection(p.accountCode), p.documentId, p.body,
        [log, account = p.accountCode, amount = p.amount,
         followUp = std::move(followUp)](const store::StoredDocument& d) {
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

// Walks the list by handing each posting a follow-up that calls this function with the next index.
// For three postings it runs with 0, 1 and 2, and the call with 3 runs whenDone; an empty list
// gets there at once. A dropped posting never runs its follow-up, so the chain stops there and
// whenDone does not run.
void postFrom(const LedgerAccess& ledger, std::shared_ptr<std::vector<Posting>> postings,
              std::size_t next, std::function<void()> whenDone, DroppedCallback onDropped) {
    if (next >= postings->size()) {
        if (whenDone) whenDone();
        return;
    }
    // The access is copied: the chain lives on after the caller's frame.
    LedgerAccess copy = ledger;
    // The copy still refers to the caller's store and random generator, so both must outlive the
    // chain. The postings are shared rather than copied into each step.
    postTransaction(
        ledger, (*postings)[next],
        [copy, postings, next, whenDone = std::move(whenDone), onDropped] {
            postFrom(copy, postings, next + 1, whenDone, onDropped);
        },
        onDropped);
}

}  // namespace

void postTransaction(const LedgerAccess& ledger, const Posting& posting,
                     std::function<void()> followUp, DroppedCallback onDropped) {
    std::string reason;
    auto prepared = preparePosting(ledger, posting, reason);
    if (!prepared) {
        drop(ledger, onDropped, reason);
        return;
    }
    if (!ledger.postings) {
        postOnce(ledger, *prepared, std::move(followUp), std::move(onDropped));
        return;
    }
    std::vector<PreparedPosting> chain;
    chain.push_back(std::move(*prepared));
    // A single posting is a chain of one. onDropped had its use in the refusal above and is not
    // handed to the queue.
    ledger.postings->add(ledger.database, std::move(chain), std::move(followUp));
}

void postInSequence(const LedgerAccess& ledger, std::vector<Posting> postings,
                    std::function<void()> whenDone, DroppedCallback onDropped) {
    if (!ledger.postings) {
        // Here each posting is prepared only when its turn comes, so one that cannot be made is
        // found after those before it are stored.
        postFrom(ledger, std::make_shared<std::vector<Posting>>(std::move(postings)), 0,
                 std::move(whenDone), std::move(onDropped));
        return;
    }
    // The whole chain is fixed and saved before its first posting goes out.
    std::vector<PreparedPosting> prepared;
    // Holds the reason of the first posting that could not be prepared and stays empty for a whole
    // chain. If the second of three has an unknown account, one posting is prepared, the reason is
    // "no such account" and the third is not looked at.
    std::optional<std::string> endsShort;
    for (const Posting& posting : postings) {
        std::string reason;
        auto p = preparePosting(ledger, posting, reason);
        if (!p) {
            endsShort = reason;
            break;
        }
        prepared.push_back(std::move(*p));
    }
    // With no posting ahead of the refused one there is nothing to queue. An empty input list has
    // no reason set, so it does not stop here and goes on to the queue as an empty chain.
    if (endsShort && prepared.empty()) {
        drop(ledger, onDropped, *endsShort);
        return;
    }
    if (endsShort && ledger.log) {
        ledger.log->info("ledger: a chain ends short after " + std::to_string(prepared.size()) +
                         " posting(s): " + *endsShort);
    }
    ledger.postings->add(ledger.database, std::move(prepared), std::move(whenDone),
                         std::move(endsShort), std::move(onDropped));
}

long long sumOfLedger(const std::vector<store::StoredDocument>& documents) {
    long long sum = 0;
    for (const auto& doc : documents) {
        if (!doc.body.is_object()) continue;
        auto information = doc.body.find("information");
        if (information == doc.body.end()) continue;
        // Information that does not decode adds nothing: documents of 50, an undecodable one and
        // -20 give 30.
        if (auto amount = amountOfInformation(*information)) sum += *amount;
    }
    return sum;
}

void computeBalance(store::DocumentStore& store, const std::string& database,
                    const std::string& accountCode, long long& accountBalance,
                    std::function<void(long long balance)> onComplete,
                    std::function<void()> onFailure, engine::Log* log) {
    // Cleared before the listing starts, so an old balance is not shown while the answer is
    // awaited. The callbacks write through the pointer before they call back, so the caller's
    // variable is already up to date in onComplete and onFailure.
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
