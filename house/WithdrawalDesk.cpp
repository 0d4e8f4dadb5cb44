/*
 * Turns each queued ask into one Run, a chain of store calls in which every step starts from the
 * callback of the one before. A new ask passes the answer, journal, open-request and ledger checks
 * before its plan is journaled, claimed and sent; a journaled one goes from the journal straight
 * to the claim. Every path ends in the desk's finished, which drops the ask and starts the next,
 * or in retryLater, which keeps it first in line and runs it from the top. The desk's lifetime is
 * checked before a callback touches the desk.
 */
#include "house/WithdrawalDesk.h"

#include <algorithm>

#include "account/AccountCode.h"
#include "account/Claim.h"
#include "account/DebitClaim.h"
#include "account/HouseRequests.h"
#include "account/Ledger.h"
#include "account/Withdrawal.h"
#include "account/WithdrawalRecords.h"

namespace vesk::house {

namespace {

using nlohmann::json;
namespace requests = account::house;

// Postings the house makes for a withdrawal name no payer: the player's payment service account
// is the operator's business, outside the ledger.
constexpr const char* kPayerEmail = "EMPTY";

// Empty when no claim id can be made from the ask's id. readJournal tests for that once, and the
// later steps dereference the result unchecked because each path to them passes through
// readJournal.
std::optional<std::string> journalId(const std::string& askId) {
    return account::claimId("w-", askId);
}

// A journal entry: the ask, the claim's id and the claim it was planned with.
struct Entry {
    std::string claimId;
    account::ClaimedDebit claimed;
    // The claim as JSON, kept beside its parsed form so that the claim document is written from
    // the journaled value itself and not built anew.
    json claim;
};

// Gives nothing unless the whole entry reads and names the ask's own account. The object test
// comes first because value() throws on other JSON types; a missing accountCode becomes null,
// which equals no string.
std::optional<Entry> readEntry(const json& body, const std::string& accountCode) {
    if (!body.is_object() || body.value("accountCode", json()) != accountCode) return std::nullopt;
    auto claimId = body.find("claimId");
    auto claim = body.find("claim");
    if (claimId == body.end() || !claimId->is_string() || claim == body.end()) return std::nullopt;
    auto claimed = account::readDebitClaim(*claim, accountCode);
    if (!claimed) return std::nullopt;
    return Entry{claimId->get<std::string>(), std::move(*claimed), *claim};
}

// An empty collection means the ledger of the posting's own account. The withdrawal request names
// its collection, so it goes there instead.
std::string collectionOf(const account::PreparedPosting& p) {
    return p.collection.empty() ? account::ledgerCollection(p.accountCode) : p.collection;
}

}  // namespace

// One attempt at one ask. No member of the desk holds it: the pending callbacks do, through
// shared_from_this, so it goes away when the last of them is released.
struct WithdrawalDesk::Run : std::enable_shared_from_this<WithdrawalDesk::Run> {
    WithdrawalDesk& desk;
    HouseContext& house;
    Ask ask;
    // Tells whether the desk has ended. The desk reference above may dangle from then on, so this
    // is asked before each use of it.
    engine::LifetimeWatch alive;

    Run(WithdrawalDesk& d, HouseContext& h, Ask a, engine::LifetimeWatch w)
        : desk(d), house(h), ask(std::move(a)), alive(std::move(w)) {}

    store::DocumentStore& store() { return house.store; }
    const std::string& db() const { return house.settings.database; }
    account::LedgerAccess ledger() {
        return account::LedgerAccess{house.store, house.random, &house.log(), db(), nullptr};
    }
    void note(const std::string& line) { house.log().info("withdrawal " + ask.id + ": " + line); }
    // Ends this attempt but not the ask: the desk begins again with a fresh Run, so nothing held
    // only in this one carries over.
    void failed(const std::string& why) {
        if (!alive.over()) desk.retryLater(ask.id + ": " + why);
    }
    // Ends the ask for good. The flag is true only when this run itself stored the answer.
    void finished(bool answered) {
        if (!alive.over()) desk.finished(ask.id, answered);
    }
    // Wraps a step as a store callback: it keeps the run alive until the call returns and drops
    // the result if the desk has ended meanwhile.
    template <class F>
    auto on(F f) {
        return [self = shared_from_this(), f = std::move(f)](auto&&... args) {
            if (!self->alive.over()) f(*self, std::forward<decltype(args)>(args)...);
        };
    }
    // For calls where no HTTP code has a meaning of its own: any failure leads to a retry.
    auto storeFailed(const std::string& what) {
        return on(
            [what](Run& r, const store::StoreFailure& f) { r.failed(what + ": " + f.message); });
    }

    // 1. An ask already answered is done: the device has its answer.
    void begin() {
        store().fetchDocument(db(), requests::kWithdrawalAnswers, ask.id,
                              on([](Run& r, const store::StoredDocument&) { r.finished(false); }),
                              on([](Run& r, const store::StoreFailure& f) {
                                  // Only a 404 shows that there is no answer yet. Any other
                                  // failure leaves that open, so the ask is retried and not
                                  // carried on.
                                  if (f.httpCode == 404) {
                                      r.readJournal();
                                  } else {
                                      r.failed("reading the answer: " + f.message);
                                  }
                              }));
    }

    // 2. A journal entry says the debit was planned: the same one is made, never a second.
    void readJournal() {
        auto id = journalId(ask.id);
        if (!id) {
            note("the ask's id is too long to journal; not served");
            finished(false);
            return;
        }
        store().fetchDocument(
            db(), requests::kWithdrawalJournal, *id, on([](Run& r, const store::StoredDocument& d) {
                auto entry = readEntry(d.body, r.ask.accountCode);
                // No new plan is made over an unreadable entry, because the debit it recorded may
                // already have been sent.
                if (!entry) {
                    r.note("the journal entry does not read; left for the operator");
                    r.finished(false);
                    return;
                }
                // Goes past checkOpen and the ledger on purpose: an earlier attempt may have
                // stored this ask's own request, which checkOpen would take for an open withdrawal
                // and refuse.
                r.claim(*entry);
            }),
            on([](Run& r, const store::StoreFailure& f) {
                if (f.httpCode == 404) {
                    r.checkOpen();
                } else {
                    r.failed("reading the journal: " + f.message);
                }
            }));
    }

    // 3. One open withdrawal per account: a request of the account not yet paid refuses this.
    void checkOpen() {
        store().findDocuments(
            db(), account::kWithdrawalCollection, "accountCode", ask.accountCode,
            on([](Run& r, const std::vector<store::StoredDocument>& found) {
                if (found.empty()) {
                    r.readLedger();
                    return;
                }
                // The requests are captured by value, since the listing answers after this
                // callback's argument is gone.
                r.store().listDocuments(
                    r.db(), account::kWithdrawalPaidCollection,
                    r.on([found](Run& r2, const std::vector<store::StoredDocument>& paid) {
                        for (const auto& request : found) {
                            auto record = account::paidRecordId(request.documentId);
                            // A request whose paid record id cannot be formed counts as unpaid, so
                            // doubt leads to a refusal and not to a second withdrawal.
                            bool isPaid = std::any_of(paid.begin(), paid.end(), [&](const auto& p) {
                                return record && p.documentId == *record;
                            });
                            if (!isPaid) {
                                r2.refuse("a withdrawal of this account is on its way", -1);
                                return;
                            }
                        }
                        r2.readLedger();
                    }),
                    r.storeFailed("listing the paid records"));
            }),
            storeFailed("finding the account's withdrawal requests"));
    }

    // 4. The balance, read afresh, and the debit of all of it planned and journaled.
    void readLedger() {
        store().listDocuments(db(), account::ledgerCollection(ask.accountCode),
                              on([](Run& r, const std::vector<store::StoredDocument>& documents) {
                                  r.plan(account::readLedger(documents));
                              }),
                              on([](Run& r, const store::StoreFailure& f) {
                                  // An opened account's ledger is there from its opening; none,
                                  // nothing to pay.
                                  if (f.httpCode == 404) {
                                      // Answered like an empty account, with a balance of 0, and
                                      // not retried.
                                      r.refuse("the balance is below 100", 0);
                                  } else {
                                      r.failed("reading the ledger: " + f.message);
                                  }
                              }));
    }

    void plan(const account::LedgerReading& reading) {
        long long balance = reading.balance;
        // A balance equal to the threshold is still paid out.
        if (balance < account::kWithdrawalThreshold) {
            refuse("the balance is below 100", balance);
            return;
        }
        account::LedgerAccess access = ledger();
        std::string reason;
        // The whole balance goes out as one negative posting: 250 becomes -250.
        auto debit = account::preparePosting(
            access,
            account::Posting{-balance, ask.accountCode, account::settingsDescription(-balance),
                             kPayerEmail, std::nullopt},
            reason);
        // Prepared before anything is journaled, so a fee that cannot be posted refuses the
        // withdrawal while the debit is still only a plan.
        auto fee = account::preparePosting(
            access,
            account::Posting{1, account::kHouseAccount, account::settingsDescription(1),
                             kPayerEmail, std::nullopt},
            reason);
        if (!debit || !fee) {
            note("nothing debited: " + reason);
            refuse("the balance cannot be withdrawn", balance);
            return;
        }
        account::PreparedPosting request;
        request.collection = account::kWithdrawalCollection;
        // The id is chosen now so that it is journaled with the plan; chosen at sending time, a
        // repeat would store a second request.
        request.documentId = store().newDocumentId(account::kWithdrawalCollection);
        // Reads the debit's id, so this must stay ahead of the move of the debit below. The amount
        // is the positive balance, unlike the debit's.
        request.body = {{"accountCode", ask.accountCode},
                        {"amount", balance},
                        {account::kDebitIdKey, debit->documentId},
                        {"askId", ask.id}};
        // The order matters: send stores the debit, then the request, then the fee, and withdrawn
        // takes the first follower to be the request.
        account::ClaimedDebit claimed{std::move(*debit), {std::move(request), std::move(*fee)}};
        // The claim id is made from the reading just used, so the debit is tied to the ledger
        // state its amount came from.
        Entry entry{account::debitClaimId(ask.accountCode, reading, 0), claimed,
                    account::debitClaimBody(ask.accountCode, claimed)};
        json body = {{"askId", ask.id},
                     {"accountCode", ask.accountCode},
                     {"claimId", entry.claimId},
                     {"claim", entry.claim}};
        account::claimById(store(), db(), requests::kWithdrawalJournal, *journalId(ask.id), body,
                           on([entry](Run& r, const account::ClaimResult& result) {
                               switch (result.outcome) {
                                   case account::ClaimResult::Outcome::held:
                                       r.claim(entry);
                                       return;
                                   case account::ClaimResult::Outcome::taken:
                                       // Another house journaled this ask first: its plan counts.
                                       r.readJournal();
                                       return;
                                   // The entry may or may not have been stored. The retry reads
                                   // the journal first and so finds it if it was.
                                   case account::ClaimResult::Outcome::unknown:
                                       r.failed("journaling: " + result.reason);
                                       return;
                               }
                           }));
    }

    // 5. The account's debit claim: the one every debit of the account takes on this reading of
    // its ledger.
    void claim(const Entry& entry) {
        account::claimById(
            store(), db(), account::kDebitClaimCollection, entry.claimId, entry.claim,
            on([entry](Run& r, const account::ClaimResult& result) {
                switch (result.outcome) {
                    case account::ClaimResult::Outcome::held:
                        // Only the holder of the claim sends its own plan and reports it as
                        // withdrawn.
                        r.send(entry.claimed, 0, [](Run& r2) { r2.withdrawn(); });
                        return;
                    case account::ClaimResult::Outcome::unknown:
                        r.failed("claiming the debit: " + result.reason);
                        return;
                    case account::ClaimResult::Outcome::taken:
                        break;
                }
                // Another debit of the account was planned on the same ledger: it is made (once,
                // by whoever gets to it) and this ask finds the balance gone.
                auto other = account::readDebitClaim(result.holder, r.ask.accountCode);
                // Without a readable claim the other debit cannot be completed. The ask leaves the
                // queue with no answer written.
                if (!other) {
                    r.note("the account's debit claim does not read; left for the operator");
                    r.finished(false);
                    return;
                }
                // The other plan is sent to its end before this ask is refused. If a step fails,
                // the retry comes back here through the journal and the same claim.
                r.send(*other, 0, [](Run& r2) {
                    r2.refuse("another withdrawal of this account was made at the same time", 0);
                });
            }));
    }

    // 6. The debit, then each follower, every one under its fixed id: sent again, stored once.
    void send(const account::ClaimedDebit& claimed, std::size_t at,
              std::function<void(Run&)> then) {
        // Position 0 is the debit and n is follower n - 1. With the request and the fee as
        // followers, positions 0, 1 and 2 are sent, and at 2 the test below fails and the final
        // step runs.
        const account::PreparedPosting& p = at == 0 ? claimed.debit : claimed.then[at - 1];
        store().insertDocumentWithId(
            db(), collectionOf(p), p.documentId, p.body,
            on([claimed, at, then](Run& r, const store::StoredDocument&) {
                if (at < claimed.then.size()) {
                    r.send(claimed, at + 1, then);
                } else {
                    then(r);
                }
            }),
            storeFailed(at == 0 ? "the debit" : "a posting after the debit"));
    }

    void withdrawn() {
        // The journal's plan is what was made; read it back for the device's answer.
        store().fetchDocument(db(), requests::kWithdrawalJournal, *journalId(ask.id),
                              on([](Run& r, const store::StoredDocument& d) {
                                  auto entry = readEntry(d.body, r.ask.accountCode);
                                  // The test for followers guards the front() below, which is
                                  // undefined on an empty vector.
                                  if (!entry || entry->claimed.then.empty()) {
                                      r.failed("the journal entry went unreadable");
                                      return;
                                  }
                                  const account::PreparedPosting& request =
                                      entry->claimed.then.front();
                                  r.answer({{requests::kAccountCode, r.ask.accountCode},
                                            {requests::kState, requests::kWithdrawn},
                                            {requests::kAmount, -entry->claimed.debit.amount},
                                            {requests::kWithdrawalId, request.documentId}});
                              }),
                              storeFailed("reading the journal back"));
    }

    // A negative balance means it was not read, as when an open request stops the ask, and the
    // answer then leaves it out.
    void refuse(const std::string& reason, long long balance) {
        note("refused: " + reason);
        json body = {{requests::kAccountCode, ask.accountCode},
                     {requests::kState, requests::kRefused},
                     {requests::kReason, reason}};
        if (balance >= 0) body[requests::kBalance] = balance;
        answer(body);
    }

    // 7. The device's answer, last: once it stands, the ask is done.
    void answer(const json& body) {
        // Stored under the ask's id, which is what begin looks for, so an ask has at most one
        // answer.
        store().insertDocumentWithId(
            db(), requests::kWithdrawalAnswers, ask.id, body,
            on([](Run& r, const store::StoredDocument&) { r.finished(true); }),
            on([](Run& r, const store::StoreFailure& f) {
                if (f.httpCode == 409) {
                    r.finished(false);  // answered already, by an earlier run
                } else {
                    r.failed("answering: " + f.message);
                }
            }));
    }
};

WithdrawalDesk::WithdrawalDesk() = default;

// The lifetime ends first, so that guarded callbacks still pending no longer reach the desk; then
// the timer is cancelled. house_ is null if the desk was never started.
WithdrawalDesk::~WithdrawalDesk() {
    lifetime_.end();
    if (retry_ && house_) house_->engine.timers().cancel(retry_);
}

std::vector<std::string> WithdrawalDesk::collections() const {
    return {requests::kWithdrawalAsks};
}

void WithdrawalDesk::start(HouseContext& house, std::function<void()> ready) {
    house_ = &house;
    // The journal needs no reading of its own: every ask not yet answered is handed again by
    // the first listing, and its entry found then.
    house.engine.post(lifetime_.guard([ready] { ready(); }));
}

void WithdrawalDesk::handle(const std::string& collection, const store::StoredDocument& document) {
    if (collection != requests::kWithdrawalAsks || !house_) return;
    if (known_.count(document.documentId)) return;
    const json& body = document.body;
    // A body that is not an object gives end(), so the one test below covers it and a missing key
    // alike.
    auto code = body.is_object() ? body.find(requests::kAccountCode) : body.end();
    if (code == body.end() || !code->is_string() ||
        !account::isPlayerAccount(code->get<std::string>())) {
        house_->log().info("withdrawal " + document.documentId + ": names no account; not served");
        // Remembered as well, so the same document handed again is not logged a second time.
        known_.insert(document.documentId);
        return;
    }
    known_.insert(document.documentId);
    queue_.push_back(Ask{document.documentId, code->get<std::string>()});
    // During a retry pause the new ask only queues: the failed one is at the front, and starting
    // now would cut its pause short.
    if (!busy_ && !retry_) next();
}

// Starts the front ask but leaves it in the queue; finished removes it. The busy test matters
// because handle may start a run before a next() posted by finished gets its turn.
void WithdrawalDesk::next() {
    if (busy_ || queue_.empty()) return;
    busy_ = true;
    // Must be made as a shared_ptr, since begin calls shared_from_this. The pointer here is
    // released on return, and the callbacks keep the run alive.
    auto run = std::make_shared<Run>(*this, *house_, queue_.front(), lifetime_.watch());
    run->begin();
}

void WithdrawalDesk::finished(const std::string& askId, bool answered) {
    busy_ = false;
    // Failures are counted in a row, so the next ask to fail starts again from the first delay.
    failures_ = 0;
    if (!queue_.empty() && queue_.front().id == askId) queue_.pop_front();
    if (answered) ++answered_;
    // Posted so that the finished run's callback returns before the next run begins; a long queue
    // does not nest calls.
    house_->engine.post(lifetime_.guard([this] { next(); }));
}

// The ask stays first in line: it is taken up again from its first step after a pause that
// doubles, and nothing of it is made twice, whichever step failed.
void WithdrawalDesk::retryLater(const std::string& why) {
    busy_ = false;
    ++failures_;
    const account::RetryPolicy& policy = house_->settings.retry;
    double delay = policy.firstDelayMs;
    // With a first delay of 500 and a longest of 3000, failures one to four wait 500, 1000, 2000
    // and 3000 ms: the fourth doubles to 4000 and is cut below. Stopping at the limit keeps the
    // value from growing with a long outage.
    for (int i = 1; i < failures_ && delay < policy.longestDelayMs; ++i)
        delay *= 2;
    delay = std::min(delay, policy.longestDelayMs);
    house_->log().info("withdrawal " + why + "; trying again in " +
                       std::to_string(static_cast<long>(delay)) + " ms");
    // While this id is set, handle does not start a run. The callback clears it first, so that
    // asks arriving later can start one again.
    retry_ = house_->engine.timers().once(delay, lifetime_.guard([this] {
        retry_ = 0;
        next();
    }));
}

}  // namespace vesk::house
