#pragma once
// The contract every document store backend keeps. The cases live in StoreContract.cpp; each
// backend adds itself in its own file with
//
//   INSTANTIATE_TEST_SUITE_P(Sqlite, StoreContract, ::testing::Values(sqliteBackend()),
//                            vesk::testing::storeBackendName);
//
// A backend's `open` makes one fresh, empty store for one test; everything a test writes goes
// through clients that `connect` makes on that store.
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Engine.h"
#include "store/DocumentStore.h"
#include "store/StoreRequests.h"
#include "support/TempDir.h"

namespace vesk::testing {

// One fresh store for one test. Every client it connects sees the same documents.
class StoreUnderTest {
  public:
    virtual ~StoreUnderTest() = default;
    // A new client of this store, independent of every other (its own connection, its own
    // requests), answering on `engine`'s loop. nullptr when it cannot be made.
    virtual std::unique_ptr<store::DocumentStore> connect(engine::Engine& engine) = 0;
    // The database the tests use; a backend may give each test its own.
    virtual std::string database() const { return "veskDB"; }
};

struct StoreBackend {
    // Names the instantiation's tests: letters, digits and '_' only.
    std::string name;
    // A fresh store, or nullptr with `skipReason` set when the backend cannot run on this machine
    // (its server is not there); the test is then skipped, not failed.
    std::function<std::unique_ptr<StoreUnderTest>(std::string* skipReason)> open;
    // Wall-clock time one batch of answers may take (a server on loopback is slower than a file).
    double answerTimeoutMs = 10000;
};

std::string storeBackendName(const ::testing::TestParamInfo<StoreBackend>& info);
void PrintTo(const StoreBackend& backend, std::ostream* os);

class StoreContract : public ::testing::TestWithParam<StoreBackend> {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::string db() const { return store_->database(); }
    store::DocumentStore& client() { return *client_; }
    // A second client of the same store, as another device would have.
    store::DocumentStore& otherClient();
    engine::Engine& engine() { return *engine_; }
    // One more client of the same store, owned by the test.
    std::unique_ptr<store::DocumentStore> newClient() { return store_->connect(*engine_); }

    // Requests that answer later; settle() waits for every one started so far and checks that
    // each answered exactly once and never inside its call.
    StoreRequests& requests() { return *requests_; }
    std::shared_ptr<Answer<store::StoredDocument>> startInsert(store::DocumentStore& via,
                                                               const std::string& database,
                                                               const std::string& collection,
                                                               const nlohmann::json& body) {
        return requests_->startInsert(via, database, collection, body);
    }
    std::shared_ptr<Answer<std::vector<store::StoredDocument>>> startList(
        store::DocumentStore& via, const std::string& database, const std::string& collection) {
        return requests_->startList(via, database, collection);
    }
    std::shared_ptr<Answer<store::StoredDocument>> startFetch(store::DocumentStore& via,
                                                              const std::string& database,
                                                              const std::string& collection,
                                                              const std::string& id) {
        return requests_->startFetch(via, database, collection, id);
    }
    std::shared_ptr<Answer<store::StoredDocument>> startFetchWithin(store::DocumentStore& via,
                                                                    const std::string& database,
                                                                    const std::string& collection,
                                                                    const std::string& id,
                                                                    std::size_t maxBytes) {
        return requests_->startFetchWithin(via, database, collection, id, maxBytes);
    }
    std::shared_ptr<Answer<Done>> startMerge(store::DocumentStore& via, const std::string& database,
                                             const std::string& collection, const std::string& id,
                                             const nlohmann::json& keys) {
        return requests_->startMerge(via, database, collection, id, keys);
    }
    std::shared_ptr<Answer<Done>> startRemove(store::DocumentStore& via,
                                              const std::string& database,
                                              const std::string& collection,
                                              const std::string& id) {
        return requests_->startRemove(via, database, collection, id);
    }
    void settle() { requests_->settle(); }
    void abandon() { requests_->abandon(); }

    // The same, on the first client and the test's database, waiting for the answer.
    Answer<store::StoredDocument> insert(const std::string& collection, const nlohmann::json& body);
    Answer<std::vector<store::StoredDocument>> list(const std::string& collection);
    Answer<store::StoredDocument> fetch(const std::string& collection, const std::string& id);
    Answer<std::vector<store::StoredDocument>> find(const std::string& collection,
                                                    const std::string& key,
                                                    const nlohmann::json& value);
    Answer<Done> merge(const std::string& collection, const std::string& id,
                       const nlohmann::json& keys);
    Answer<Done> remove(const std::string& collection, const std::string& id);

    // Inserts and insists that it worked; gives the new document.
    store::StoredDocument mustInsert(const std::string& collection, const nlohmann::json& body);
    // The bodies of a collection in list order (an empty vector for a failed list).
    std::vector<nlohmann::json> bodiesOf(const std::string& collection);

  private:
    TempDir documents_;
    std::unique_ptr<StoreUnderTest> store_;
    std::unique_ptr<engine::Engine> engine_;
    std::unique_ptr<store::DocumentStore> client_;
    std::unique_ptr<store::DocumentStore> other_;
    std::unique_ptr<StoreRequests> requests_;
};

}  // namespace vesk::testing
