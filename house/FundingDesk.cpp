/*
 * Walks each funding request from its arrival to one ledger credit or a refusal. Device documents
 * enter through handle, and advance picks the next action from the step held in the journal. Each
 * action ends in record, which stores the new step and advances again, or in again, which repeats
 * the step after a delay. Calls to the store and the payment service answer through callbacks,
 * with a busy flag keeping a request to one action at a time. start must come before handle, since
 * it supplies the house and takes up the open journal entries.
 */
#include "house/FundingDesk.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <random>
#include <set>

#include "account/AccountCode.h"
#include "account/Claim.h"
#include "account/Funding.h"
#include "account/HouseRequests.h"
#include "account/Ledger.h"
#include "account/PaymentSettler.h"

namespace vesk::house {

namespace hr = account::house;
using nlohmann::json;

namespace {

// A failing step is tried this often before the request is refused, where giving up takes
// nothing from the player (no payment created, or one the service says it never took).
constexpr int kTriesBeforeRefusing = 6;

// An absent key and a value that is no string both read as "", so callers test for emptiness
// instead of catching type errors.
std::string text(const json& body, const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The browser comes back to the device's own listener, on this machine only: no request can make
// the payment service send a player anywhere else.
bool loopbackReturn(const std::string& url) {
    const std::string prefix = "http://127.0.0.1:";
    if (url.rfind(prefix, 0) != 0 || url.size() > 512) return false;
    std::size_t at = prefix.size(), digits = 0;
    // The port must be one to five digits followed directly by a slash. With 8080/ the count is 4
    // and the scan stops at the slash; with 8080@host it stops at the @ and the address is
    // refused, so the host cannot be changed after the prefix.
    while (at < url.size() && url[at] >= '0' && url[at] <= '9')
        ++at, ++digits;
    if (digits == 0 || digits > 5 || at >= url.size() || url[at] != '/') return false;
    for (unsigned char c : url)
        if (c <= ' ' || c >= 127 || c == '"' || c == '<' || c == '>' || c == '\\') return false;
    return true;
}

}  // namespace

// Held by a shared_ptr so that callbacks can keep a weak reference: an answer that arrives after
// the desk is gone finds no Core and is dropped.
struct FundingDesk::Core : std::enable_shared_from_this<FundingDesk::Core> {
    // One open request. Only the journal outlives the run; the other fields start afresh after a
    // restart, which is why an offer is then written again.
    struct Entry {
        json journal;  // as the store holds it
        // Set while an action of this request is under way; advance returns at once meanwhile, so
        // two calls for the same step cannot overlap.
        bool busy = false;
        bool offerTold = false;
        // Failures since the last successful journal write, used both for the growing delay and
        // for the limit before refusing.
        int tries = 0;
        engine::TimerId retry = 0;
        std::optional<store::StoredDocument> approval;  // came while the offer was on its way
    };

    explicit Core(std::string stop) : stopAfter(std::move(stop)) {}

    HouseContext* house = nullptr;
    std::string stopAfter;
    // Once set, guarded callbacks do nothing and handle ignores documents, so the journal stays at
    // the step just written.
    bool frozen = false;
    std::map<std::string, Entry> entries;
    // Requests closed (or refused at sight) in this run: handed again, they are only tidied.
    std::set<std::string> closed;
    // Requests whose journal entry is being inserted. They are not in entries yet, so without this
    // set a repeated sighting would start a second insert.
    std::set<std::string> starting;
    // Requests and approvals this run removed, the latest few thousand: the feed's word of their
    // removal needs no reading.
    std::set<std::string> removed;
    std::deque<std::string> removedOrder;
    static constexpr std::size_t kRemovedKept = 4096;
    // Finished requests whose documents are still to be removed, and whether a removal is on
    // its way.
    std::deque<std::string> toTidy;
    // Requests queued for removal or in the removal now running; it keeps an id from being queued
    // twice.
    std::set<std::string> tidying;
    bool tidyOnItsWay = false;
    // One token serves all requests. It is cleared when the service answers 401, so the next
    // attempt fetches another.
    std::string token;
    std::chrono::steady_clock::time_point tokenUntil;
    std::mt19937 jitter{std::random_device{}()};

    const std::string& db() const { return house->settings.database; }
    store::DocumentStore& store() { return house->store; }
    engine::Engine& engine() { return house->engine; }
    const account::PaymentServiceSettings& payments() const { return house->settings.payments; }
    void note(const std::string& id, const std::string& line) {
        house->log().info("funding " + id + ": " + line);
    }

    template <class F>
    auto guarded(F f) {
        // The wrapped function gets the Core as its first argument, ahead of the answer's own
        // arguments. It must use that instead of capturing this, which may no longer exist when
        // the answer comes.
        return [weak = weak_from_this(), f](auto&&... args) {
            auto core = weak.lock();
            if (core && !core->frozen) f(*core, std::forward<decltype(args)>(args)...);
        };
    }

    // Null once a request is closed or was never taken on. The pointer stays valid while other
    // requests come and go, because a map does not move its elements.
    Entry* entry(const std::string& id) {
        auto it = entries.find(id);
        return it == entries.end() ? nullptr : &it->second;
    }
    std::string step(const std::string& id) {
        Entry* e = entry(id);
        return e ? text(e->journal, "step") : std::string();
    }

    // --- The journal: each step is in the store before the next one starts.

    void record(const std::string& id, json keys, std::function<void(Core&)> then) {
        // The store is written first and memory follows only on success, so memory never runs
        // ahead of what a restart would find. If the write fails, the old step still stands and
        // the retry repeats that whole step, its outside calls included; each step must therefore
        // bear being run twice.
        store().mergeKeys(db(), hr::kJournal, journalId(id), keys,
                          guarded([id, keys, then](Core& c) {
                              Entry* e = c.entry(id);
                              if (!e) return;
                              for (auto it = keys.begin(); it != keys.end(); ++it)
                                  e->journal[it.key()] = it.value();
                              // Progress clears the count, so each step starts with the shortest
                              // delay and its full number of tries.
                              e->tries = 0;
                              if (!c.stopAfter.empty() && keys.value("step", "") == c.stopAfter) {
                                  // Stopped dead here, as a house killed right after this write.
                                  c.frozen = true;
                                  return;
                              }
                              then(c);
                          }),
                          guarded([id](Core& c, const store::StoreFailure& f) {
                              c.again(id, "the journal could not be written (" + f.message + ")");
                          }));
    }

    void again(const std::string& id, const std::string& why) {
        Entry* e = entry(id);
        if (!e) return;
        // Released before the timer is set, because advance does nothing for a busy request and
        // the retry would be lost.
        e->busy = false;
        ++e->tries;
        const account::RetryPolicy& policy = house->settings.retry;
        // At least 1 ms, since a delay of zero would stay zero however often it is doubled.
        double delay = std::max(1.0, policy.firstDelayMs);
        // The first failure keeps the first delay and each later one doubles it up to the longest.
        // With 1000 ms first and 60000 ms longest, the third failure doubles twice to 4000 ms, and
        // the draw below then picks between 2000 and 4000 ms, so requests that failed together do
        // not all return together.
        for (int i = 1; i < e->tries && delay < policy.longestDelayMs; ++i)
            delay *= 2;
        delay = std::min(delay, std::max(1.0, policy.longestDelayMs));
        delay = std::uniform_real_distribution<double>(delay / 2, delay)(jitter);
        note(id, why + "; tried again in " + std::to_string(static_cast<long>(delay)) + " ms");
        // A request has at most one retry timer; an earlier one is replaced.
        if (e->retry) engine().timers().cancel(e->retry);
        e->retry = engine().timers().once(delay, guarded([id](Core& c) {
                                              // The timer has fired, so its id is forgotten before
                                              // advance can set another.
                                              if (Entry* x = c.entry(id)) x->retry = 0;
                                              c.advance(id);
                                          }));
    }

    // Ends without money: the device is told why.
    void refuse(const std::string& id, const std::string& why) {
        note(id, "refused: " + why);
        // The refusal is a journal step of its own: after a restart the device is still told, with
        // the same reason. The request stays busy until the step is stored.
        record(id, {{"step", kRefusedStep}, {"reason", why}}, [id](Core& c) {
            c.busy(id, false);
            c.advance(id);
        });
    }

    void busy(const std::string& id, bool value) {
        if (Entry* e = entry(id)) e->busy = value;
    }

    // Everything the journal holds open is taken up where it stood: a payment executed and not
    // yet credited is credited now, a created one offered again.
    void readJournal(std::function<void()> ready) {
        // ready runs only after a listing has succeeded. A failed one is repeated after the first
        // delay for as long as it takes, so new requests are not met without knowing the open
        // ones.
        store().listDocuments(
            db(), hr::kJournal,
            guarded([ready](Core& c, const std::vector<store::StoredDocument>& docs) {
                std::size_t open = 0;
                for (const auto& d : docs) {
                    // The collection can hold entries of other kinds, and finished ones stay in it
                    // with open set to false; both are passed over.
                    if (d.body.value("kind", "") != "funding" || !d.body.value("open", false))
                        continue;
                    ++open;
                    // Taking an entry advances it at once, so old requests may already be moving
                    // before ready is called.
                    c.take(d.body);
                }
                c.house->log().info("funding: " + std::to_string(open) +
                                    " requests taken up from the journal");
                ready();
            }),
            guarded([ready](Core& c, const store::StoreFailure& f) {
                c.house->log().info("funding: the journal could not be read (" + f.message +
                                    "); reading it again");
                c.engine().timers().once(c.house->settings.retry.firstDelayMs,
                                         c.guarded([ready](Core& k) { k.readJournal(ready); }));
            }));
    }

    // --- Requests and approvals as the devices write them.

    void request(const store::StoredDocument& d) {
        const std::string& id = d.documentId;
        // The feed may hand over the same request repeatedly; one already in hand needs nothing
        // more.
        if (entries.count(id) || starting.count(id)) return;
        if (closed.count(id)) {
            tidy(id);
            return;
        }
        const json& b = d.body;
        std::string code = text(b, hr::kAccountCode);
        if (!account::isPlayerAccount(code)) return;  // names no one to answer
        auto amount = b.find(hr::kAmount);
        std::string returnUrl = text(b, hr::kReturnUrl), cancelUrl = text(b, hr::kCancelUrl);
        std::string bad;
        // The type is tested before the value is read: 10.5 or the text "50" is refused here
        // without reaching the amount check.
        if (amount == b.end() || !amount->is_number_integer() ||
            !hr::fundingAmount(amount->get<long long>())) {
            bad = "a funding is 10, 50 or 100 dollars";
        } else if (!loopbackReturn(returnUrl) || !loopbackReturn(cancelUrl)) {
            bad = "the browser comes back to this device only (http://127.0.0.1:PORT/...)";
        }
        if (!bad.empty()) {
            // Nothing was taken on: the device hears why, and the request goes.
            closed.insert(id);
            // The id is already in closed, so another sighting while the device is being told goes
            // to tidy and is not answered a second time.
            note(id, "refused at sight: " + bad);
            tell(id, {{hr::kAccountCode, code}, {hr::kState, hr::kRefused}, {hr::kReason, bad}},
                 [id](Core& c) { c.tidy(id); });
            return;
        }
        // The entry carries all that later steps need from the request, so a restart can continue
        // without reading the request document. The open flag is what readJournal selects by.
        json journal = {{"kind", "funding"},         {"requestId", id},
                        {hr::kAccountCode, code},    {hr::kAmount, amount->get<long long>()},
                        {hr::kReturnUrl, returnUrl}, {hr::kCancelUrl, cancelUrl},
                        {"step", kReceived},         {"open", true}};
        starting.insert(id);
        // Taken on under the request's own id: handed again, even by another run, it is the
        // same entry.
        store().insertDocumentWithId(
            db(), hr::kJournal, journalId(id), journal,
            guarded([id, journal](Core& c, const store::StoredDocument&) {
                c.starting.erase(id);
                c.note(id, "taken on: " + std::to_string(journal.value(hr::kAmount, 0)) +
                               " dollars for " + journal.value(hr::kAccountCode, ""));
                c.take(journal);
            }),
            guarded([id](Core& c, const store::StoreFailure& f) {
                // 409 means the entry already exists, for instance from an earlier run. An open
                // one is taken up at the step it holds, not at the first; a closed one leaves only
                // the request's documents to remove.
                if (f.httpCode == 409) {
                    c.store().fetchDocument(
                        c.db(), hr::kJournal, journalId(id),
                        c.guarded([id](Core& k, const store::StoredDocument& known) {
                            k.starting.erase(id);
                            if (known.body.value("open", false)) {
                                k.take(known.body);
                            } else {
                                k.closed.insert(id);
                                k.tidy(id);
                            }
                        }),
                        c.guarded(
                            [id](Core& k, const store::StoreFailure&) { k.starting.erase(id); }));
                    return;
                }
                // Handed again by the next listing.
                c.starting.erase(id);
                c.note(id, "could not be taken on yet (" + f.message + ")");
            }));
    }

    void take(const json& journal) {
        std::string id = text(journal, "requestId");
        // Harmless when called twice: an entry already in memory keeps its state and its timers.
        if (id.empty() || entries.count(id)) return;
        entries[id].journal = journal;
        advance(id);
    }

    void approval(const store::StoredDocument& d) {
        const std::string& id = d.documentId;
        Entry* e = entry(id);
        // An approval for a closed request is a leftover and is removed; one for an id this run
        // does not know is left alone.
        if (!e) {
            if (closed.count(id)) tidy(id);
            return;
        }
        // Only a created payment waits for approval. Once the approved step is stored, repeated
        // approvals change nothing.
        if (step(id) != kCreated) return;
        // Too early to act, as after a restart when the offer is being written again. The latest
        // approval is kept, and advance replays it when the offer is out.
        if (e->busy || !e->offerTold) {
            e->approval = d;
            return;
        }
        const json& b = d.body;
        // Account and payment must both be those of the offer. Otherwise the request goes on
        // waiting for a matching approval.
        if (text(b, hr::kAccountCode) != text(e->journal, hr::kAccountCode) ||
            text(b, hr::kPaymentId) != text(e->journal, hr::kPaymentId)) {
            note(id, "an approval that does not match the payment offered; ignored");
            return;
        }
        e->busy = true;
        // Tested before the payer id, which a cancellation does not need.
        if (b.value(hr::kCancelled, false) == true) {
            refuse(id, "cancelled in the browser");
            return;
        }
        std::string payer = text(b, hr::kPayerId);
        if (!account::plainPaymentToken(payer)) {
            // The request is released and stays at the created step, so a later approval can still
            // move it on.
            e->busy = false;
            note(id, "an approval without a usable payer id; ignored");
            return;
        }
        // The payer id is stored before the payment is executed, so a restart can repeat the
        // execute without the approval document.
        record(id, {{"step", kApproved}, {hr::kPayerId, payer}}, [id](Core& c) {
            c.busy(id, false);
            c.advance(id);
        });
    }

    // --- The walk of a request, from whatever step the journal holds.

    void advance(const std::string& id) {
        // Called after each stored step, by retry timers and on taking up an entry. It keeps no
        // position of its own: the journal's step alone decides what runs.
        Entry* e = entry(id);
        if (!e || e->busy) return;
        std::string s = step(id);
        // With the offer out, the next move is the player's. No timer runs here; only an approval,
        // kept or new, continues the walk.
        if (s == kCreated && e->offerTold) {
            if (e->approval) {
                // Copied out and cleared first, because approval works on a reference and would
                // otherwise read from the slot being emptied.
                auto d = *e->approval;
                e->approval.reset();
                approval(d);
            }
            return;
        }
        // Set before the action starts. Each action must end in a stored step or in again, or the
        // request would stay busy for the rest of the run.
        e->busy = true;
        if (s == kReceived) {
            create(id);
        } else if (s == kCreated) {
            offer(id);
        } else if (s == kApproved) {
            execute(id);
        } else if (s == kExecuted) {
            // An execute alone earns no credit: the payment is looked up first and compared with
            // the journal.
            lookUp(id);
        } else if (s == kVerified) {
            claim(id);
        } else if (s == kCreditedStep) {
            finish(id, hr::kCredited);
        } else if (s == kRefusedStep) {
            finish(id, hr::kRefused);
        } else {
            // No timer is set, so the entry stays open in the journal and is met again at the next
            // start.
            e->busy = false;
            note(id, "the journal holds an unknown step \"" + s + "\"; left for the operator");
        }
    }

    // An access token, kept while the service says it lasts (less a minute).
    void withToken(const std::string& id, std::function<void(Core&, const std::string&)> then) {
        // With a token at hand, then runs before this call returns; otherwise it runs when the
        // answer comes. On failure it does not run at all, and the retry starts from advance.
        if (!token.empty() && std::chrono::steady_clock::now() < tokenUntil) {
            then(*this, token);
            return;
        }
        auto base = account::usableRestBase(payments().restBaseAddress);
        if (!base) {
            again(id, "the payment service's address is not usable");
            return;
        }
        engine().http().request(
            account::tokenRequest(*base, payments()),
            guarded([id, then](Core& c, const engine::HttpResponse& r) {
                auto got = r.ok() ? account::accessTokenOf(r.body) : std::nullopt;
                if (!got) {
                    c.again(id, "no access token (HTTP " + std::to_string(r.status) + ")");
                    return;
                }
                // Registered with the log before the token is used for any request.
                c.house->log().addSecret(*got);
                long lasts = 300;
                auto answer = json::parse(r.body, nullptr, false);
                // Without a whole number in the answer, 300 seconds are assumed. An answer of 600
                // gives 540, one of 7200 is cut to 3600, and one of 30 gives 0: that token serves
                // this call and is not used again.
                if (answer.is_object() && answer.contains("expires_in") &&
                    answer["expires_in"].is_number_integer())
                    lasts = std::clamp<long>(answer["expires_in"].get<long>() - 60, 0, 3600);
                c.token = *got;
                c.tokenUntil = std::chrono::steady_clock::now() + std::chrono::seconds(lasts);
                then(c, *got);
            }));
    }

    std::string base() const {
        return account::usableRestBase(payments().restBaseAddress).value_or("");
    }

    void create(const std::string& id) {
        Entry* e = entry(id);
        // Six failures since the request was received, token failures included, end it. Nothing
        // can have been taken yet, because the player has not been sent to approve anything.
        if (e->tries >= kTriesBeforeRefusing) {
            refuse(id, "the payment service did not create the payment");
            return;
        }
        withToken(id, [id](Core& c, const std::string& accessToken) {
            // The entry is still there: entries are erased only by closeEntry, which finish
            // reaches after its last journal write.
            Entry* x = c.entry(id);
            int amount = x->journal.value(hr::kAmount, 0);
            c.engine().http().request(
                account::createRequest(
                    c.base(), accessToken, amount, account::FundingFlow::shortDescription(amount),
                    text(x->journal, hr::kReturnUrl), text(x->journal, hr::kCancelUrl),
                    c.payments().requestTimeoutMs),
                c.guarded([id](Core& k, const engine::HttpResponse& r) { k.created(id, r); }));
        });
    }

    void created(const std::string& id, const engine::HttpResponse& r) {
        // Dropping the token makes the retry fetch a new one instead of repeating the refused one
        // until it expires.
        if (r.status == 401) token.clear();
        auto payment = r.ok() ? account::createdPaymentOf(r.body) : std::nullopt;
        if (!payment) {
            again(id, "the payment was not created (HTTP " + std::to_string(r.status) + ")");
            return;
        }
        // The player is only ever sent to the service's own pages.
        if (!account::serviceApprovalAddress(payment->approvalUrl, payments())) {
            again(id, "the service's approval page is not on its own hosts");
            return;
        }
        note(id, "payment " + payment->paymentId + " created");
        // The payment id and approval page are stored before the device hears of them, so a
        // restart offers this same payment instead of creating another.
        record(id,
               {{"step", kCreated},
                {hr::kPaymentId, payment->paymentId},
                {hr::kApprovalUrl, payment->approvalUrl}},
               [id](Core& c) {
                   c.busy(id, false);
                   c.advance(id);
               });
    }

    // The device hears where to approve: the same document however often it is written.
    void offer(const std::string& id) {
        Entry* e = entry(id);
        json body = {{hr::kAccountCode, text(e->journal, hr::kAccountCode)},
                     {hr::kPaymentId, text(e->journal, hr::kPaymentId)},
                     {hr::kApprovalUrl, text(e->journal, hr::kApprovalUrl)},
                     {hr::kState, hr::kOffered}};
        store().insertDocumentWithId(
            db(), hr::kFundingOffers, id, body,
            guarded([id](Core& c, const store::StoredDocument&) {
                Entry* x = c.entry(id);
                if (!x) return;
                x->busy = false;
                // From here approvals are acted on directly; the advance that follows picks up one
                // that came in the meantime.
                x->offerTold = true;
                c.advance(id);
            }),
            guarded([id](Core& c, const store::StoreFailure& f) {
                c.again(id, "the offer could not be written (" + f.message + ")");
            }));
    }

    void execute(const std::string& id) {
        withToken(id, [id](Core& c, const std::string& accessToken) {
            Entry* e = c.entry(id);
            c.engine().http().request(
                account::executeRequest(c.base(), accessToken, text(e->journal, hr::kPaymentId),
                                        text(e->journal, hr::kPayerId),
                                        c.payments().requestTimeoutMs),
                c.guarded([id](Core& k, const engine::HttpResponse& r) {
                    auto j = r.ok() ? json::parse(r.body, nullptr, false) : json();
                    Entry* x = k.entry(id);
                    // Only an answer naming this very payment counts as executed. An error status,
                    // unreadable JSON or another id leads to the look-up below.
                    if (x && j.is_object() && text(j, "id") == text(x->journal, hr::kPaymentId)) {
                        k.executedNow(id);
                        return;
                    }
                    if (r.status == 401) k.token.clear();
                    // A lost answer or a refusal: the service itself says what became of it.
                    k.lookUpThen(id, [id](Core& m, const json& answer) {
                        // With fewer than six failures a payment still in state "created" is
                        // executed again. From the sixth on it is refused only if paymentNotTaken
                        // confirms that nothing was taken. Every other state is asked about again
                        // without limit, since refusing could leave the player charged but not
                        // credited.
                        std::string state = text(answer, "state");
                        Entry* y = m.entry(id);
                        if (state == "approved") {
                            m.executedNow(id);
                        } else if (state == "created" && y->tries < kTriesBeforeRefusing) {
                            m.again(id, "not executed yet");
                        } else if (account::paymentNotTaken(answer,
                                                            text(y->journal, hr::kPaymentId))) {
                            m.refuse(id, "the payment service did not take the payment");
                        } else {
                            m.again(id, "the execute is not confirmed (state \"" + state + "\")");
                        }
                    });
                }));
        });
    }

    void executedNow(const std::string& id) {
        note(id, "executed");
        // Once this is stored, a restart goes to the look-up instead of executing again.
        record(id, {{"step", kExecuted}}, [id](Core& c) {
            c.busy(id, false);
            c.advance(id);
        });
    }

    // Shared by execute and lookUp. The continuation sees only a JSON object; a failed request or
    // unreadable answer goes to again, so callers handle the payment's state alone.
    void lookUpThen(const std::string& id, std::function<void(Core&, const json&)> then) {
        withToken(id, [id, then](Core& c, const std::string& accessToken) {
            Entry* e = c.entry(id);
            c.engine().http().request(
                account::lookupRequest(c.base(), text(e->journal, hr::kPaymentId), accessToken,
                                       c.payments().requestTimeoutMs),
                c.guarded([id, then](Core& k, const engine::HttpResponse& r) {
                    if (r.status == 401) k.token.clear();
                    auto answer = r.ok() ? json::parse(r.body, nullptr, false) : json();
                    if (!answer.is_object()) {
                        k.again(id, "the look-up failed (HTTP " + std::to_string(r.status) + ")");
                        return;
                    }
                    then(k, answer);
                }));
        });
    }

    void lookUp(const std::string& id) {
        lookUpThen(id, [id](Core& c, const json& answer) {
            Entry* e = c.entry(id);
            std::string paymentId = text(e->journal, hr::kPaymentId);
            int amount = e->journal.value(hr::kAmount, 0);
            // The only look-up result that ends in a refusal. The two checks below retry instead,
            // because a payment that cannot be confirmed may still have been taken.
            if (account::paymentNotTaken(answer, paymentId)) {
                c.refuse(id, "the payment service says nothing was taken");
                return;
            }
            account::FundingVerification v;
            v.amount = amount;
            v.paymentId = paymentId;
            if (!account::walkPayment(answer, v, {})) {
                c.again(id, "the look-up does not confirm the payment yet");
                return;
            }
            if (auto mismatch = account::paymentMismatch(answer, paymentId, amount, c.payments())) {
                c.again(id, "the look-up does not confirm the payment: " + *mismatch);
                return;
            }
            // The payer's email is passed on only after both checks have accepted the answer.
            c.verified(id, v.payerEmail);
        });
    }

    // The credit's id and body are fixed in the journal before the claim is taken: the claim
    // (one per payment id across all accounts) names that very credit, so a house taken up after
    // any later step inserts the same document, which the ledger keeps once. The ledger itself is
    // not read: only the house writes ledgers on an operator's server, and it credits a payment
    // only under its claim.
    void verified(const std::string& id, const std::string& payerEmail) {
        Entry* e = entry(id);
        account::LedgerAccess ledger{store(), house->random, &house->log(), db(), nullptr};
        std::string reason;
        int amount = e->journal.value(hr::kAmount, 0);
        auto credit =
            account::preparePosting(ledger,
                                    account::Posting{amount, text(e->journal, hr::kAccountCode),
                                                     account::settingsDescription(amount),
                                                     payerEmail, text(e->journal, hr::kPaymentId)},
                                    reason);
        if (!credit) {
            again(id, "no credit can be made (" + reason + ")");
            return;
        }
        note(id, "verified");
        // If this write fails, the look-up runs again and the credit is prepared again; no claim
        // names the first one yet, so it can be dropped.
        record(id,
               {{"step", kVerified},
                {"payerEmail", payerEmail},
                {"creditId", credit->documentId},
                {"creditBody", credit->body}},
               [id](Core& k) {
                   k.busy(id, false);
                   k.advance(id);
               });
    }

    // One credit per payment across all accounts: only the claim's holder credits.
    void claim(const std::string& id) {
        Entry* e = entry(id);
        // Built from the journal alone, so each attempt, even after a restart, presents the same
        // payment and the same credit to the claim.
        account::JournaledPayment p{text(e->journal, hr::kPaymentId),
                                    e->journal.value(hr::kAmount, 0),
                                    "executed",
                                    text(e->journal, hr::kAccountCode),
                                    text(e->journal, "creditId"),
                                    e->journal.value("creditBody", json::object())};
        auto claimId = account::paymentClaimId(p.paymentId);
        if (!claimId) {
            refuse(id, "the payment id cannot be claimed");
            return;
        }
        account::claimById(
            store(), db(), account::kPaymentClaimCollection, *claimId, account::paymentClaimBody(p),
            guarded([id, p](Core& c, const account::ClaimResult& r) {
                // Held leads to the credit. Unknown is retried, since the claim may or may not
                // have been written. Taken means another credit holds this payment, so crediting
                // here would count it twice.
                switch (r.outcome) {
                    case account::ClaimResult::Outcome::held:
                        c.credit(id, p);
                        return;
                    case account::ClaimResult::Outcome::unknown:
                        c.again(id, "the payment could not be claimed (" + r.reason + ")");
                        return;
                    case account::ClaimResult::Outcome::taken:
                        c.note(id, "the payment is claimed by another credit: " + r.holder.dump());
                        c.refuse(id, "the payment was credited elsewhere");
                        return;
                }
            }));
    }

    void credit(const std::string& id, const account::JournaledPayment& p) {
        // When the answer is lost, the retry starts again at the verified step: it claims once
        // more and inserts under the same credit id, so the payment does not gain a second ledger
        // document.
        store().insertDocumentWithId(
            db(), account::ledgerCollection(p.accountCode), p.creditId, p.creditBody,
            guarded([id, p](Core& c, const store::StoredDocument&) {
                c.note(id, "credited " + std::to_string(p.amount) + " to " + p.accountCode);
                c.record(id, {{"step", kCreditedStep}}, [id](Core& k) {
                    k.busy(id, false);
                    k.advance(id);
                });
            }),
            guarded([id](Core& c, const store::StoreFailure& f) {
                c.again(id, "the credit is not stored yet (" + f.message + ")");
            }));
    }

    // The device hears the end, then the journal closes and the requests go.
    void finish(const std::string& id, const char* state) {
        Entry* e = entry(id);
        json told = {{hr::kAccountCode, text(e->journal, hr::kAccountCode)}, {hr::kState, state}};
        // A request refused before its payment was created has no payment id, and a credited one
        // has no reason; such keys are left out instead of being written empty.
        if (!text(e->journal, hr::kPaymentId).empty())
            told[hr::kPaymentId] = text(e->journal, hr::kPaymentId);
        if (!text(e->journal, "reason").empty()) told[hr::kReason] = text(e->journal, "reason");
        // The device is told before the journal closes. Stopped in between, the house tells it
        // again at the next start; in the other order a closed entry could leave the device
        // waiting.
        tell(id, told, [id](Core& c) {
            c.record(id, {{"step", kDone}, {"open", false}}, [id](Core& k) {
                // The id must enter closed before tidy runs, because the removal's answer takes it
                // out again.
                k.closeEntry(id);
                k.tidy(id);
            });
        });
    }

    void closeEntry(const std::string& id) {
        Entry* e = entry(id);
        if (!e) return;
        if (e->retry) engine().timers().cancel(e->retry);
        entries.erase(id);
        closed.insert(id);
    }

    // What the device reads: the offer's state (and reason), written over what it said before.
    void tell(const std::string& id, const json& told, std::function<void(Core&)> then) {
        // A merge keeps the other keys of an offer already written. A 404 means none exists, as
        // when a request is refused before any offer, and the document is inserted instead.
        store().mergeKeys(
            db(), hr::kFundingOffers, id, told, guarded([then](Core& c) { then(c); }),
            guarded([id, told, then](Core& c, const store::StoreFailure& f) {
                if (f.httpCode != 404) {
                    c.again(id, "the device could not be told (" + f.message + ")");
                    return;
                }
                c.store().insertDocumentWithId(
                    c.db(), hr::kFundingOffers, id, told,
                    c.guarded([then](Core& k, const store::StoredDocument&) { then(k); }),
                    c.guarded([id](Core& k, const store::StoreFailure& g) {
                        k.again(id, "the device could not be told (" + g.message + ")");
                    }));
            }));
    }

    // A finished request's documents go, so that listings stay short; once they have, a later
    // sight of the request finds its closed journal entry instead of this run's memory. They go
    // many at a time: those finished while one removal is on its way wait for the next.
    void tidy(const std::string& id) {
        for (const char* collection : {hr::kFundingRequests, hr::kFundingApprovals}) {
            // Marked before the removal is sent: the feed may tell of it before its answer comes.
            std::string key = std::string(collection) + ":" + id;
            if (removed.insert(key).second) {
                removedOrder.push_back(key);
                // Beyond 4096 keys the oldest is forgotten. Each request adds two keys, one per
                // collection, so about 2048 requests are remembered.
                if (removedOrder.size() > kRemovedKept) {
                    removed.erase(removedOrder.front());
                    removedOrder.pop_front();
                }
            }
        }
        if (tidying.insert(id).second) toTidy.push_back(id);
        tidyNext();
    }

    void tidyNext() {
        // One removal at a time: the answer to the running one calls this again, so ids queued
        // meanwhile travel together. With 1200 waiting, the batches are 500, 500 and 200.
        if (tidyOnItsWay || toTidy.empty()) return;
        constexpr std::size_t kPerRemoval = 500;
        auto batch = std::make_shared<std::vector<std::string>>();
        while (!toTidy.empty() && batch->size() < kPerRemoval) {
            batch->push_back(toTidy.front());
            toTidy.pop_front();
        }
        tidyOnItsWay = true;
        // One count for each of the two collections in the loop below; the number and that list
        // must change together.
        auto waiting = std::make_shared<int>(2);
        auto stayed = std::make_shared<std::set<std::string>>();
        auto answered = guarded([batch, waiting, stayed](Core& c) {
            // Only the second answer settles the batch. Failures are counted too, otherwise
            // tidyOnItsWay would stay set and no later removal would start.
            if (--*waiting != 0) return;
            for (const std::string& id : *batch) {
                c.tidying.erase(id);
                // Still there: handed again later, it is tidied again.
                if (!stayed->count(id)) c.closed.erase(id);
            }
            c.tidyOnItsWay = false;
            c.tidyNext();
        });
        for (const char* collection : {hr::kFundingRequests, hr::kFundingApprovals}) {
            // These callbacks are not guarded themselves: they touch only the shared batch data,
            // and answered checks whether the Core still exists.
            store().discardDocuments(
                db(), collection, *batch,
                [answered, stayed](const std::vector<std::string>& left) {
                    stayed->insert(left.begin(), left.end());
                    answered();
                },
                [answered, stayed, batch](const store::StoreFailure&) {
                    // After a failure it is not known which documents went, so the whole batch
                    // counts as still there.
                    stayed->insert(batch->begin(), batch->end());
                    answered();
                });
        }
    }
};

FundingDesk::FundingDesk(std::string stopAfter)
    : core_(std::make_shared<Core>(std::move(stopAfter))) {}

// Only the timers need cancelling; store and service answers find the Core gone. The house is
// reached here, so it must outlive the desk. Without a start there are no timers.
FundingDesk::~FundingDesk() {
    if (!core_->house) return;
    for (auto& [id, e] : core_->entries)
        if (e.retry) core_->engine().timers().cancel(e.retry);
}

// Derived from the request id alone, so each run arrives at the same journal entry for a request.
std::string FundingDesk::journalId(const std::string& requestId) {
    return account::claimId("funding-", requestId).value_or("funding-");
}

std::vector<std::string> FundingDesk::collections() const {
    return {hr::kFundingRequests, hr::kFundingApprovals};
}

void FundingDesk::start(HouseContext& house, std::function<void()> ready) {
    // Set before the journal is read, since the store, the engine and the log are all reached
    // through it.
    core_->house = &house;
    core_->readJournal(std::move(ready));
}

void FundingDesk::handle(const std::string& collection, const store::StoredDocument& document) {
    // Documents handed over before start, or after the deliberate stop, are dropped without a
    // trace in memory.
    if (!core_->house || core_->frozen) return;
    if (collection == hr::kFundingRequests) {
        core_->request(document);
    } else if (collection == hr::kFundingApprovals) {
        core_->approval(document);
    }
}

bool FundingDesk::wants(const std::string& collection, const std::string& documentId) const {
    // The key has the same form as in tidy. False means this run sent the document for removal, so
    // the caller need not read it.
    return !core_->removed.count(collection + ":" + documentId);
}

std::size_t FundingDesk::open() const {
    // Counts requests waiting for the player's approval as well, but not those whose journal entry
    // is still being inserted.
    return core_->entries.size();
}

}  // namespace vesk::house
