#include "account/HouseFunding.h"

#include "account/HouseRequests.h"

namespace vesk::account {

namespace hr = house;
using nlohmann::json;

struct HouseFunding::Core : std::enable_shared_from_this<HouseFunding::Core> {
    Core(engine::Engine& e, store::DocumentStore& s, std::string db, std::string code,
         HouseFundingTimes t)
        : engine(e), store(s), database(std::move(db)), accountCode(std::move(code)), times(t) {}

    engine::Engine& engine;
    store::DocumentStore& store;
    std::string database;
    std::string accountCode;
    HouseFundingTimes times;

    // The request under way, and a number that changes with every new one, so that the answers
    // of an older one find nothing to do.
    std::string requestId;
    std::string paymentId;
    unsigned attempt = 0;
    std::unique_ptr<store::DocumentWatch> watch;
    // Where the last watch of this request's answer ended, so that the next one goes on from
    // there instead of asking the server for its point again.
    std::string watchedTo;
    // 0 means that no poll is pending.
    engine::TimerId timer = 0;

    // Wraps a callback so that it runs only while Core exists and `at` is still the current
    // attempt. If a request made as attempt 1 is answered after ask() has moved on to 2, the
    // answer is dropped. The locked pointer also keeps Core alive while `f` runs, even if `f`
    // leads to the owner being destroyed. weak_from_this() needs Core to be owned by a shared_ptr,
    // as the constructor arranges.
    template <class F>
    auto guarded(unsigned at, F f) {
        return [weak = weak_from_this(), at, f](auto&&... args) {
            auto core = weak.lock();
            if (core && core->attempt == at) f(*core, std::forward<decltype(args)>(args)...);
        };
    }

    void stopWaiting() {
        watch.reset();
        if (timer) engine.timers().cancel(timer);
        timer = 0;
    }

    using Settled = std::function<bool(const json&)>;
    using Done = std::function<void(std::optional<json>)>;

    // Reads the house's answer until `settled` says it is the one waited for, or the time is up:
    // through the change feed, or every `pollMs` when the store has none. `read`: the answer may
    // have changed since it was last read (the first round, a change the feed told, no feed).
    void waitFor(unsigned at, double deadline, Settled settled, Done done, bool read) {
        if (engine.now() >= deadline) {
            stopWaiting();
            done(std::nullopt);
            return;
        }
        if (read && !watchedTo.empty()) {
            // The feed goes on from a known point, so a change after it is told however late
            // the watch starts: read first, and watch only while the answer is not settled.
            store.fetchDocument(
                database, hr::kFundingOffers, requestId,
                guarded(at,
                        [deadline, settled, done](Core& c, const store::StoredDocument& d) {
                            if (settled(d.body)) {
                                c.stopWaiting();
                                done(d.body);
                                return;
                            }
                            c.watchFrom(c.attempt, deadline, settled, done);
                        }),
                guarded(at, [deadline, settled, done](Core& c, const store::StoreFailure&) {
                    c.watchFrom(c.attempt, deadline, settled, done);
                }));
            return;
        }
        // Watched before it is read, so that no change falls between the two.
        watchFrom(at, deadline, settled, done);
        if (!read) return;
        store.fetchDocument(database, hr::kFundingOffers, requestId,
                            guarded(at,
                                    [settled, done](Core& c, const store::StoredDocument& d) {
                                        // Not yet: the watch or the next reading tells when it
                                        // changes.
                                        if (!settled(d.body)) return;
                                        c.stopWaiting();
                                        done(d.body);
                                    }),
                            guarded(at, [](Core&, const store::StoreFailure&) {
                                // Not there yet, or not readable now: the watch or the next reading
                                // tells.
                            }));
    }

    void watchFrom(unsigned at, double deadline, Settled settled, Done done) {
        long left = std::max(1L, std::min(static_cast<long>(deadline - engine.now()), 30000L));
        auto next = [this, at, deadline, settled, done](bool read) {
            return guarded(at, [deadline, settled, done, read](Core& c) {
                c.waitFor(c.attempt, deadline, settled, done, read);
            });
        };
        watch = store.watchDocuments(
            database, hr::kFundingOffers, {requestId}, watchedTo, left,
            [this, next](const store::DocumentChanges& changes) {
                watchedTo = changes.next;
                engine.post(next(!changes.timedOut()));
            },
            guarded(at, [next](Core& c, const store::StoreFailure&) {
                c.watch.reset();
                c.watchedTo.clear();
                c.pollThen(next(true));
            }));
        if (!watch) pollThen(next(true));
    }

    // Keeps at most one timer: a failed feed and a store without one can both ask for a poll in
    // the same pass.
    void pollThen(std::function<void()> next) {
        if (timer) return;
        timer = engine.timers().once(times.pollMs, [weak = weak_from_this(), next] {
            if (auto c = weak.lock()) {
                // Cleared before next(), since the pass it starts may call pollThen() again, which
                // would return at once on a timer still marked as pending.
                c->timer = 0;
                next();
            }
        });
    }
};

HouseFunding::HouseFunding(engine::Engine& engine, store::DocumentStore& store,
                           std::string database, std::string accountCode, HouseFundingTimes times)
    : core_(std::make_shared<Core>(engine, store, std::move(database), std::move(accountCode),
                                   times)) {}

// Pending callbacks hold only weak pointers, but the engine would still keep the timer, and a
// callback now running may hold Core a little longer, so both waits are ended here.
HouseFunding::~HouseFunding() {
    core_->stopWaiting();
}

void HouseFunding::ask(
    int amount, const std::string& returnUrl, const std::string& cancelUrl,
    std::function<void(std::optional<HouseFundingOffer>, const std::string& why)> done) {
    Core& c = *core_;
    c.stopWaiting();
    unsigned at = ++c.attempt;
    c.requestId = c.store.newDocumentId(hr::kFundingRequests);
    c.watchedTo.clear();
    c.paymentId.clear();
    json request = {{hr::kAccountCode, c.accountCode},
                    {hr::kAmount, amount},
                    {hr::kReturnUrl, returnUrl},
                    {hr::kCancelUrl, cancelUrl}};
    double deadline = c.engine.now() + c.times.offerMs;
    c.store.insertDocumentWithId(
        c.database, hr::kFundingRequests, c.requestId, request,
        c.guarded(at,
                  [at, deadline, done](Core& k, const store::StoredDocument&) {
                      k.waitFor(
                          at, deadline,
                          [](const json& offer) {
                              std::string state = offer.value(hr::kState, "");
                              return state == hr::kOffered || state == hr::kRefused;
                          },
                          [&k, done](std::optional<json> offer) {
                              if (!offer) {
                                  done(std::nullopt, "the house did not answer in time");
                                  return;
                              }
                              if (offer->value(hr::kState, "") != hr::kOffered ||
                                  offer->value(hr::kAccountCode, "") != k.accountCode) {
                                  done(std::nullopt, "the house refused: " +
                                                         offer->value(hr::kReason, "no reason"));
                                  return;
                              }
                              k.paymentId = offer->value(hr::kPaymentId, "");
                              done(HouseFundingOffer{k.requestId, k.paymentId,
                                                     offer->value(hr::kApprovalUrl, "")},
                                   {});
                          },
                          true);
                  }),
        c.guarded(at, [done](Core&, const store::StoreFailure& f) {
            done(std::nullopt, "the request could not be written (" + f.message + ")");
        }));
}

void HouseFunding::approved(const std::string& payerId,
                            std::function<void(std::optional<bool>)> done) {
    Core& c = *core_;
    unsigned at = c.attempt;
    json approval = {
        {hr::kAccountCode, c.accountCode}, {hr::kPaymentId, c.paymentId}, {hr::kPayerId, payerId}};
    double deadline = c.engine.now() + c.times.creditMs;
    c.store.insertDocumentWithId(
        c.database, hr::kFundingApprovals, c.requestId, approval,
        c.guarded(at,
                  [at, deadline, done](Core& k, const store::StoredDocument&) {
                      k.waitFor(
                          at, deadline,
                          [](const json& offer) {
                              std::string state = offer.value(hr::kState, "");
                              return state == hr::kCredited || state == hr::kRefused;
                          },
                          [done](std::optional<json> offer) {
                              if (!offer) {
                                  done(std::nullopt);
                                  return;
                              }
                              done(offer->value(hr::kState, "") == hr::kCredited);
                          },
                          // Read as offered where the feed's point was taken: the feed tells
                          // any change since.
                          k.watchedTo.empty());
                  }),
        c.guarded(at, [done](Core&, const store::StoreFailure&) { done(std::nullopt); }));
}

void HouseFunding::cancelled() {
    Core& c = *core_;
    c.stopWaiting();
    // The cancellation has to name a payment, so without an accepted offer there is nothing to
    // write.
    if (c.requestId.empty() || c.paymentId.empty()) return;
    c.store.insertDocumentWithId(
        c.database, hr::kFundingApprovals, c.requestId,
        {{hr::kAccountCode, c.accountCode}, {hr::kPaymentId, c.paymentId}, {hr::kCancelled, true}},
        [](const store::StoredDocument&) {}, [](const store::StoreFailure&) {});
    // Silences answers still in flight for the cancelled payment; the write above is not guarded,
    // so it is unaffected.
    ++c.attempt;
}

}  // namespace vesk::account
