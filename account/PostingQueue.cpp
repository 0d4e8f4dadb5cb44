/*
 * Gets ledger postings and other documents into the store in order, and keeps on disk what is not
 * stored yet, for the next start to finish. A chain sends one posting at a time: send() inserts,
 * stored() moves on, failed() arms a retry or ends the chain. Held entries wait until it is known
 * whether a posting the caller attempted was stored; known() then turns their followers into
 * chains, and settle() asks the store where the caller could not tell. Both live in maps under
 * rising keys, from which save() rewrites the whole file.
 */
#include "account/PostingQueue.h"

#include <algorithm>

#include "account/Information.h"
#include "account/Ledger.h"
#include "store/JsonLimits.h"

namespace vesk::account {

namespace {

using nlohmann::json;

// The file nests seven levels deep; anything deeper is not ours and is never handed to code that
// recurses through it.
constexpr int kMaxFileNesting = 16;
constexpr std::size_t kMaxIdLength = 200;

// Accepts 1 to 200 characters from '!' to '~', so no spaces, control characters or DEL. Bytes of
// non-ASCII text fail too: they are negative where char is signed and above 0x7f where it is not.
bool plainId(const std::string& id) {
    return !id.empty() && id.size() <= kMaxIdLength &&
           std::all_of(id.begin(), id.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

// An empty collection is the mark of a ledger posting throughout this code; its collection then
// follows from the account.
std::string collectionOf(const PreparedPosting& p) {
    return p.collection.empty() ? ledgerCollection(p.accountCode) : p.collection;
}

}  // namespace

// Reads what writePosting() writes. The mere presence of "collection" decides the form: with it, a
// plain document without account or amount; without it, a ledger posting that must carry both.
std::optional<PreparedPosting> readPosting(const json& entry) {
    if (!entry.is_object()) return std::nullopt;
    if (auto collection = entry.find("collection"); collection != entry.end()) {
        auto id = entry.find("id");
        auto body = entry.find("body");
        if (!collection->is_string() || id == entry.end() || !id->is_string() ||
            body == entry.end() || !body->is_object())
            return std::nullopt;
        PreparedPosting p;
        p.collection = collection->get<std::string>();
        p.documentId = id->get<std::string>();
        p.body = *body;
        // A ledger is written only through a posting whose amount the body must show.
        if (!plainId(p.collection) || p.collection.rfind(ledgerCollection(""), 0) == 0 ||
            !plainId(p.documentId))
            return std::nullopt;
        return p;
    }
    auto account = entry.find("account");
    auto amount = entry.find("amount");
    auto id = entry.find("id");
    auto body = entry.find("body");
    if (account == entry.end() || !account->is_string() || amount == entry.end() ||
        !amount->is_number_integer() || id == entry.end() || !id->is_string() ||
        body == entry.end() || !body->is_object())
        return std::nullopt;
    // The collection stays empty here, which makes this a ledger posting. An amount such as 2.5
    // has already been refused, since only whole JSON numbers pass.
    PreparedPosting p{account->get<std::string>(), amount->get<std::int64_t>(),
                      id->get<std::string>(), *body};
    if (!isLedgerAccount(p.accountCode) || !plainId(p.documentId)) return std::nullopt;
    // The body must still say what the posting says: a changed digit would post another amount.
    auto information = p.body.find("information");
    // Information that cannot be read gives an empty optional, which equals no amount, so it is
    // refused as well. An entry with amount 50 whose body says 60 is not read.
    if (information == p.body.end() || amountOfInformation(*information) != p.amount)
        return std::nullopt;
    return p;
}

json writePosting(const PreparedPosting& p) {
    if (!p.collection.empty())
        return {{"collection", p.collection}, {"id", p.documentId}, {"body", p.body}};
    return {
        {"account", p.accountCode}, {"amount", p.amount}, {"id", p.documentId}, {"body", p.body}};
}

struct PostingQueue::Core : std::enable_shared_from_this<PostingQueue::Core> {
    // next is the index of the first posting not stored yet; those before it are done. The
    // callbacks and endsShort exist only in memory, so a chain resumed from the file finishes
    // without telling anyone.
    struct Chain {
        std::string database;
        std::vector<PreparedPosting> postings;
        std::size_t next = 0;
        int failures = 0;
        engine::TimerId retry = 0;
        std::function<void()> whenDone;
        std::optional<std::string> endsShort;
        Dropped onDropped;
    };
    // A posting the caller sends itself, with the postings that may follow only if it was stored.
    // One loaded from the file has attempting false, so resume() can look it up straight away.
    struct Held {
        std::string database;
        PreparedPosting once;
        std::vector<PreparedPosting> then;
        // Its one attempt is still out: nothing may look for it meanwhile.
        bool attempting = false;
        bool lookingUp = false;
    };

    Core(store::DocumentStore& s, engine::Timers& t, const engine::DocumentFiles& f, engine::Log* l,
         RetryPolicy p)
        : store(s), timers(t), files(f), log(l), policy(p) {}

    // The store, timers and files are references and must outlive the queue. The log may be null;
    // note() checks for that.
    store::DocumentStore& store;
    engine::Timers& timers;
    const engine::DocumentFiles& files;
    engine::Log* log;
    RetryPolicy policy;
    // By the order they were added, which is also the order they are saved and resumed in.
    std::map<std::uint64_t, Chain> chains;
    std::map<std::uint64_t, Held> held;
    // Keys are not reused, so a late callback that carries the key of a finished chain finds
    // nothing and returns.
    std::uint64_t nextKey = 1;
    bool resumed = false;
    // Look-ups of the current settle() round that have not answered yet; above zero means a round
    // is out.
    int lookups = 0;
    std::vector<std::function<void(bool)>> settleWaiters;
    std::mt19937 jitter{std::random_device{}()};

    void note(const std::string& line) const {
        if (log) log->info(line);
    }

    // The base doubles from the first delay up to the longest, and the pause is a random value in
    // its upper half. With a first delay of 500 and a longest of 8000, the fourth failure gives a
    // base of 4000 and a pause between 2000 and 4000 ms.
    double delayAfter(int failures) {
        double base = std::max(1.0, policy.firstDelayMs);
        for (int i = 1; i < failures && base < policy.longestDelayMs; ++i)
            base *= 2;
        base = std::min(base, std::max(1.0, policy.longestDelayMs));
        return std::uniform_real_distribution<double>(base / 2, base)(jitter);
    }

    // Needs next to point at an unstored posting, which holds because add() and load() take no
    // empty chain and stored() erases a finished one. The callbacks carry the key, not a
    // reference, since the chain may be gone when they run.
    void send(std::uint64_t key) {
        auto it = chains.find(key);
        if (it == chains.end()) return;
        const Chain& chain = it->second;
        const PreparedPosting& p = chain.postings[chain.next];
        std::weak_ptr<Core> weak = weak_from_this();
        store.insertDocumentWithId(
            chain.database, collectionOf(p), p.documentId, p.body,
            [weak, key](const store::StoredDocument&) {
                if (auto core = weak.lock()) core->stored(key);
            },
            [weak, key](const store::StoreFailure& f) {
                if (auto core = weak.lock()) core->failed(key, f);
            });
    }

    static std::string describe(const PreparedPosting& p) {
        if (!p.collection.empty()) return "a document of " + p.collection;
        return "the posting of " + std::to_string(p.amount) + " to " + p.accountCode;
    }

    void stored(std::uint64_t key) {
        auto it = chains.find(key);
        if (it == chains.end()) return;
        Chain& chain = it->second;
        const PreparedPosting& p = chain.postings[chain.next];
        note("ledger: stored " + describe(p) + " as " + p.documentId);
        ++chain.next;
        // The count belongs to the posting, not to the chain, so the next one starts again with
        // the shortest pause.
        chain.failures = 0;
        if (chain.next < chain.postings.size()) {
            // Saved before the next send, so the file no longer lists what is stored.
            save();
            send(key);
            return;
        }
        // The chain leaves the map and the file before a callback runs, so a callback may add to
        // the queue and sees this chain as finished. With endsShort set, all its postings are
        // stored and yet onDropped is told instead of whenDone, because the chain was meant to
        // stop early.
        Chain done = std::move(chain);
        chains.erase(it);
        save();
        if (done.endsShort) {
            note("ledger: chain ended short: " + *done.endsShort);
            if (done.onDropped) done.onDropped(*done.endsShort);
        } else if (done.whenDone) {
            done.whenDone();
        }
    }

    void failed(std::uint64_t key, const store::StoreFailure& f) {
        auto it = chains.find(key);
        if (it == chains.end()) return;
        Chain& chain = it->second;
        const PreparedPosting& p = chain.postings[chain.next];
        if (f.idTaken) {
            // Its id holds another posting: this one was made already (a game's prize is paid
            // once), so neither it nor what was to follow it is ever sent.
            note("ledger: " + describe(p) + " refused, its id " + p.documentId +
                 " is taken; the chain ends there");
            Chain done = std::move(chain);
            chains.erase(it);
            save();
            if (done.onDropped) done.onDropped("its id is taken");
            return;
        }
        // Any failure other than a taken id leaves open whether the store has the document. The
        // same posting is therefore sent again under the same id, without a limit on the number of
        // tries, and the rest of the chain waits behind it.
        double delay = delayAfter(++chain.failures);
        note("ledger: " + describe(p) + " not confirmed (" + f.message + ", HTTP " +
             std::to_string(f.httpCode) + "); sending it again in " +
             std::to_string(static_cast<long>(delay)) + " ms");
        std::weak_ptr<Core> weak = weak_from_this();
        chain.retry = timers.once(delay, [weak, key] {
            auto core = weak.lock();
            if (!core) return;
            auto found = core->chains.find(key);
            if (found == core->chains.end()) return;
            // The timer has fired, so its id is cleared; the destructor cancels only nonzero ones.
            found->second.retry = 0;
            core->send(key);
        });
    }

    // The file holds what is still to be stored; it goes once nothing is.
    void save() const {
        json all = json::array();
        for (const auto& [key, chain] : chains) {
            json postings = json::array();
            // Starts at next: a chain of three with one stored writes two. Read back, those two
            // are a whole chain that starts at index 0.
            for (std::size_t i = chain.next; i < chain.postings.size(); ++i)
                postings.push_back(writePosting(chain.postings[i]));
            all.push_back({{"database", chain.database}, {"postings", std::move(postings)}});
        }
        // Held entries are saved without their attempting and lookingUp flags, which mean nothing
        // to a later run.
        json unknown = json::array();
        for (const auto& [key, h] : held) {
            json then = json::array();
            for (const auto& p : h.then)
                then.push_back(writePosting(p));
            unknown.push_back(
                {{"database", h.database}, {"once", writePosting(h.once)}, {"then", then}});
        }
        if (all.empty() && unknown.empty()) {
            if (files.exists(kFileName) && !files.remove(kFileName))
                note("ledger: the finished postings could not be cleared from the file");
            return;
        }
        std::string text;
        // dump() throws on text that is not valid UTF-8. The function then returns before writing,
        // so the file keeps what was last saved.
        try {
            json file = {{"chains", std::move(all)}};
            if (!unknown.empty()) file["unknown"] = std::move(unknown);
            text = file.dump();
        } catch (const json::exception& e) {
            note(std::string("ledger: unfinished postings not saved: ") + e.what());
            return;
        }
        if (!files.write(kFileName, text)) note("ledger: unfinished postings could not be saved");
    }

    // The chains of the file; `why` says what made any of it unusable.
    std::vector<Chain> load(std::string& why, std::vector<Held>& loadedHeld) const {
        std::vector<Chain> loaded;
        engine::BoundedRead file = files.readAtMost(kFileName, kMaxFileBytes);
        switch (file.status) {
            case engine::BoundedRead::Status::read:
                break;
            case engine::BoundedRead::Status::tooLarge:
                why = "it is too large";
                return loaded;
            default:
                why = "it cannot be read as a file";
                return loaded;
        }
        const std::string* text = &file.text;
        // Checked on the raw text, before the parser builds anything from it.
        if (!store::textWithinDepth(*text, kMaxFileNesting)) {
            why = "it nests too deep";
            return loaded;
        }
        json doc = json::parse(*text, nullptr, false);
        if (doc.is_discarded() || !doc.is_object() || !doc.contains("chains") ||
            !doc["chains"].is_array()) {
            why = "it is not a list of chains";
            return loaded;
        }
        int unreadable = 0;
        for (const json& entry : doc["chains"]) {
            Chain chain;
            bool good = entry.is_object() && entry.contains("database") &&
                        entry["database"].is_string() &&
                        !entry["database"].get_ref<const std::string&>().empty() &&
                        entry.contains("postings") && entry["postings"].is_array() &&
                        !entry["postings"].empty();
            if (good) {
                chain.database = entry["database"].get<std::string>();
                // One bad posting spoils its whole chain: if the second of three does not read,
                // none of the three is returned and the chain counts as one unreadable entry.
                for (const json& posting : entry["postings"]) {
                    auto p = readPosting(posting);
                    if (!p) {
                        good = false;
                        break;
                    }
                    chain.postings.push_back(std::move(*p));
                }
            }
            // A chain is sent whole or not at all: half of one would move money halfway.
            if (good) {
                loaded.push_back(std::move(chain));
            } else {
                ++unreadable;
            }
        }
        // Files written before postings were held have none.
        if (auto unknown = doc.find("unknown"); unknown != doc.end()) {
            // Something other than a list counts as one unreadable entry, and the loop then runs
            // over an empty array.
            bool list = unknown->is_array();
            if (!list) ++unreadable;
            for (const json& entry : list ? *unknown : json::array()) {
                Held h;
                bool good = entry.is_object() && entry.contains("database") &&
                            entry["database"].is_string() &&
                            !entry["database"].get_ref<const std::string&>().empty() &&
                            entry.contains("once") && entry.contains("then") &&
                            entry["then"].is_array();
                std::optional<PreparedPosting> once;
                if (good) once = readPosting(entry["once"]);
                // The posting in doubt must be a ledger posting, because settle() looks for it in
                // the ledger of its account.
                good = good && once && once->collection.empty();
                if (good) {
                    h.database = entry["database"].get<std::string>();
                    h.once = std::move(*once);
                    for (const json& posting : entry["then"]) {
                        auto p = readPosting(posting);
                        if (!p) {
                            good = false;
                            break;
                        }
                        h.then.push_back(std::move(*p));
                    }
                }
                if (good) {
                    loadedHeld.push_back(std::move(h));
                } else {
                    ++unreadable;
                }
            }
        }
        if (unreadable > 0) why = std::to_string(unreadable) + " chain(s) in it do not read";
        return loaded;
    }
};

PostingQueue::PostingQueue(store::DocumentStore& store, engine::Timers& timers,
                           const engine::DocumentFiles& files, engine::Log* log, RetryPolicy policy)
    : core_(std::make_shared<Core>(store, timers, files, log, policy)) {}

// Nothing needs saving here, since add(), stored() and the other changes save as they happen.
// Inserts still out find no core when they answer.
PostingQueue::~PostingQueue() {
    for (const auto& [key, chain] : core_->chains) {
        if (chain.retry) core_->timers.cancel(chain.retry);
    }
}

void PostingQueue::add(const std::string& database, std::vector<PreparedPosting> postings,
                       std::function<void()> whenDone, std::optional<std::string> endsShort,
                       Dropped onDropped) {
    // With nothing to send, the outcome is told at once, before add() returns, and neither the map
    // nor the file is touched.
    if (postings.empty()) {
        if (endsShort) {
            if (onDropped) onDropped(*endsShort);
        } else if (whenDone) {
            whenDone();
        }
        return;
    }
    std::uint64_t key = core_->nextKey++;
    Core::Chain chain;
    chain.database = database;
    chain.postings = std::move(postings);
    chain.whenDone = std::move(whenDone);
    chain.endsShort = std::move(endsShort);
    chain.onDropped = std::move(onDropped);
    core_->chains.emplace(key, std::move(chain));
    // Saved before the first attempt: whatever happens next, the next start knows its ids.
    core_->save();
    core_->send(key);
}

void PostingQueue::resume() {
    if (core_->resumed) return;
    core_->resumed = true;
    if (!core_->files.exists(kFileName)) return;
    std::string why;
    std::vector<Core::Held> loadedHeld;
    std::vector<Core::Chain> loaded = core_->load(why, loadedHeld);
    if (!why.empty()) {
        // The damaged file is moved out of the way before save() below replaces it with the good
        // entries only. If that fails, nothing is resumed and the file stays as it is.
        auto aside = core_->files.keepAside(kFileName);
        core_->note("ledger: the file of unfinished postings is damaged (" + why + "); " +
                    (aside ? "kept as " + *aside : std::string("it could not be kept aside")));
        if (!aside) return;
    }
    // All chains and held entries go into the maps, and the file is saved, before the first send.
    // Each stored posting rewrites the file from the maps, so an entry not yet in them would drop
    // out of it.
    std::vector<std::uint64_t> keys;
    for (auto& chain : loaded) {
        core_->note("ledger: finishing a chain of " + std::to_string(chain.postings.size()) +
                    " posting(s) left from the last run");
        std::uint64_t key = core_->nextKey++;
        core_->chains.emplace(key, std::move(chain));
        keys.push_back(key);
    }
    for (auto& h : loadedHeld) {
        core_->note("ledger: looking for a posting of " + std::to_string(h.once.amount) + " to " +
                    h.once.accountCode + " left unconfirmed by the last run");
        core_->held.emplace(core_->nextKey++, std::move(h));
    }
    core_->save();
    for (auto key : keys)
        core_->send(key);
    // Starts a look-up round with no one to tell; the followers of each posting found stored
    // become chains from there.
    if (!core_->held.empty()) settle({});
}

std::size_t PostingQueue::unfinishedChains() const {
    return core_->chains.size();
}

// Does not send `once`; the caller does that and must then report with the returned key, through
// known() when the answer is clear or unknown() when it is not. Until then attempting is true and
// settle() leaves the entry alone.
std::uint64_t PostingQueue::holdUntilKnown(const std::string& database, PreparedPosting once,
                                           std::vector<PreparedPosting> then) {
    std::uint64_t key = core_->nextKey++;
    core_->held.emplace(key, Core::Held{database, std::move(once), std::move(then), true, false});
    // Saved before the attempt: a game closed before the answer looks for it at the next start.
    core_->save();
    return key;
}

// The entry is taken out first, so a second report with the same key does nothing. If the posting
// was not stored, its followers are dropped and whenDone is not called.
void PostingQueue::known(std::uint64_t key, bool stored, std::function<void()> whenDone) {
    auto it = core_->held.find(key);
    if (it == core_->held.end()) return;
    Core::Held h = std::move(it->second);
    core_->held.erase(it);
    if (!stored || h.then.empty()) {
        core_->save();
        if (stored && whenDone) whenDone();
        return;
    }
    // Each follower is a chain of its own: one the store keeps refusing holds up no other.
    auto left = std::make_shared<std::size_t>(h.then.size());
    auto done = std::make_shared<std::function<void()>>(std::move(whenDone));
    for (PreparedPosting& p : h.then) {
        add(h.database, {std::move(p)}, [left, done] {
            if (--*left == 0 && *done) (*done)();
        });  // saves
    }
}

// Only opens the entry to a look-up; the next settle() makes it.
void PostingQueue::unknown(std::uint64_t key) {
    auto it = core_->held.find(key);
    if (it != core_->held.end()) it->second.attempting = false;
}

// Looks up every held posting whose own attempt is over, one fetch each, and tells all waiters
// together when the last has answered. A call made during a round adds its waiter to that round
// and fetches nothing.
void PostingQueue::settle(std::function<void(bool allKnown)> done) {
    Core& core = *core_;
    if (done) core.settleWaiters.push_back(std::move(done));
    if (core.lookups > 0) return;  // a round is out; its end answers this one too
    std::weak_ptr<Core> weak = core_;
    auto roundEnds = [](Core& c) {
        // An entry whose attempt is still out does not count against allKnown; one that the store
        // could not answer for does.
        bool allKnown = std::none_of(c.held.begin(), c.held.end(),
                                     [](const auto& entry) { return !entry.second.attempting; });
        // Moved out first, because a waiter may call settle() again, which adds to the list and
        // can start a new round.
        auto waiters = std::move(c.settleWaiters);
        c.settleWaiters.clear();
        for (auto& w : waiters)
            w(allKnown);
    };
    std::vector<std::uint64_t> keys;
    for (auto& [key, h] : core.held)
        if (!h.attempting && !h.lookingUp) keys.push_back(key);
    // Nothing to ask, so the waiters are answered before settle() returns.
    if (keys.empty()) {
        roundEnds(core);
        return;
    }
    // Set to the full number before the first fetch, so an early answer cannot bring it to zero
    // and end the round while others are still to be asked.
    core.lookups = static_cast<int>(keys.size());
    for (std::uint64_t key : keys) {
        Core::Held& h = core.held.at(key);
        h.lookingUp = true;
        // Takes true for stored, false for not stored and nothing for no clear answer. With
        // nothing, the entry stays held, and a later settle() asks again.
        auto answered = [weak, key, roundEnds, this](std::optional<bool> stored) {
            auto c = weak.lock();
            if (!c) return;
            auto it = c->held.find(key);
            if (it != c->held.end()) {
                it->second.lookingUp = false;
                if (stored) {
                    c->note(std::string("ledger: the posting left unconfirmed is ") +
                            (*stored ? "stored; what follows it goes now" : "not stored"));
                    known(key, *stored);
                } else {
                    c->note("ledger: the store still cannot say whether a posting is stored");
                }
            }
            // Counted down even when the entry has gone meanwhile; otherwise the round would not
            // end and later settle() calls would wait for it.
            if (--c->lookups == 0) roundEnds(*c);
        };
        core.store.fetchDocument(
            h.database, ledgerCollection(h.once.accountCode), h.once.documentId,
            [answered, body = h.once.body](const store::StoredDocument& found) {
                // Another body under the id is not ours: ours was never stored.
                answered(found.body == body);
            },
            [answered](const store::StoreFailure& f) {
                // Only a 404 proves that the document is not there. A 500 or a lost connection
                // proves nothing, and taking it as "not stored" would drop followers that may be
                // due.
                answered(f.httpCode == 404 ? std::optional<bool>(false) : std::nullopt);
            });
    }
}

std::size_t PostingQueue::unknownPostings() const {
    return core_->held.size();
}

// Looks at everything still to be stored: the unsent rest of each chain, the postings in doubt and
// their followers. The postings before next are skipped, since the store has them.
bool PostingQueue::holds(const std::function<bool(const PreparedPosting&)>& match) const {
    for (const auto& [key, chain] : core_->chains) {
        for (std::size_t i = chain.next; i < chain.postings.size(); ++i)
            if (match(chain.postings[i])) return true;
    }
    for (const auto& [key, h] : core_->held) {
        if (match(h.once)) return true;
        for (const auto& p : h.then)
            if (match(p)) return true;
    }
    return false;
}

}  // namespace vesk::account
