/*
 * Debits a ledger by first storing the plan of the debit, so that a lost answer can be followed up
 * instead of planned anew. claimDebit lists the ledger, lets a hook plan on the balance, and
 * stores the plan under an id derived from the debits listed; other hooks then say who holds it.
 * sendClaimedDebit makes the debit a claim names and finds out whether it was stored.
 * postCoveredDebit joins the two in rounds, until its debit is handed on, refused or given up. The
 * state of a run lives in a shared object that the store's callbacks keep alive.
 */
#include "account/DebitClaim.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "account/Claim.h"

namespace vesk::account {

namespace {

using nlohmann::json;

// Claims found unreadable under one reading before the debit gives up. Our writers never make
// one; a few rounds let a damaged claim never lock an account.
constexpr int kClaimRounds = 4;
// A debit is followed by a fee and a request; anything much longer is not ours.
constexpr std::size_t kMaxFollowers = 8;

// FNV-1a, 64 bits: the same digest on every device, whatever the platform.
std::string digestOf(const std::vector<std::string>& ids) {
    std::uint64_t h = 1469598103934665603ULL;
    auto add = [&h](unsigned char c) {
        h ^= c;
        h *= 1099511628211ULL;
    };
    // The result depends on the order of the ids, so two readers agree only when both pass them
    // sorted, as readLedger does.
    for (const std::string& id : ids) {
        for (unsigned char c : id)
            add(c);
        // Without the zero byte the lists {ab, c} and {a, bc} would feed the same bytes.
        add(0);  // no two lists of ids join into the same bytes
    }
    static const char* hex = "0123456789abcdef";
    std::string out(16, '0');
    // Filled from the last digit back, lowest four bits first, so leading zeros stay and the
    // digest is always 16 characters long.
    for (int i = 15; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = hex[h & 15];
        h >>= 4;
    }
    return out;
}

// What one claimDebit call carries from callback to callback. `planned` and `body` are set once,
// before round 0, and every round sends that same body; only the claim's id changes with the
// round.
struct ClaimRun {
    LedgerAccess ledger;
    std::string accountCode;
    DebitClaimHooks hooks;
    std::function<bool()> wanted;
    LedgerReading reading;
    ClaimedDebit planned;
    json body;

    // An empty `wanted` means the owner never withdraws. Each store callback asks this before it
    // touches a hook, since the hooks may refer to an owner that has gone.
    bool on() const { return !wanted || wanted(); }
    void note(const std::string& line) const {
        if (ledger.log) ledger.log->info(line);
    }
    void fail(const std::string& why) const {
        note("debit claim: " + why);
        if (hooks.failed) hooks.failed(why);
    }
};

// Tries to store the plan under the id of this round. Only an unreadable holder leads to another
// round; every other answer ends the run through exactly one of `held`, `taken` and `failed`.
void claimRound(const std::shared_ptr<ClaimRun>& run, int round) {
    claimById(run->ledger.store, run->ledger.database, kDebitClaimCollection,
              debitClaimId(run->accountCode, run->reading, round), run->body,
              [run, round](const ClaimResult& result) {
                  if (!run->on()) return;
                  switch (result.outcome) {
                      case ClaimResult::Outcome::held:
                          // The balance handed on is the one the plan was made on, from before
                          // this debit.
                          if (run->hooks.held) run->hooks.held(run->planned, run->reading.balance);
                          return;
                      case ClaimResult::Outcome::unknown:
                          run->fail("the claim was not stored: " + result.reason);
                          return;
                      case ClaimResult::Outcome::taken:
                          break;
                  }
                  // A holder that reads back as a proper claim must be finished by whoever meets
                  // it. One that does not can never be finished, so the next round steps past it.
                  if (auto other = readDebitClaim(result.holder, run->accountCode)) {
                      run->note("debit claim: another debit of " +
                                std::to_string(other->debit.amount) +
                                " holds the claim; finishing it first");
                      if (run->hooks.taken) run->hooks.taken(*other, run->reading.balance);
                      return;
                  }
                  // Rounds run from 0 to 3: an unreadable claim met in round 3 gives 3 + 1 >= 4
                  // and ends the run.
                  if (round + 1 >= kClaimRounds) {
                      run->fail("every claim under this reading of the ledger is unreadable");
                      return;
                  }
                  run->note("debit claim: an unreadable claim is passed over");
                  claimRound(run, round + 1);
              });
}

// Rounds of a covered debit: a debit found holding the claim is finished and the ledger read
// again, a claim the store could not confirm is sent again; at most this many in all.
constexpr int kCoveredRounds = 4;

// What a covered debit keeps over its rounds. Each round reads the ledger and plans afresh, but
// the callbacks, the posting asked for and the ids in `ours` stay the same.
struct CoveredRun {
    LedgerAccess ledger;
    Posting debit;
    std::vector<Posting> then;
    std::function<void()> whenDone;
    DroppedCallback onShort;
    DroppedCallback onFailed;
    // Why the latest plan gave nothing; `declined` passes it to `onShort`.
    std::string why;
    // The ids of the debits this run planned: a claim found holding one of them is its own,
    // stored by an earlier round whose answer was lost.
    std::vector<std::string> ours;

    void note(const std::string& line) const {
        if (ledger.log) ledger.log->info("ledger: " + line);
    }
    void failed(const std::string& reason) const {
        note(reason + "; the debit of " + debit.accountCode + " is not made");
        if (onFailed) onFailed(reason);
    }
};

// Without a queue each posting is sent once, the next when the one before is stored.
void sendInOrder(const LedgerAccess& ledger, std::shared_ptr<std::vector<PreparedPosting>> chain,
                 std::size_t next, std::function<void()> whenDone, DroppedCallback onDropped) {
    // Also the way out for an empty chain, which counts as done at once, in the caller's own turn.
    if (next >= chain->size()) {
        if (whenDone) whenDone();
        return;
    }
    // The chain is shared with the callback, so it outlives this call and the next step can index
    // into it again.
    const PreparedPosting& p = (*chain)[next];
    ledger.store.insertDocumentWithId(
        ledger.database, ledgerCollection(p.accountCode), p.documentId, p.body,
        [ledger, chain, next, whenDone, onDropped](const store::StoredDocument&) {
            sendInOrder(ledger, chain, next + 1, whenDone, onDropped);
        },
        [onDropped](const store::StoreFailure& f) {
            // A failure ends the chain here: the postings after this one are not sent and
            // `whenDone` does not run.
            if (onDropped) onDropped(f.message);
        });
}

// One round is one complete claimDebit: a new listing, a new plan, a new claim. That is what lets
// a later round see the balance left by a debit finished in an earlier one.
void coveredRound(const std::shared_ptr<CoveredRun>& run, int round) {
    auto again = [run, round](const std::string& why) {
        // Rounds 0 to 3 may run; a call to `again` in round 3 reports failure with the reason of
        // that last round.
        if (round + 1 < kCoveredRounds) {
            coveredRound(run, round + 1);
        } else {
            run->failed(why);
        }
    };
    DebitClaimHooks hooks;
    hooks.plan = [run](long long balance) -> std::optional<ClaimedDebit> {
        // The amount is negative, so its negation is what the balance must hold. For an amount of
        // -50 a balance of 49 is refused, while 50 passes and leaves nothing over.
        if (balance < -run->debit.amount) {
            run->why = "the balance " + std::to_string(balance) + " of " + run->debit.accountCode +
                       " does not cover " + std::to_string(-run->debit.amount);
            return std::nullopt;
        }
        auto debit = preparePosting(run->ledger, run->debit, run->why);
        if (!debit) return std::nullopt;
        ClaimedDebit claimed{std::move(*debit), {}};
        // Every follower is prepared before the claim is made, because the claim records them all.
        // If one cannot be prepared, the plan gives nothing and no claim is stored.
        for (const Posting& p : run->then) {
            auto prepared = preparePosting(run->ledger, p, run->why);
            if (!prepared) return std::nullopt;
            claimed.then.push_back(std::move(*prepared));
        }
        // Noted before the claim is sent, so that a later round can recognise this debit if the
        // answer to the claim is lost.
        run->ours.push_back(claimed.debit.documentId);
        return claimed;
    };
    hooks.held = [run](const ClaimedDebit& claimed, long long) {
        // The debit goes first, so that no follower is sent before the debit it depends on.
        std::vector<PreparedPosting> chain{claimed.debit};
        chain.insert(chain.end(), claimed.then.begin(), claimed.then.end());
        if (run->ledger.postings) {
            run->ledger.postings->add(run->ledger.database, std::move(chain), run->whenDone);
        } else {
            sendInOrder(run->ledger, std::make_shared<std::vector<PreparedPosting>>(chain), 0,
                        run->whenDone, run->onFailed);
        }
    };
    hooks.taken = [run, again](const ClaimedDebit& other, long long) {
        // The id of the debit document tells whose claim it is; the account code could not, as
        // every claim met here is for the same account.
        bool own = std::find(run->ours.begin(), run->ours.end(), other.debit.documentId) !=
                   run->ours.end();
        if (own) {
            // An earlier round's claim did get stored: that is this debit. Its followers are
            // sent one after the other, as the chain would have.
            ClaimedDebit alone{other.debit, {}};
            // Kept behind a shared pointer because a lambda's captures are const when it runs, and
            // the postings must still be moved out of it.
            auto followers = std::make_shared<std::vector<PreparedPosting>>(std::move(other.then));
            // Sent without its followers, since sendClaimedDebit would not keep them in order;
            // they are added only once the debit is known to be stored.
            sendClaimedDebit(
                run->ledger, alone,
                [run, followers, again](DebitOutcome outcome) {
                    if (outcome != DebitOutcome::stored) {
                        again("the claimed debit was not stored");
                    } else if (run->ledger.postings) {
                        run->ledger.postings->add(run->ledger.database, std::move(*followers),
                                                  run->whenDone);
                    } else {
                        sendInOrder(run->ledger, followers, 0, run->whenDone, run->onFailed);
                    }
                },
                {}, {});
            return;
        }
        // Someone else's debit of this account (a withdrawal on its way): it goes first, and
        // this one is planned on what it left.
        sendClaimedDebit(run->ledger, other,
                         [again](DebitOutcome outcome) {
                             // Both outcomes lead to another round; the text matters only when no
                             // round is left. After a stored debit the next listing holds one
                             // debit more, so the next claim gets a different id.
                             again(outcome == DebitOutcome::stored
                                       ? "the ledger keeps moving"
                                       : "another debit holds the claim and could not be finished");
                         },
                         {}, {});
    };
    // Ends the run without another round: the plan was turned down, not the store's answer lost,
    // so nothing was claimed in this round.
    hooks.declined = [run](long long) {
        run->note(run->why + "; nothing posted");
        if (run->onShort) run->onShort(run->why);
    };
    hooks.failed = [again](const std::string& why) { again(why); };
    // No `wanted` is passed, so a covered debit runs to its end whatever becomes of its caller.
    claimDebit(run->ledger, run->debit.accountCode, std::move(hooks), {});
}

}  // namespace

void postCoveredDebit(const LedgerAccess& ledger, const Posting& debit, std::vector<Posting> then,
                      std::function<void()> whenDone, DroppedCallback onShort,
                      DroppedCallback onFailed) {
    // Amounts are signed: -50 takes from the account, while zero or more takes nothing and needs
    // no claim. The house's own debits and codes that are no ledger account skip the claim too.
    if (debit.amount >= 0 || !isLedgerAccount(debit.accountCode) ||
        debit.accountCode == kHouseAccount) {
        // Nothing to cover: posted as any other.
        std::vector<Posting> chain{debit};
        chain.insert(chain.end(), then.begin(), then.end());
        // No balance is read on this path, so `onShort` is never called.
        postInSequence(ledger, std::move(chain), std::move(whenDone), std::move(onFailed));
        return;
    }
    coveredRound(std::make_shared<CoveredRun>(CoveredRun{ledger,
                                                         debit,
                                                         std::move(then),
                                                         std::move(whenDone),
                                                         std::move(onShort),
                                                         std::move(onFailed),
                                                         {},
                                                         {}}),
                 0);
}

LedgerReading readLedger(const std::vector<store::StoredDocument>& documents) {
    LedgerReading reading;
    reading.balance = sumOfLedger(documents);
    std::vector<std::string> debits;
    for (const auto& doc : documents) {
        // Documents without a readable amount are passed over here, so they do not count as debits
        // and cannot change the claim's id.
        if (!doc.body.is_object()) continue;
        auto information = doc.body.find("information");
        if (information == doc.body.end()) continue;
        auto amount = amountOfInformation(*information);
        // Credits and zero amounts are left out. With amounts 100, -30 and -20 the reading counts
        // 2 debits, and a further credit of 40 changes the balance but not the claim's id.
        if (amount && *amount < 0) debits.push_back(doc.documentId);
    }
    // Devices' clocks differ, so the store's order is not the order debits were made in; the set
    // of them is the same for every reader.
    std::sort(debits.begin(), debits.end());
    reading.debits = debits.size();
    reading.digest = digestOf(debits);
    return reading;
}

// For account 123456789012 with two debits, round 0 gives `123456789012-2-`, the 16 digit digest
// and `-0`. Digits, letters and dashes are all it holds, so it needs no escaping by claimId.
std::string debitClaimId(const std::string& accountCode, const LedgerReading& reading, int round) {
    return accountCode + "-" + std::to_string(reading.debits) + "-" + reading.digest + "-" +
           std::to_string(round);
}

json debitClaimBody(const std::string& accountCode, const ClaimedDebit& claimed) {
    // Written even when there are no followers, because readDebitClaim refuses a claim whose
    // `then` is not an array.
    json then = json::array();
    for (const PreparedPosting& p : claimed.then)
        then.push_back(writePosting(p));
    return {{"accountCode", accountCode}, {"debit", writePosting(claimed.debit)}, {"then", then}};
}

// Checks the whole claim before giving any of it back: one bad follower makes the claim
// unreadable, so no caller acts on half of it. Changing what is accepted here changes which claims
// are passed over, and readers that differ could settle on different rounds.
std::optional<ClaimedDebit> readDebitClaim(const json& body, const std::string& accountCode) {
    if (!body.is_object()) return std::nullopt;
    auto code = body.find("accountCode");
    auto debit = body.find("debit");
    auto then = body.find("then");
    // Comparing the JSON value with a string is simply false when it holds another type, so no
    // type check is needed first.
    if (code == body.end() || *code != accountCode || debit == body.end() || then == body.end() ||
        !then->is_array() || then->size() > kMaxFollowers)
        return std::nullopt;
    ClaimedDebit claimed;
    auto d = readPosting(*debit);
    // An empty collection marks a posting to the account's ledger. The debit must be one of those,
    // for this very account, and below zero.
    if (!d || !d->collection.empty() || d->accountCode != accountCode || d->amount >= 0)
        return std::nullopt;
    claimed.debit = std::move(*d);
    for (const json& entry : *then) {
        auto p = readPosting(entry);
        // The sign is checked only for followers that go to a ledger; one that names its own
        // collection may carry any amount.
        if (!p || (p->collection.empty() && p->amount < 0)) return std::nullopt;
        claimed.then.push_back(std::move(*p));
    }
    return claimed;
}

void claimDebit(const LedgerAccess& ledger, const std::string& accountCode, DebitClaimHooks hooks,
                std::function<bool()> wanted) {
    auto run = std::make_shared<ClaimRun>(
        ClaimRun{ledger, accountCode, std::move(hooks), std::move(wanted), {}, {}, {}});
    ledger.store.listDocuments(
        ledger.database, ledgerCollection(accountCode),
        [run](const std::vector<store::StoredDocument>& documents) {
            if (!run->on()) return;
            run->reading = readLedger(documents);
            std::optional<ClaimedDebit> planned;
            // A missing `plan` hook counts as having nothing to debit and ends in `declined`.
            if (run->hooks.plan) planned = run->hooks.plan(run->reading.balance);
            if (!planned) {
                if (run->hooks.declined) run->hooks.declined(run->reading.balance);
                return;
            }
            run->planned = std::move(*planned);
            // Built once and reused for each round. claimById recognises a repeat by equal bodies,
            // so a body rebuilt with any difference would look like another claimant.
            run->body = debitClaimBody(run->accountCode, run->planned);
            claimRound(run, 0);
        },
        [run](const store::StoreFailure& f) {
            if (!run->on()) return;
            run->fail("the ledger was not read: " + f.message);
        });
}

void sendClaimedDebit(const LedgerAccess& ledger, const ClaimedDebit& claimed,
                      std::function<void(DebitOutcome)> done, std::function<void()> followersStored,
                      std::function<bool()> wanted) {
    // Once this says no, an answer is dropped whole: neither the queue nor `done` hears of it.
    auto on = [wanted] { return !wanted || wanted(); };
    // The queue is told before the insert goes out, so it already has the debit and its followers
    // when the answer comes, or if none does. The 0 used without a queue is never passed on.
    std::uint64_t held = ledger.postings ? ledger.postings->holdUntilKnown(
                                               ledger.database, claimed.debit, claimed.then)
                                         : 0;
    // The only place where an outcome is acted on. It holds copies of the ledger access and the
    // claim, since the caller's may be gone when the store answers.
    auto finish = [ledger, claimed, held, done = std::move(done),
                   followersStored = std::move(followersStored)](DebitOutcome outcome) {
        PostingQueue* queue = ledger.postings;
        if (queue) {
            // An unknown debit is neither confirmed nor dropped, so its followers must not be sent
            // yet.
            if (outcome == DebitOutcome::unknown) {
                queue->unknown(held);
            } else {
                queue->known(held, outcome == DebitOutcome::stored, followersStored);
            }
        } else if (outcome == DebitOutcome::stored) {
            // Without a queue each follower is sent once.
            engine::Log* log = ledger.log;
            // All are sent at once without waiting for each other, and a failure is only logged,
            // so one follower failing does not hold back the rest.
            for (const PreparedPosting& p : claimed.then) {
                ledger.store.insertDocumentWithId(
                    ledger.database,
                    p.collection.empty() ? ledgerCollection(p.accountCode) : p.collection,
                    p.documentId, p.body, [](const store::StoredDocument&) {},
                    [log](const store::StoreFailure& f) {
                        if (log)
                            log->info("ledger: a posting after a debit was not stored: " +
                                      f.message);
                    });
            }
        }
        // Told last, after the queue knows the outcome, so that whatever `done` starts finds the
        // queue up to date.
        if (done) done(outcome);
    };
    const PreparedPosting& debit = claimed.debit;
    std::string collection = ledgerCollection(debit.accountCode);
    ledger.store.insertDocumentWithId(
        ledger.database, collection, debit.documentId, debit.body,
        [on, finish](const store::StoredDocument&) {
            if (on()) finish(DebitOutcome::stored);
        },
        [on, finish, ledger, collection, id = debit.documentId,
         body = debit.body](const store::StoreFailure& f) {
            if (!on()) return;
            // A lost answer looks like a refusal: ask once whether the debit is there.
            if (ledger.log)
                ledger.log->info("ledger: a debit was not confirmed (" + f.message +
                                 "); looking for it");
            // The id and body were copied for this lookup, as the whole stored body is compared
            // with ours and not just its presence.
            ledger.store.fetchDocument(
                ledger.database, collection, id,
                [on, finish, body](const store::StoredDocument& found) {
                    if (!on()) return;
                    // Another body under the id is not ours: ours was never stored.
                    finish(found.body == body ? DebitOutcome::stored : DebitOutcome::notStored);
                },
                [on, finish](const store::StoreFailure& g) {
                    if (!on()) return;
                    // Only a 404 proves the debit absent. A timeout or a server error proves
                    // nothing, and calling it absent could lead to a second debit.
                    finish(g.httpCode == 404 ? DebitOutcome::notStored : DebitOutcome::unknown);
                });
        });
}

}  // namespace vesk::account
