/*
 * Takes each journaled payment through rounds: access token, look-up, ledger check, claim, insert
 * of the credit. The steps are asynchronous, and the methods that need the journal entry find it
 * again, since it may have gone meanwhile. A round closes in end(), which frees the payment for
 * another round and tells the waiters; again() arms a timer before that, settled() forgets the
 * journal entry. The order matters: the credit's id and body are journaled before the claim, and
 * the claim must be held before the credit is sent, so a repeated round sends the same document.
 */
#include "account/PaymentSettler.h"

#include <algorithm>
#include <random>
#include <vector>

#include "account/Claim.h"

namespace vesk::account {

// Depends on the payment id alone, not on the account or the run, so two accounts that try to
// claim one payment meet at the same id. When nothing comes back, claim() puts the round off.
std::optional<std::string> paymentClaimId(const std::string& paymentId) {
    return claimId("payment-", paymentId);
}

// Needs the creditId filled in, which ledgerRead() does before a payment's first claim. claimed()
// reads accountCode back out of the holder's body to tell this account from another one.
nlohmann::json paymentClaimBody(const JournaledPayment& payment) {
    return {{"paymentId", payment.paymentId},
            {"accountCode", payment.accountCode},
            {"creditId", payment.creditId}};
}

bool ledgerHoldsCredit(const std::vector<store::StoredDocument>& documents,
                       const std::string& paymentId) {
    // A document counts only when its id is the same text and its amount is readable and above
    // zero. One that does not fit is passed over and the search goes on: with a -20 and a +20
    // under the same payment id, the second one gives the true.
    for (const auto& doc : documents) {
        if (!doc.body.is_object()) continue;
        auto id = doc.body.find("paymentID");
        if (id == doc.body.end() || !id->is_string() || *id != paymentId) continue;
        auto information = doc.body.find("information");
        if (information == doc.body.end()) continue;
        auto amount = amountOfInformation(*information);
        if (amount && *amount > 0) return true;
    }
    return false;
}

struct PaymentSettler::Core : std::enable_shared_from_this<PaymentSettler::Core> {
    // Lives from the first settle() of a payment until a settled round erases it in end(). It
    // outlasts failed rounds, so the failure count can lengthen the pause. A nonzero retry is a
    // timer that has not fired yet.
    struct Work {
        bool busy = false;
        int failures = 0;
        engine::TimerId retry = 0;
        std::string payerEmail = kNoPayerEmail;
        std::vector<std::function<void(const SettleRound&)>> waiters;
    };

    Core(PaymentSettlerContext c, PaymentJournal& j) : context(std::move(c)), journal(j) {}

    PaymentSettlerContext context;
    // Held by reference, like the engine and the store inside the context, so all of them must
    // outlive the settler.
    PaymentJournal& journal;
    std::map<std::string, Work> work;
    std::function<void(const std::string&, int)> credited;
    std::mt19937 jitter{std::random_device{}()};

    engine::Log& log() { return context.engine.log(); }
    void note(const std::string& id, const std::string& line) {
        log().info("payments: " + id + ": " + line);
    }

    // Wraps a callback so that it holds the core only weakly: an answer or timer that arrives
    // after the settler is gone does nothing. While the callback runs, the locked pointer keeps
    // the core alive. It must not be used in the constructor, where weak_from_this() is still
    // empty.
    template <class F>
    auto guarded(F f) {
        return [weak = weak_from_this(), f](auto&&... args) {
            if (auto core = weak.lock()) f(*core, std::forward<decltype(args)>(args)...);
        };
    }

    const JournaledPayment* entry(const std::string& id) const { return journal.find(id); }

    // Doubles the first delay for each further failure up to the longest one, then picks a random
    // point in the upper half, so that many payments do not retry in step. With a first delay of
    // 1000 and a longest of 60000, the third failure gives a base of 4000 and a pause of 2000 to
    // 4000 ms; the seventh reaches 64000, is cut to 60000 and gives 30000 to 60000.
    double delayAfter(int failures) {
        const RetryPolicy& policy = context.retry;
        double base = std::max(1.0, policy.firstDelayMs);
        for (int i = 1; i < failures && base < policy.longestDelayMs; ++i)
            base *= 2;
        base = std::min(base, std::max(1.0, policy.longestDelayMs));
        return std::uniform_real_distribution<double>(base / 2, base)(jitter);
    }

    void start(const std::string& id) {
        Work& w = work[id];
        // The caller's waiter is already in the list, so the round under way answers it too.
        if (w.busy) return;
        // A round asked for by hand replaces the one the timer would have started; left armed, the
        // timer would start another round later.
        if (w.retry) {
            context.engine.timers().cancel(w.retry);
            w.retry = 0;
        }
        if (!entry(id)) {
            end(id, SettleRound{.settled = true});
            return;
        }
        w.busy = true;
        // Cleared for each round, so that a round reports only an e-mail it has seen itself.
        w.payerEmail = kNoPayerEmail;
        auto base = usableRestBase(context.settings.restBaseAddress);
        if (!base) {
            note(id, "the payment service's address is not a usable https address");
            // On a later loop turn, like every other end of a round.
            context.engine.post(guarded([id](Core& c) { c.again(id, "no service address"); }));
            return;
        }
        const PaymentServiceSettings& s = context.settings;
        log().addSecret(s.productionClientSecret);
        // The encoded form is registered as well as the secret: it does not contain the secret's
        // text, yet it decodes to it. Both are registered before the request that carries them.
        log().addSecret(basicCredentials(s.productionClientId, s.productionClientSecret));
        context.engine.http().request(
            tokenRequest(*base, s),
            guarded([id, base = *base](Core& c, const engine::HttpResponse& r) {
                c.tokenAnswered(id, base, r);
            }));
    }

    void tokenAnswered(const std::string& id, const std::string& base,
                       const engine::HttpResponse& r) {
        std::optional<std::string> token;
        // The token is used for this round's look-up and then dropped; the next round asks for a
        // new one.
        if (r.ok() && !r.body.empty()) token = accessTokenOf(r.body);
        if (!token) {
            again(id, "no access token (HTTP " + std::to_string(r.status) + ")");
            return;
        }
        log().addSecret(*token);
        context.engine.http().request(
            lookupRequest(base, id, *token, context.settings.requestTimeoutMs),
            guarded([id](Core& c, const engine::HttpResponse& a) { c.lookedUp(id, a); }));
    }

    void lookedUp(const std::string& id, const engine::HttpResponse& r) {
        const JournaledPayment* p = entry(id);
        if (!p) {
            end(id, SettleRound{.settled = true});
            return;
        }
        if (!r.ok() || r.body.empty()) {
            again(id, "the look-up failed (HTTP " + std::to_string(r.status) +
                          (r.error.empty() ? "" : ", " + r.error) + ")");
            return;
        }
        auto answer = nlohmann::json::parse(r.body, nullptr, false);
        if (answer.is_discarded()) {
            again(id, "the look-up is not JSON");
            return;
        }
        // Asked before the conditions, because this answer is final. Such a payment would fail the
        // walk below as well, and would then be looked up again without end.
        if (paymentNotTaken(answer, id)) {
            note(id, "the service says nothing was taken; it leaves the journal");
            journal.forget(id);
            end(id, SettleRound{.settled = true});
            return;
        }
        // The conditions of the walk, found anywhere in the answer; then the same facts read at
        // their own places, so that no value elsewhere in the answer can stand in for them.
        FundingVerification v;
        v.amount = p->amount;
        v.paymentId = id;
        bool walked = walkPayment(answer, v, {});
        // Kept before the result is judged, so that the waiters of a failed round also get the
        // e-mail, and ledgerRead() can put it into the credit.
        work[id].payerEmail = v.payerEmail;
        if (!walked) {
            again(id, "the look-up does not confirm the payment yet");
            return;
        }
        if (auto mismatch = paymentMismatch(answer, id, p->amount, context.settings)) {
            again(id, "the look-up does not confirm the payment: " + *mismatch);
            return;
        }
        // An empty creditId means no credit was ever fixed, so older credits must be ruled out
        // first. With one fixed, the ledger is skipped: it may hold that very credit, stored by a
        // send whose answer was lost, and the round would then end as not credited.
        if (p->creditId.empty()) {
            readLedger(id);
        } else {
            claim(id);
        }
    }

    // Credits of this payment that an older run stored or still sends count: it is not credited
    // again. A ledger that cannot be read says nothing either way, so it is read again later.
    void readLedger(const std::string& id) {
        const JournaledPayment* p = entry(id);
        context.store.listDocuments(
            context.database, ledgerCollection(p->accountCode),
            guarded([id](Core& c, const std::vector<store::StoredDocument>& documents) {
                c.ledgerRead(id, documents);
            }),
            guarded([id](Core& c, const store::StoreFailure& f) {
                c.again(id, "the ledger could not be read (" + f.message + ")");
            }));
    }

    void ledgerRead(const std::string& id, const std::vector<store::StoredDocument>& documents) {
        const JournaledPayment* p = entry(id);
        if (!p) {
            end(id, SettleRound{.settled = true});
            return;
        }
        const std::string account = p->accountCode;
        bool held = ledgerHoldsCredit(documents, id);
        if (!held && context.postings) {
            // A credit can also wait in the posting queue without being in the ledger yet. An
            // empty collection marks a ledger posting, and the account, the payment id and an
            // amount above zero must all match.
            held = context.postings->holds([&](const PreparedPosting& q) {
                auto pid = q.body.find("paymentID");
                return q.collection.empty() && q.accountCode == account && q.amount > 0 &&
                       pid != q.body.end() && *pid == id;
            });
        }
        if (held) {
            note(id, "the ledger holds its credit already; not credited again");
            settled(id, false);
            return;
        }
        // The credit is fixed now, before it is claimed, and kept with the payment: whoever sends
        // it, and however often, sends this one document.
        LedgerAccess ledger{context.store, context.random, &log(), context.database, nullptr};
        std::string reason;
        auto credit = preparePosting(
            ledger,
            Posting{p->amount, account, settingsDescription(p->amount), work[id].payerEmail, id},
            reason);
        if (!credit) {
            again(id, "no credit can be made (" + reason + ")");
            return;
        }
        JournaledPayment next = *p;
        next.creditId = credit->documentId;
        next.creditBody = credit->body;
        // The claim names this creditId, so the id has to be in the journal first. A run that
        // stops after the claim then finds the same id and body at the next start instead of
        // making a second credit.
        if (!journal.record(next)) {
            again(id, "the credit could not be written down");
            return;
        }
        claim(id);
    }

    void claim(const std::string& id) {
        const JournaledPayment* p = entry(id);
        auto claimIdOf = paymentClaimId(id);
        if (!claimIdOf) {
            again(id, "the payment id is too long to claim");
            return;
        }
        claimById(context.store, context.database, kPaymentClaimCollection, *claimIdOf,
                  paymentClaimBody(*p),
                  guarded([id](Core& c, const ClaimResult& r) { c.claimed(id, r); }));
    }

    // Three ways on: a held claim sends the credit, an unknown outcome keeps the payment and
    // claims again with the same body in a later round, and a taken claim ends the payment here
    // without a credit. A taken claim is final, even when the holder is this same account.
    void claimed(const std::string& id, const ClaimResult& r) {
        const JournaledPayment* p = entry(id);
        if (!p) {
            end(id, SettleRound{.settled = true});
            return;
        }
        switch (r.outcome) {
            case ClaimResult::Outcome::held:
                sendCredit(id);
                return;
            case ClaimResult::Outcome::unknown:
                again(id, "the claim could not be made (" + r.reason + ")");
                return;
            case ClaimResult::Outcome::taken: {
                std::string holder = r.holder.is_object() && r.holder.contains("accountCode")
                                         ? r.holder["accountCode"].dump()
                                         : std::string("someone else");
                if (r.holder.is_object() && r.holder.value("accountCode", "") == p->accountCode) {
                    note(id,
                         "this account claimed it from another copy of the game; that copy "
                         "credits it");
                } else {
                    note(id, "refused: the payment is claimed for account " + holder + ", not " +
                                 p->accountCode + "; not credited here");
                }
                settled(id, false);
                return;
            }
        }
    }

    void sendCredit(const std::string& id) {
        const JournaledPayment* p = entry(id);
        // Every retry sends the id and body from the journal, so a send whose answer was lost is
        // repeated under the same id rather than added under a new one.
        context.store.insertDocumentWithId(
            context.database, ledgerCollection(p->accountCode), p->creditId, p->creditBody,
            guarded([id](Core& c, const store::StoredDocument&) { c.creditStored(id); }),
            guarded([id](Core& c, const store::StoreFailure& f) {
                c.again(id, "the credit is not stored yet (" + f.message + ", HTTP " +
                                std::to_string(f.httpCode) + ")");
            }));
    }

    void creditStored(const std::string& id) {
        const JournaledPayment* p = entry(id);
        if (!p) {
            end(id, SettleRound{.settled = true});
            return;
        }
        // Copied out because settled() forgets the journal entry that p points to. The waiters
        // hear of the round inside settled(), so they run before the credited listener, and both
        // find the payment gone from the journal.
        const std::string account = p->accountCode;
        const int amount = p->amount;
        note(id, "credited " + std::to_string(amount) + " to " + account);
        settled(id, true);
        if (credited) credited(account, amount);
    }

    void settled(const std::string& id, bool creditedNow) {
        journal.forget(id);
        end(id, SettleRound{.credited = creditedNow, .settled = true});
    }

    // Nothing can be said yet: the payment stays, and is looked up again after a pause.
    void again(const std::string& id, const std::string& why) {
        // The timer is armed before end(), so the payment is retried even if nobody asks again.
        // The waiters are told now with an unsettled round; they do not hear of the retry unless
        // they call settle() again.
        Work& w = work[id];
        double delay = delayAfter(++w.failures);
        note(id, why + "; looked up again in " + std::to_string(static_cast<long>(delay)) + " ms");
        w.retry = context.engine.timers().once(delay, guarded([id](Core& c) {
                                                   auto it = c.work.find(id);
                                                   if (it == c.work.end()) return;
                                                   it->second.retry = 0;
                                                   c.start(id);
                                               }));
        end(id, SettleRound{});
    }

    void end(const std::string& id, SettleRound round) {
        auto it = work.find(id);
        if (it == work.end()) return;
        Work& w = it->second;
        w.busy = false;
        round.payerEmail = w.payerEmail;
        // The list is moved out and the entry reset or erased before any waiter runs. A waiter may
        // call settle() for the same payment, which adds to the map and starts a new round; w must
        // not be used after the erase.
        auto waiters = std::move(w.waiters);
        w.waiters.clear();
        if (round.settled) {
            if (w.retry) context.engine.timers().cancel(w.retry);
            work.erase(it);
        }
        for (auto& waiter : waiters)
            if (waiter) waiter(round);
    }
};

PaymentSettler::PaymentSettler(PaymentSettlerContext context, PaymentJournal& journal)
    : core_(std::make_shared<Core>(std::move(context), journal)) {}

// Only timers need cancelling. Requests still out come back through guarded() and find no core.
PaymentSettler::~PaymentSettler() {
    for (auto& [id, w] : core_->work)
        if (w.retry) core_->context.engine.timers().cancel(w.retry);
}

bool PaymentSettler::record(const std::string& paymentId, int amount, const std::string& state,
                            const std::string& accountCode) {
    if (const JournaledPayment* known = core_->journal.find(paymentId)) {
        // The game knows it already (the desktop sheet wrote it down at its creation).
        if (known->amount != amount || known->accountCode != accountCode)
            core_->note(paymentId,
                        "heard of again with another amount or account; kept as first "
                        "written");
        return true;
    }
    // The empty creditId and body mark a payment without a fixed credit, which sends its first
    // confirmed round through the ledger check.
    return core_->journal.record(JournaledPayment{paymentId, amount, state, accountCode, {}, {}});
}

void PaymentSettler::settle(const std::string& paymentId,
                            std::function<void(const SettleRound&)> round) {
    // With neither an entry nor a round there is nothing to do, and the answer is posted so that
    // the callback never runs inside this call.
    if (!core_->journal.find(paymentId) && !core_->work.count(paymentId)) {
        if (round) {
            core_->context.engine.post([round] { round(SettleRound{.settled = true}); });
        }
        return;
    }
    // The waiter goes in before start(), because start() can end the round at once when the
    // journal no longer has the payment.
    core_->work[paymentId].waiters.push_back(std::move(round));
    core_->start(paymentId);
}

void PaymentSettler::settleAll(std::function<void()> done) {
    // The ids are copied first, so that a round that changes the journal cannot disturb the loop
    // over it.
    std::vector<std::string> ids;
    for (const auto& p : core_->journal.payments())
        ids.push_back(p.paymentId);
    // Shared by all the callbacks and counted down once per ended round: with three payments, done
    // runs at the third end. Ended does not mean settled; some may be waiting for their retry. A
    // payment already in a round is joined, not started twice.
    auto left = std::make_shared<std::size_t>(ids.size());
    if (ids.empty()) {
        if (done) core_->context.engine.post(done);
        return;
    }
    for (const auto& id : ids) {
        settle(id, [left, done](const SettleRound&) {
            if (--*left == 0 && done) done();
        });
    }
}

void PaymentSettler::setCredited(std::function<void(const std::string& account, int amount)> f) {
    core_->credited = std::move(f);
}

std::size_t PaymentSettler::unsettled() const {
    return core_->journal.payments().size();
}

const PaymentJournal& PaymentSettler::journal() const {
    return core_->journal;
}

}  // namespace vesk::account
