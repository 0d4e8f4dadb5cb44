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
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "engine/Engine.h"
#include "live/DocumentStore.h"
#include "support/TempDir.h"

namespace vesk::testing {

// One fresh store for one test. Every client it connects sees the same documents.
class StoreUnderTest {
  public:
    virtual ~StoreUnderTest() = default;
    // A new client of this store, independent of every other (its own connection, its own
    // requests), answering on `engine`'s loop. nullptr when it cannot be made.
    virtual std::unique_ptr<live::DocumentStore> connect(engine::Engine& engine) = 0;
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

using Done = std::monostate;

// How one request was answered. The contract wants exactly one callback, after the call returned.
struct AnswerRecord {
    int successes = 0;
    int failures = 0;
    bool callReturned = false;
    bool answeredInsideCall = false;
    live::StoreFailure failure;

    int answers() const { return successes + failures; }
    bool ok() const { return successes == 1 && failures == 0; }
    bool failed() const { return failures == 1 && successes == 0; }
    void note(bool success) {
        if (!callReturned) answeredInsideCall = true;
        ++(success ? successes : failures);
    }
};

template <class T>
struct Answer : AnswerRecord {
    T value{};
};

std::string describe(const live::StoreFailure& failure);

class StoreContract : public ::testing::TestWithParam<StoreBackend> {
  protected:
    void SetUp() override;
    void TearDown() override;

    std::string db() const { return store_->database(); }
    live::DocumentStore& client() { return *client_; }
    // A second client of the same store, as another device would have.
    live::DocumentStore& otherClient();
    engine::Engine& engine() { return *engine_; }
    // One more client of the same store, owned by the test.
    std::unique_ptr<live::DocumentStore> newClient() { return store_->connect(*engine_); }

    // Requests that answer later; settle() waits for every one started so far.
    std::shared_ptr<Answer<live::StoredDocument>> startInsert(live::DocumentStore& via,
                                                              const std::string& database,
                                                              const std::string& collection,
                                                              const nlohmann::json& body);
    std::shared_ptr<Answer<std::vector<live::StoredDocument>>> startList(
        live::DocumentStore& via, const std::string& database, const std::string& collection);
    std::shared_ptr<Answer<live::StoredDocument>> startFetch(live::DocumentStore& via,
                                                             const std::string& database,
                                                             const std::string& collection,
                                                             const std::string& id);
    std::shared_ptr<Answer<Done>> startMerge(live::DocumentStore& via, const std::string& database,
                                             const std::string& collection, const std::string& id,
                                             const nlohmann::json& keys);
    std::shared_ptr<Answer<Done>> startRemove(live::DocumentStore& via, const std::string& database,
                                              const std::string& collection, const std::string& id);
    // Runs the loop until every request has answered, then a few turns more, and checks that each
    // answered exactly once and never inside its call.
    void settle();
    // Stops waiting for the requests started so far (their client is gone).
    void abandon() { outstanding_.clear(); }

    // The same, on the first client and the test's database, waiting for the answer.
    Answer<live::StoredDocument> insert(const std::string& collection, const nlohmann::json& body);
    Answer<std::vector<live::StoredDocument>> list(const std::string& collection);
    Answer<live::StoredDocument> fetch(const std::string& collection, const std::string& id);
    Answer<Done> merge(const std::string& collection, const std::string& id,
                       const nlohmann::json& keys);
    Answer<Done> remove(const std::string& collection, const std::string& id);

    // Inserts and insists that it worked; gives the new document.
    live::StoredDocument mustInsert(const std::string& collection, const nlohmann::json& body);
    // The bodies of a collection in list order (an empty vector for a failed list).
    std::vector<nlohmann::json> bodiesOf(const std::string& collection);

  private:
    template <class T>
    std::shared_ptr<Answer<T>> track();

    TempDir documents_;
    std::unique_ptr<StoreUnderTest> store_;
    std::unique_ptr<engine::Engine> engine_;
    std::unique_ptr<live::DocumentStore> client_;
    std::unique_ptr<live::DocumentStore> other_;
    std::vector<std::shared_ptr<AnswerRecord>> outstanding_;
};

}  // namespace vesk::testing
