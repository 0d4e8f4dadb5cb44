#pragma once
// Test helpers for the hosted backend: an engine with a real HTTP client, stores on the shared
// loopback server, and a blocking way to wait for one store answer.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CouchServer.h"
#include "engine/Engine.h"
#include "store/StoreFactory.h"
#include "store/couch/CouchStore.h"

namespace vesk::testing {

// Skips (or, in CI, fails) the test when there is no server.
#define VESK_REQUIRE_COUCH()                                                             \
    do {                                                                                 \
        auto& server_ = ::vesk::testing::CouchServer::shared();                          \
        if (!server_.available()) {                                                      \
            if (::vesk::testing::CouchServer::requiredHere()) {                          \
                FAIL() << "CI needs the CouchDB-protocol server: " << server_.problem(); \
            }                                                                            \
            GTEST_SKIP() << "no CouchDB-protocol server here: " << server_.problem();    \
        }                                                                                \
    } while (false)

// One answer of a store call: exactly one of the two callbacks ran, `calls` counts them all.
template <typename T>
struct Outcome {
    std::optional<T> value;
    std::optional<store::StoreFailure> failure;
    int calls = 0;
    bool done() const { return calls > 0; }
    bool ok() const { return value.has_value(); }
};
struct Nothing {};

class CouchFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        VESK_REQUIRE_COUCH();
        engine::EngineConfig config;
        config.documentsDirectory = makeTempDir();
        engine_ = std::make_unique<engine::Engine>(config);
        database_ = uniqueDatabaseName();
    }

    void TearDown() override {
        stores_.clear();
        engine_.reset();
        if (!tempDir_.empty()) std::filesystem::remove_all(tempDir_);
    }

    const CouchServer& server() const { return CouchServer::shared(); }

    store::StoreSettings settings() const {
        return store::StoreSettings{server().address(), server().key(), server().secret()};
    }

    // A fresh client of the shared server (its own revision reads, its own ids).
    store::DocumentStore& newStore(store::StoreSettings s, store::CouchOptions options = {}) {
        std::string error;
        auto store =
            store::makeCouchStore(s, engine_->http(), *engine_, engine_->log(), &error, options);
        EXPECT_NE(store, nullptr) << error;
        stores_.push_back(std::move(store));
        return *stores_.back();
    }
    store::DocumentStore& newStore() { return newStore(settings()); }

    // Runs the loop until every outcome has an answer (or 20 s of real time pass).
    template <typename... O>
    void wait(O&... outcomes) {
        bool all = engine_->runUntil([&] { return (outcomes.done() && ...); }, 20000);
        ASSERT_TRUE(all) << "a store call never answered";
        // A second callback would come on a later turn; give it the chance to show up.
        engine_->frame();
        engine_->frame();
    }

    Outcome<store::StoredDocument> insert(store::DocumentStore& s, const std::string& collection,
                                          const nlohmann::json& body) {
        Outcome<store::StoredDocument> o;
        s.insertDocument(
            database_, collection, body,
            [&o](const store::StoredDocument& d) { o.value = d, ++o.calls; },
            [&o](const store::StoreFailure& f) { o.failure = f, ++o.calls; });
        wait(o);
        return o;
    }

    Outcome<std::vector<store::StoredDocument>> list(store::DocumentStore& s,
                                                     const std::string& collection) {
        Outcome<std::vector<store::StoredDocument>> o;
        s.listDocuments(
            database_, collection,
            [&o](const std::vector<store::StoredDocument>& d) { o.value = d, ++o.calls; },
            [&o](const store::StoreFailure& f) { o.failure = f, ++o.calls; });
        wait(o);
        return o;
    }

    Outcome<store::StoredDocument> fetch(store::DocumentStore& s, const std::string& collection,
                                         const std::string& id) {
        Outcome<store::StoredDocument> o;
        s.fetchDocument(
            database_, collection, id,
            [&o](const store::StoredDocument& d) { o.value = d, ++o.calls; },
            [&o](const store::StoreFailure& f) { o.failure = f, ++o.calls; });
        wait(o);
        return o;
    }

    // Starts a merge or removal and leaves it running; `wait` collects the answers.
    static void startMerge(store::DocumentStore& s, const std::string& db,
                           const std::string& collection, const std::string& id,
                           const nlohmann::json& keys, Outcome<Nothing>& o) {
        s.mergeKeys(
            db, collection, id, keys, [&o] { o.value = Nothing{}, ++o.calls; },
            [&o](const store::StoreFailure& f) { o.failure = f, ++o.calls; });
    }
    static void startRemove(store::DocumentStore& s, const std::string& db,
                            const std::string& collection, const std::string& id,
                            Outcome<Nothing>& o) {
        s.removeDocument(
            db, collection, id, [&o] { o.value = Nothing{}, ++o.calls; },
            [&o](const store::StoreFailure& f) { o.failure = f, ++o.calls; });
    }

    Outcome<Nothing> merge(store::DocumentStore& s, const std::string& collection,
                           const std::string& id, const nlohmann::json& keys) {
        Outcome<Nothing> o;
        startMerge(s, database_, collection, id, keys, o);
        wait(o);
        return o;
    }
    Outcome<Nothing> remove(store::DocumentStore& s, const std::string& collection,
                            const std::string& id) {
        Outcome<Nothing> o;
        startRemove(s, database_, collection, id, o);
        wait(o);
        return o;
    }

    std::string makeTempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vesk-test-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data())) tempDir_ = buffer.data();
        return tempDir_;
    }

    // Each test its own database, named after the test.
    static std::string uniqueDatabaseName() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("veskDB-") + info->test_suite_name() + "-" + info->name();
        std::string out;
        for (char c : name)
            out += (std::isalnum(static_cast<unsigned char>(c)) || c == '-') ? c : '-';
        return out;
    }

    std::unique_ptr<engine::Engine> engine_;
    std::vector<std::unique_ptr<store::DocumentStore>> stores_;
    std::string database_;
    std::string tempDir_;
};

}  // namespace vesk::testing
