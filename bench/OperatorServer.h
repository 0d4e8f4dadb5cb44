/*
 * Brings a loopback server to the state a house benchmark needs, then adds players to it one at a
 * time. Each step sends a request and turns the engine's loop until the callback has filled a
 * local optional or the time is up, so the functions read as blocking calls. Set-up must succeed
 * before a player is opened, because opening uses the administrator it stored. Failures come back
 * as text, not as exceptions.
 */
#pragma once
// The loopback test server set up as an operator's: up, given an administrator, initialised as
// `vesk-cli store init --operator` does; and players signed up and opened. For the benchmarks
// of the house.
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "LoopbackServer.h"
#include "engine/Engine.h"
#include "engine/SystemRandom.h"
#include "store/StoreFactory.h"
#include "store/couch/CouchOperator.h"

namespace vesk::bench {

struct OperatorServer {
    // The apiKey is the administrator's user name and the secretKey its password.
    store::StoreSettings admin;
    // Stays empty when set-up ends before the operator initialisation.
    std::string housePassword;
    std::string problem;  // "" once set up
};

inline OperatorServer setUpOperatorServer(engine::Engine& engine, LoopbackServer& server) {
    OperatorServer out;
    // Started only means that the child process was forked; whether it serves requests is found
    // out by the polling below.
    if (!server.started()) {
        out.problem = "no pouchdb-server (scripts/deps.sh)";
        return out;
    }
    out.admin = {server.address(), engine::systemRandomHex(32), engine::systemRandomHex(32)};
    bool up = false;
    // Up to 300 tries with a 50 ms pause after each failed one, so the pauses alone can add up to
    // 15 seconds. An attempt without an answer leaves status empty, which does not equal 200.
    for (int i = 0; i < 300 && !up; ++i) {
        std::optional<int> status;
        engine.http().request(engine::HttpRequest{"GET", server.address() + "/", {}, {}, 2000},
                              [&](const engine::HttpResponse& r) { status = r.status; });
        engine.runUntil([&] { return status.has_value(); }, 3000);
        up = status == 200;
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::optional<int> made;
    // The body has to be a JSON string, hence the added quotes; hex text needs no escaping there
    // or in the URL.
    engine.http().request(
        engine::HttpRequest{"PUT",
                            server.address() + "/_config/admins/" + out.admin.apiKey,
                            {},
                            "\"" + out.admin.secretKey + "\"",
                            5000},
        [&](const engine::HttpResponse& r) { made = r.status; });
    engine.runUntil([&] { return made.has_value(); }, 5000);
    // An empty optional also differs from 200, so a request that got no answer ends here too.
    if (!up || made != 200) {
        out.problem = "the loopback server did not start";
        return out;
    }
    out.housePassword = engine::systemRandomHex(32);
    std::optional<store::OperatorResult> init;
    store::initOperatorServer(out.admin, "veskDB", out.housePassword, true, engine.http(), engine,
                              engine.log(), [&](const store::OperatorResult& r) { init = r; });
    engine.runUntil([&] { return init.has_value(); }, 30000);
    // The administrator and house password are returned even then, so callers check problem first.
    if (!init || !init->ok) out.problem = "store init --operator failed";
    return out;
}

// Signs `code` up with `password` and opens its account: "" or what went wrong.
inline std::string openPlayer(engine::Engine& engine, const OperatorServer& server,
                              const std::string& code, const std::string& password) {
    std::optional<store::SignUpOutcome> signedUp;
    store::signUpStoreUser(server.admin.address, code, password, engine.http(), engine,
                           engine.log(),
                           [&](store::SignUpOutcome o, const std::string&) { signedUp = o; });
    // The sign-up is waited for before the opening is asked for; the returned text depends on the
    // opening's result alone.
    engine.runUntil([&] { return signedUp.has_value(); }, 20000);
    std::optional<store::OperatorResult> opened;
    store::openPlayerAccount(server.admin, "veskDB", code, engine.http(), engine, engine.log(),
                             [&](const store::OperatorResult& r) { opened = r; });
    engine.runUntil([&] { return opened.has_value(); }, 20000);
    return opened && opened->ok ? "" : "a player could not be opened";
}

}  // namespace vesk::bench
