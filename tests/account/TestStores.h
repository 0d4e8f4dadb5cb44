#pragma once
// The store a test of the account code runs on: the embedded file in the test's folder, or the
// loopback CouchDB-protocol server in a database of the test's own (skipped where there is no
// server, a failure where CI needs one).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "engine/Engine.h"
#include "store/CouchServer.h"
#include "store/StoreFactory.h"
#include "store/couch/CouchStore.h"
#include "store/sqlite/SqliteStore.h"

namespace vesk::account {

enum class Backend { Sqlite, Couch };

inline std::string backendName(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::Sqlite ? "Sqlite" : "Couch";
}

// Fills `store`; on the server also names a fresh database, `databasePrefix` and a random number,
// in `database`. The caller returns when the test has been skipped or has failed.
inline void openTestStore(Backend backend, const std::filesystem::path& dir, engine::Engine& engine,
                          const std::string& databasePrefix,
                          std::unique_ptr<store::DocumentStore>& store, std::string& database) {
    std::string error;
    if (backend == Backend::Sqlite) {
        store = store::makeSqliteStore((dir / "store.sqlite").string(), engine, &error);
    } else {
        auto& server = testing::CouchServer::shared();
        if (!server.available()) {
            if (testing::CouchServer::requiredHere())
                FAIL() << "CI needs the CouchDB-protocol server: " << server.problem();
            GTEST_SKIP() << "no CouchDB-protocol server here: " << server.problem();
        }
        store = store::makeCouchStore(
            store::StoreSettings{server.address(), server.key(), server.secret()}, engine.http(),
            engine, engine.log(), &error);
        database = databasePrefix + std::to_string(std::random_device{}());
    }
    ASSERT_NE(store, nullptr) << error;
}

}  // namespace vesk::account
