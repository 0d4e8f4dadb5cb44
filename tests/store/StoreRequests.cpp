/*
 * Sends requests to a store with callbacks that fill a shared answer record, and judges those
 * records once the engine has run. A start method makes and tracks the record, hands the callbacks
 * to the store and then marks the call as returned; that last step is what tells an answer inside
 * the call from a later one. settle() drives the engine until the tracked records are answered or
 * time runs out, checks them and forgets them. The caller holds its own pointer to the record, so
 * the value or failure can still be read afterwards.
 */
#include "store/StoreRequests.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace vesk::testing {

using nlohmann::json;
using store::StoredDocument;
using store::StoreFailure;

std::string describe(const StoreFailure& failure) {
    return "failure: " + failure.message + " (app " + std::to_string(failure.appErrorCode) +
           ", http " + std::to_string(failure.httpCode) + ") " + failure.details;
}

// The list holds the record through its base, as counting answers needs no T; the shared pointer
// still destroys the whole Answer<T>. Tracking comes before the store is called, so a request that
// gets no answer is in the list too.
template <class T>
std::shared_ptr<Answer<T>> StoreRequests::track() {
    auto answer = std::make_shared<Answer<T>>();
    outstanding_.push_back(answer);
    return answer;
}

namespace {

template <class T>
auto failureTo(const std::shared_ptr<Answer<T>>& a) {
    // Holds the shared pointer by value, so a callback that comes after settle() or abandon() has
    // emptied the list still writes to a live record. A second failure overwrites the details of
    // the first, but the count shows both.
    return [a](const StoreFailure& f) {
        a->note(false);
        a->failure = f;
    };
}

template <class T>
auto valueTo(const std::shared_ptr<Answer<T>>& a) {
    return [a](const T& value) {
        a->note(true);
        a->value = value;
    };
}

}  // namespace

std::shared_ptr<Answer<StoredDocument>> StoreRequests::startInsert(store::DocumentStore& via,
                                                                   const std::string& database,
                                                                   const std::string& collection,
                                                                   const json& body) {
    auto a = track<StoredDocument>();
    via.insertDocument(database, collection, body, valueTo(a), failureTo(a));
    // Set after the store call and not before: note() takes an answer that arrives while this is
    // false for one given inside the call. The other start methods keep the same order.
    a->callReturned = true;
    return a;
}

std::shared_ptr<Answer<StoredDocument>> StoreRequests::startInsertWithId(
    store::DocumentStore& via, const std::string& database, const std::string& collection,
    const std::string& id, const json& body) {
    auto a = track<StoredDocument>();
    via.insertDocumentWithId(database, collection, id, body, valueTo(a), failureTo(a));
    a->callReturned = true;
    return a;
}

std::shared_ptr<Answer<std::vector<StoredDocument>>> StoreRequests::startFind(
    store::DocumentStore& via, const std::string& database, const std::string& collection,
    const std::string& key, const json& value) {
    auto a = track<std::vector<StoredDocument>>();
    via.findDocuments(database, collection, key, value, valueTo(a), failureTo(a));
    a->callReturned = true;
    return a;
}

std::shared_ptr<Answer<std::vector<StoredDocument>>> StoreRequests::startList(
    store::DocumentStore& via, const std::string& database, const std::string& collection) {
    auto a = track<std::vector<StoredDocument>>();
    via.listDocuments(database, collection, valueTo(a), failureTo(a));
    a->callReturned = true;
    return a;
}

std::shared_ptr<Answer<StoredDocument>> StoreRequests::startFetch(store::DocumentStore& via,
                                                                  const std::string& database,
                                                                  const std::string& collection,
                                                                  const std::string& id) {
    auto a = track<StoredDocument>();
    via.fetchDocument(database, collection, id, valueTo(a), failureTo(a));
    a->callReturned = true;
    return a;
}

std::shared_ptr<Answer<StoredDocument>> StoreRequests::startFetchWithin(
    store::DocumentStore& via, const std::string& database, const std::string& collection,
    const std::string& id, std::size_t maxBytes) {
    auto a = track<StoredDocument>();
    via.fetchDocumentWithin(database, collection, id, maxBytes, valueTo(a), failureTo(a));
    a->callReturned = true;
    return a;
}

std::shared_ptr<Answer<Done>> StoreRequests::startMerge(store::DocumentStore& via,
                                                        const std::string& database,
                                                        const std::string& collection,
                                                        const std::string& id, const json& keys) {
    auto a = track<Done>();
    // A merge reports success without a value, so the callback just counts it and the Done value
    // stays as made.
    via.mergeKeys(
        database, collection, id, keys, [a] { a->note(true); }, failureTo(a));
    a->callReturned = true;
    return a;
}

std::shared_ptr<Answer<Done>> StoreRequests::startRemove(store::DocumentStore& via,
                                                         const std::string& database,
                                                         const std::string& collection,
                                                         const std::string& id) {
    auto a = track<Done>();
    via.removeDocument(
        database, collection, id, [a] { a->note(true); }, failureTo(a));
    a->callReturned = true;
    return a;
}

bool StoreRequests::settle() {
    // One answer per request ends the wait, and an empty list satisfies this at once.
    auto all = [this] {
        return std::all_of(outstanding_.begin(), outstanding_.end(),
                           [](const auto& a) { return a->answers() > 0; });
    };
    bool answered = engine_.runUntil(all, timeoutMs_);
    for (int i = 0; i < 3; ++i)
        engine_.frame();
    bool good = answered;
    EXPECT_TRUE(answered) << "some requests were never answered";
    for (const auto& a : outstanding_) {
        // An unanswered request passes here with 0, as the failed wait has already been reported;
        // the == 1 below still makes the result false.
        EXPECT_LE(a->answers(), 1) << "a request was answered more than once";
        EXPECT_FALSE(a->answeredInsideCall) << "a request was answered inside its call";
        good = good && a->answers() == 1 && !a->answeredInsideCall;
    }
    // Emptied after a failure as well, so the next settle() judges just the requests started
    // since.
    outstanding_.clear();
    return good;
}

}  // namespace vesk::testing
