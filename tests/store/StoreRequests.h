#pragma once
// Asking a store and waiting for its answers on a headless engine, with the checks every answer
// must pass: exactly one callback, and never inside the call that asked.
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "engine/Engine.h"
#include "store/DocumentStore.h"

namespace vesk::testing {

using Done = std::monostate;

// How one request was answered.
struct AnswerRecord {
    int successes = 0;
    int failures = 0;
    bool callReturned = false;
    bool answeredInsideCall = false;
    store::StoreFailure failure;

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

std::string describe(const store::StoreFailure& failure);

class StoreRequests {
  public:
    StoreRequests(engine::Engine& engine, double answerTimeoutMs)
        : engine_(engine), timeoutMs_(answerTimeoutMs) {}

    std::shared_ptr<Answer<store::StoredDocument>> startInsert(store::DocumentStore& via,
                                                               const std::string& database,
                                                               const std::string& collection,
                                                               const nlohmann::json& body);
    std::shared_ptr<Answer<store::StoredDocument>> startInsertWithId(store::DocumentStore& via,
                                                                     const std::string& database,
                                                                     const std::string& collection,
                                                                     const std::string& id,
                                                                     const nlohmann::json& body);
    std::shared_ptr<Answer<std::vector<store::StoredDocument>>> startList(
        store::DocumentStore& via, const std::string& database, const std::string& collection);
    std::shared_ptr<Answer<std::vector<store::StoredDocument>>> startFind(
        store::DocumentStore& via, const std::string& database, const std::string& collection,
        const std::string& key, const nlohmann::json& value);
    std::shared_ptr<Answer<store::StoredDocument>> startFetch(store::DocumentStore& via,
                                                              const std::string& database,
                                                              const std::string& collection,
                                                              const std::string& id);
    std::shared_ptr<Answer<store::StoredDocument>> startFetchWithin(store::DocumentStore& via,
                                                                    const std::string& database,
                                                                    const std::string& collection,
                                                                    const std::string& id,
                                                                    std::size_t maxBytes);
    std::shared_ptr<Answer<Done>> startMerge(store::DocumentStore& via, const std::string& database,
                                             const std::string& collection, const std::string& id,
                                             const nlohmann::json& keys);
    std::shared_ptr<Answer<Done>> startRemove(store::DocumentStore& via,
                                              const std::string& database,
                                              const std::string& collection, const std::string& id);

    // Runs the loop until every request started so far has answered, then a few turns more so
    // that a second answer would show. Adds a test failure for a request that was never answered,
    // answered twice or answered inside its call; false when there was any.
    bool settle();
    // Stops waiting for the requests started so far (their client is gone).
    void abandon() { outstanding_.clear(); }

  private:
    template <class T>
    std::shared_ptr<Answer<T>> track();

    engine::Engine& engine_;
    double timeoutMs_;
    std::vector<std::shared_ptr<AnswerRecord>> outstanding_;
};

}  // namespace vesk::testing
