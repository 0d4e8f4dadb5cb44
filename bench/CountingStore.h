#pragma once
// A store that counts what its user asks of it, by kind and collection (every ledger counted as
// "ledger"), and passes everything on. For the benchmarks of the house.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/DocumentStore.h"

namespace vesk::bench {

struct CountingStore final : store::DocumentStore {
    explicit CountingStore(std::unique_ptr<store::DocumentStore> s) : inner(std::move(s)) {}
    std::unique_ptr<store::DocumentStore> inner;
    std::map<std::string, long> calls;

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
        inner->insertDocument(d, c, b, std::move(ok), std::move(f));
    }
    std::string newDocumentId(const std::string& c) override { return inner->newDocumentId(c); }
    void insertDocumentWithId(const std::string& d, const std::string& c, const std::string& id,
                              const nlohmann::json& b,
                              std::function<void(const store::StoredDocument&)> ok,
                              store::FailureCallback f) override {
        count("insertWithId", c);
        inner->insertDocumentWithId(d, c, id, b, std::move(ok), std::move(f));
    }
    void listDocuments(const std::string& d, const std::string& c,
                       std::function<void(const std::vector<store::StoredDocument>&)> ok,
                       store::FailureCallback f) override {
        count("list", c);
        inner->listDocuments(d, c, std::move(ok), std::move(f));
    }
    void fetchDocument(const std::string& d, const std::string& c, const std::string& id,
                       std::function<void(const store::StoredDocument&)> ok,
                       store::FailureCallback f) override {
        count("fetch", c);
        inner->fetchDocument(d, c, id, std::move(ok), std::move(f));
    }
    void findDocuments(const std::string& d, const std::string& c, const std::string& key,
                       const nlohmann::json& value,
                       std::function<void(const std::vector<store::StoredDocument>&)> ok,
                       store::FailureCallback f) override {
        count("find", c);
        inner->findDocuments(d, c, key, value, std::move(ok), std::move(f));
    }
    void mergeKeys(const std::string& d, const std::string& c, const std::string& id,
                   const nlohmann::json& k, std::function<void()> ok,
                   store::FailureCallback f) override {
        count("merge", c);
        inner->mergeKeys(d, c, id, k, std::move(ok), std::move(f));
    }
    void removeDocument(const std::string& d, const std::string& c, const std::string& id,
                        std::function<void()> ok, store::FailureCallback f) override {
        count("remove", c);
        inner->removeDocument(d, c, id, std::move(ok), std::move(f));
    }
    void discardDocuments(const std::string& d, const std::string& c,
                          const std::vector<std::string>& ids,
                          std::function<void(const std::vector<std::string>&)> ok,
                          store::FailureCallback f) override {
        count("discard", c);
        inner->discardDocuments(d, c, ids, std::move(ok), std::move(f));
    }
    std::unique_ptr<store::DocumentWatch> watchDocuments(
        const std::string& d, const std::string& c, const std::vector<std::string>& ids,
        const std::string& after, long ms, std::function<void(const store::DocumentChanges&)> ok,
        store::FailureCallback f) override {
        count("watch", c);
        return inner->watchDocuments(d, c, ids, after, ms, std::move(ok), std::move(f));
    }

  private:
    void count(const char* kind, const std::string& collection) {
        ++calls[std::string(kind) + " " +
                (collection.rfind("transactions-", 0) == 0 ? "ledger" : collection)];
    }
};

}  // namespace vesk::bench
