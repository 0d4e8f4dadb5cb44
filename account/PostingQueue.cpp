#include "account/PostingQueue.h"

#include <algorithm>

#include "account/Information.h"
#include "account/Ledger.h"

namespace vesk::account {

namespace {

using nlohmann::json;

// The file nests seven levels deep; anything deeper is not ours and is never handed to code that
// recurses through it.
constexpr int kMaxFileNesting = 16;
constexpr std::size_t kMaxIdLength = 200;

bool nestsWithin(const std::string& text, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

bool plainId(const std::string& id) {
    return !id.empty() && id.size() <= kMaxIdLength &&
           std::all_of(id.begin(), id.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

std::optional<PreparedPosting> readPosting(const json& entry) {
    if (!entry.is_object()) return std::nullopt;
    auto account = entry.find("account");
    auto amount = entry.find("amount");
    auto id = entry.find("id");
    auto body = entry.find("body");
    if (account == entry.end() || !account->is_string() || amount == entry.end() ||
        !amount->is_number_integer() || id == entry.end() || !id->is_string() ||
        body == entry.end() || !body->is_object())
        return std::nullopt;
    PreparedPosting p{account->get<std::string>(), amount->get<std::int64_t>(),
                      id->get<std::string>(), *body};
    if (!isLedgerAccount(p.accountCode) || !plainId(p.documentId)) return std::nullopt;
    // The body must still say what the posting says: a changed digit would post another amount.
    auto information = p.body.find("information");
    if (information == p.body.end() || amountOfInformation(*information) != p.amount)
        return std::nullopt;
    return p;
}

json writePosting(const PreparedPosting& p) {
    return {
        {"account", p.accountCode}, {"amount", p.amount}, {"id", p.documentId}, {"body", p.body}};
}

}  // namespace

struct PostingQueue::Core : std::enable_shared_from_this<PostingQueue::Core> {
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

    Core(store::DocumentStore& s, engine::Timers& t, const engine::DocumentFiles& f, engine::Log* l,
         RetryPolicy p)
        : store(s), timers(t), files(f), log(l), policy(p) {}

    store::DocumentStore& store;
    engine::Timers& timers;
    const engine::DocumentFiles& files;
    engine::Log* log;
    RetryPolicy policy;
    // By the order they were added, which is also the order they are saved and resumed in.
    std::map<std::uint64_t, Chain> chains;
    std::uint64_t nextKey = 1;
    bool resumed = false;
    std::mt19937 jitter{std::random_device{}()};

    void note(const std::string& line) const {
        if (log) log->info(line);
    }

    double delayAfter(int failures) {
        double base = std::max(1.0, policy.firstDelayMs);
        for (int i = 1; i < failures && base < policy.longestDelayMs; ++i)
            base *= 2;
        base = std::min(base, std::max(1.0, policy.longestDelayMs));
        return std::uniform_real_distribution<double>(base / 2, base)(jitter);
    }

    void send(std::uint64_t key) {
        auto it = chains.find(key);
        if (it == chains.end()) return;
        const Chain& chain = it->second;
        const PreparedPosting& p = chain.postings[chain.next];
        std::weak_ptr<Core> weak = weak_from_this();
        store.insertDocumentWithId(
            chain.database, ledgerCollection(p.accountCode), p.documentId, p.body,
            [weak, key](const store::StoredDocument&) {
                if (auto core = weak.lock()) core->stored(key);
            },
            [weak, key](const store::StoreFailure& f) {
                if (auto core = weak.lock()) core->failed(key, f);
            });
    }

    void stored(std::uint64_t key) {
        auto it = chains.find(key);
        if (it == chains.end()) return;
        Chain& chain = it->second;
        const PreparedPosting& p = chain.postings[chain.next];
        note("ledger: posted " + std::to_string(p.amount) + " to " + p.accountCode + " as " +
             p.documentId);
        ++chain.next;
        chain.failures = 0;
        if (chain.next < chain.postings.size()) {
            save();
            send(key);
            return;
        }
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
        double delay = delayAfter(++chain.failures);
        note("ledger: posting of " + std::to_string(p.amount) + " to " + p.accountCode +
             " not confirmed (" + f.message + ", HTTP " + std::to_string(f.httpCode) +
             "); sending it again in " + std::to_string(static_cast<long>(delay)) + " ms");
        std::weak_ptr<Core> weak = weak_from_this();
        chain.retry = timers.once(delay, [weak, key] {
            auto core = weak.lock();
            if (!core) return;
            auto found = core->chains.find(key);
            if (found == core->chains.end()) return;
            found->second.retry = 0;
            core->send(key);
        });
    }

    // The file holds what is still to be stored; it goes once nothing is.
    void save() const {
        json all = json::array();
        for (const auto& [key, chain] : chains) {
            json postings = json::array();
            for (std::size_t i = chain.next; i < chain.postings.size(); ++i)
                postings.push_back(writePosting(chain.postings[i]));
            all.push_back({{"database", chain.database}, {"postings", std::move(postings)}});
        }
        if (all.empty()) {
            if (files.exists(kFileName) && !files.remove(kFileName))
                note("ledger: the finished postings could not be cleared from the file");
            return;
        }
        std::string text;
        try {
            text = json{{"chains", std::move(all)}}.dump();
        } catch (const json::exception& e) {
            note(std::string("ledger: unfinished postings not saved: ") + e.what());
            return;
        }
        if (!files.write(kFileName, text)) note("ledger: unfinished postings could not be saved");
    }

    // The chains of the file; `why` says what made any of it unusable.
    std::vector<Chain> load(std::string& why) const {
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
        if (!nestsWithin(*text, kMaxFileNesting)) {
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
        if (unreadable > 0) why = std::to_string(unreadable) + " chain(s) in it do not read";
        return loaded;
    }
};

PostingQueue::PostingQueue(store::DocumentStore& store, engine::Timers& timers,
                           const engine::DocumentFiles& files, engine::Log* log, RetryPolicy policy)
    : core_(std::make_shared<Core>(store, timers, files, log, policy)) {}

PostingQueue::~PostingQueue() {
    for (const auto& [key, chain] : core_->chains) {
        if (chain.retry) core_->timers.cancel(chain.retry);
    }
}

void PostingQueue::add(const std::string& database, std::vector<PreparedPosting> postings,
                       std::function<void()> whenDone, std::optional<std::string> endsShort,
                       Dropped onDropped) {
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
    std::vector<Core::Chain> loaded = core_->load(why);
    if (!why.empty()) {
        auto aside = core_->files.keepAside(kFileName);
        core_->note("ledger: the file of unfinished postings is damaged (" + why + "); " +
                    (aside ? "kept as " + *aside : std::string("it could not be kept aside")));
        if (!aside) return;
    }
    std::vector<std::uint64_t> keys;
    for (auto& chain : loaded) {
        core_->note("ledger: finishing a chain of " + std::to_string(chain.postings.size()) +
                    " posting(s) left from the last run");
        std::uint64_t key = core_->nextKey++;
        core_->chains.emplace(key, std::move(chain));
        keys.push_back(key);
    }
    core_->save();
    for (auto key : keys)
        core_->send(key);
}

std::size_t PostingQueue::unfinishedChains() const {
    return core_->chains.size();
}

}  // namespace vesk::account
