/*
 * Wraps a document store so that a benchmark can read off how many calls of each kind its user
 * made and how many are still unanswered. A call is tallied, its two callbacks are wrapped to
 * report the first answer, and it then goes to the wrapped store with its arguments unchanged.
 * Tallies rise when a call is asked for, so they include calls that later fail. Making a new
 * document id is passed on without being tallied, and a watch is tallied but does not touch the
 * pending number.
 */
#pragma once
// A store that counts what its user asks of it, by kind and collection (every ledger counted as
// "ledger"), and passes everything on. For the benchmarks of the house.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/DocumentStore.h"

namespace vesk::bench {

struct CountingStore final : store::DocumentStore {
    // Takes ownership. The methods use the pointer without a check, so it must not be null.
    explicit CountingStore(std::unique_ptr<store::DocumentStore> s) : inner(std::move(s)) {}
    std::unique_ptr<store::DocumentStore> inner;
    // Keyed by kind and collection with a space between, such as "fetch game-15". An entry appears
    // with the first call of its kind.
    std::map<std::string, long> calls;
    // Calls asked for and not yet answered (watches left out: they stay open).
    std::shared_ptr<long> pending = std::make_shared<long>(0);

    // Includes watches, so it can exceed the number of calls that went through pending.
    long total() const {
        long n = 0;
        for (const auto& [k, v] : calls)
            n += v;
        return n;
    }

    void insertDocument(const std::string& d, const std::string& c, const nlohmann::json& b,
                        std::function<void(const store::StoredDocument&)> ok,
                        store::FailureCallback f) override {
        count("insert", c);
        // Wrapping comes before forwarding, so pending is already raised if the wrapped store
        // answers inside the call.
        auto [o, e] = answered(std::move(ok), std::move(f));
        inner->insertDocument(d, c, b, std::move(o), std::move(e));
    }
    std::string newDocumentId(const std::string& c) override { return inner->newDocumentId(c); }
    void insertDocumentWithId(const std::string& d, const std::string& c, const std::string& id,
                              const nlohmann::json& b,
                              std::function<void(const store::StoredDocument&)> ok,
                              store::FailureCallback f) override {
        count("insertWithId", c);
        auto [o, e] = answered(std::move(ok), std::move(f));
        inner->insertDocumentWithId(d, c, id, b, std::move(o), std::move(e));
    }
    void listDocuments(const std::string& d, const std::string& c,
                       std::function<void(const std::vector<store::StoredDocument>&)> ok,
                       store::FailureCallback f) override {
        count("list", c);
        auto [o, e] = answered(std::move(ok), std::move(f));
        inner->listDocuments(d, c, std::move(o), std::move(e));
    }
    void fetchDocument(const std::string& d, const std::string& c, const std::string& id,
                       std::function<void(const store::StoredDocument&)> ok,
                       store::FailureCallback f) override {
        count("fetch", c);
        auto [o, e] = answered(std::move(ok), std::move(f));
        inner->fetchDocument(d, c, id, std::move(o), std::move(e));
    }
    void findDocuments(const std::string& d, const std::string& c, const std::string& key,
                       const nlohmann::json& value,
                       std::function<void(const std::vector<store::StoredDocument>&)> ok,
                       store::FailureCallback f) override {
        count("find", c);
        auto [o, e] = answered(std::move(ok), std::move(f));
        inner->findDocuments(d, c, key, value, std::move(o), std::move(e));
    }
    void mergeKeys(const std::string& d, const std::string& c, const std::string& id,
                   const nlohmann::json& k, std::function<void()> ok,
                   store::FailureCallback f) override {
        count("merge", c);
        auto [o, e] = answered(std::move(ok), std::move(f));
        inner->mergeKeys(d, c, id, k, std::move(o), std::move(e));
    }
    void removeDocument(const std::string& d, const std::string& c, const std::string& id,
                        std::function<void()> ok, store::FailureCallback f) override {
        count("remove", c);
        auto [o, e] = answered(std::move(ok), std::move(f));
        inner->removeDocument(d, c, id, std::move(o), std::move(e));
    }
    void discardDocuments(const std::string& d, const std::string& c,
                          const std::vector<std::string>& ids,
                          std::function<void(const std::vector<std::string>&)> ok,
                          store::FailureCallback f) override {
        // A batch is one call however many ids it carries: ten ids add 1 to the tally and 1 to
        // pending.
        count("discard", c);
        auto [o, e] = answered(std::move(ok), std::move(f));
        inner->discardDocuments(d, c, ids, std::move(o), std::move(e));
    }
    std::unique_ptr<store::DocumentWatch> watchDocuments(
        const std::string& d, const std::string& c, const std::vector<std::string>& ids,
        const std::string& after, long ms, std::function<void(const store::DocumentChanges&)> ok,
        store::FailureCallback f) override {
        count("watch", c);
        // The callbacks go on unwrapped, so waiting for pending to reach 0 does not wait for an
        // open feed.
        return inner->watchDocuments(d, c, ids, after, ms, std::move(ok), std::move(f));
    }

  private:
    // The two answers of one call, each counting the call answered once.
    template <class Ok>
    std::pair<Ok, store::FailureCallback> answered(Ok ok, store::FailureCallback f) {
        // Stays raised if neither callback is ever run.
        ++*pending;
        // Shared by both callbacks and their copies. With pending at 1, the first answer takes it
        // to 0 and clears the flag; a second answer is still passed on but leaves it at 0, not -1.
        auto left = std::make_shared<bool>(true);
        // Holds the counter itself and not this object, so an answer that arrives after the store
        // is gone still has a number to lower.
        auto done = [p = pending, left] {
            if (*left) --*p;
            *left = false;
        };
        // The argument pack lets one wrapper serve callbacks without arguments (merge, remove) and
        // with one. The call is marked answered first, so the user's callback no longer sees it as
        // pending. An empty callback is skipped.
        Ok o = [ok = std::move(ok), done](auto&&... a) {
            done();
            if (ok) ok(std::forward<decltype(a)>(a)...);
        };
        store::FailureCallback e = [f = std::move(f), done](const store::StoreFailure& x) {
            done();
            if (f) f(x);
        };
        return {std::move(o), std::move(e)};
    }

    void count(const char* kind, const std::string& collection) {
        // Searching backwards from position 0 tests for a prefix: an insert into "transactions-7"
        // adds to "insert ledger", one into "game-15" to "insert game-15".
        ++calls[std::string(kind) + " " +
                (collection.rfind("transactions-", 0) == 0 ? "ledger" : collection)];
    }
};

}  // namespace vesk::bench
