#pragma once
// Setting the loopback CouchDB-protocol server up as an operator's server for one test, opening
// accounts on it as the operator does, and taking the game's databases away again afterwards, so
// that no later test of the same process finds the layout.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/Engine.h"
#include "store/CouchServer.h"
#include "store/couch/CouchOperator.h"

namespace vesk::testing {

// The server's administrator, as the tests' server was started with.
inline store::StoreSettings operatorAdmin() {
    auto& server = CouchServer::shared();
    return {server.address(), server.key(), server.secret()};
}

// `store init --operator` for the game's database; true when the server says it is set up.
inline bool setUpOperatorServer(engine::Engine& engine, const std::string& database,
                                const std::string& housePassword) {
    std::optional<store::OperatorResult> result;
    store::initOperatorServer(operatorAdmin(), database, housePassword, true, engine.http(), engine,
                              engine.log(), [&](const store::OperatorResult& r) { result = r; });
    bool answered = engine.runUntil([&] { return result.has_value(); }, 20000);
    EXPECT_TRUE(answered && result->ok)
        << (result && !result->lines.empty() ? result->lines.back() : "no answer");
    return answered && result->ok;
}

// `store open` for one account code; true when it is open.
inline bool openOperatorAccount(engine::Engine& engine, const std::string& database,
                                const std::string& code) {
    std::optional<store::OperatorResult> result;
    store::openPlayerAccount(operatorAdmin(), database, code, engine.http(), engine, engine.log(),
                             [&](const store::OperatorResult& r) { result = r; });
    return engine.runUntil([&] { return result.has_value(); }, 20000) && result->ok;
}

// Deletes every server database of the game's "veskDB" (its ledgers and the house's included).
inline void dropOperatorDatabases() {
    auto& server = CouchServer::shared();
    if (!server.available()) return;
    std::string auth = basicAuth(server.key(), server.secret());
    auto all = nlohmann::json::parse(rawRequest(server.port(), "GET", "/_all_dbs", {}, auth).body,
                                     nullptr, false);
    if (!all.is_array()) return;
    for (const auto& db : all) {
        if (!db.is_string()) continue;
        std::string name = db.get<std::string>();
        if (name.rfind("vesk(db)", 0) != 0) continue;
        std::string path;
        for (char c : name)
            path += (std::isalnum(static_cast<unsigned char>(c)) || c == '-')
                        ? std::string(1, c)
                        : "%" + std::string(1, "0123456789ABCDEF"[(c >> 4) & 15]) +
                              "0123456789ABCDEF"[c & 15];
        rawRequest(server.port(), "DELETE", "/" + path, {}, auth);
    }
}

}  // namespace vesk::testing
