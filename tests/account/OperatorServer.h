#pragma once
// An operator's server for the account tests: the loopback CouchDB-protocol server set up with
// `initOperatorServer` in a database of the test's own, the house's store on its own credential,
// and players signed up and opened as the operator opens them. Skipped where there is no server,
// a failure where CI needs one.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/SystemRandom.h"
#include "store/CouchServer.h"
#include "store/StoreFactory.h"
#include "store/couch/CouchOperator.h"
#include "store/couch/CouchStore.h"

namespace vesk::account {

struct OperatorServer {
    engine::Engine& engine;
    std::string database = "veskDB-op" + std::to_string(std::random_device{}() % 100000000);
    std::string housePassword = engine::systemRandomHex(32);
    std::vector<std::unique_ptr<store::DocumentStore>> stores;

    static bool available() {
        auto& server = testing::CouchServer::shared();
        if (server.available()) return true;
        if (testing::CouchServer::requiredHere())
            ADD_FAILURE() << "CI needs the CouchDB-protocol server: " << server.problem();
        return false;
    }
    static store::StoreSettings admin() {
        auto& server = testing::CouchServer::shared();
        return {server.address(), server.key(), server.secret()};
    }

    // Sets the server up; false (with a failure) when it could not.
    bool setUp() {
        std::optional<store::OperatorResult> result;
        store::initOperatorServer(admin(), database, housePassword, false, engine.http(), engine,
                                  engine.log(),
                                  [&](const store::OperatorResult& r) { result = r; });
        bool answered = engine.runUntil([&] { return result.has_value(); }, 20000);
        EXPECT_TRUE(answered && result->ok)
            << (result && !result->lines.empty() ? result->lines.back() : "no answer");
        return answered && result->ok;
    }

    store::DocumentStore& storeOf(const store::StoreSettings& settings) {
        std::string error;
        stores.push_back(
            store::makeCouchStore(settings, engine.http(), engine, engine.log(), &error));
        EXPECT_NE(stores.back(), nullptr) << error;
        return *stores.back();
    }
    store::DocumentStore& house() {
        return storeOf({admin().address, store::houseUserName(database), housePassword});
    }

    // A signed-up, opened player: its code and its own store.
    struct Player {
        std::string code;
        std::string password;
        store::DocumentStore* store = nullptr;
    };
    Player player(bool opened = true) {
        Player p;
        std::string hex = engine::systemRandomHex(11);
        p.code = "6";
        for (std::size_t i = 0; p.code.size() < 12; ++i)
            p.code += static_cast<char>('0' + hex[i] % 10);
        p.password = engine::systemRandomHex(32);
        std::optional<store::SignUpOutcome> signedUp;
        store::signUpStoreUser(admin().address, p.code, p.password, engine.http(), engine,
                               engine.log(),
                               [&](store::SignUpOutcome o, const std::string&) { signedUp = o; });
        EXPECT_TRUE(engine.runUntil([&] { return signedUp.has_value(); }, 20000));
        EXPECT_EQ(signedUp, store::SignUpOutcome::created);
        if (opened) {
            std::optional<store::OperatorResult> result;
            store::openPlayerAccount(admin(), database, p.code, engine.http(), engine, engine.log(),
                                     [&](const store::OperatorResult& r) { result = r; });
            EXPECT_TRUE(engine.runUntil([&] { return result.has_value(); }, 20000));
            EXPECT_TRUE(result && result->ok);
        }
        p.store = &storeOf({admin().address, p.code, p.password});
        return p;
    }
};

}  // namespace vesk::account
