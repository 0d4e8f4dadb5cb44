// The waiting poster's game poll: the documents of a "game-" collection addressed to its own code,
// asked every few seconds while the collection holds every game ever played. One iteration is one
// findDocuments and its answer, over a collection of 100 or of 100,000 old game documents
// addressed to others (and the one addressed to the poster), on the embedded store and on a
// CouchDB-protocol server on loopback (started here from tools/couch when it is installed).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "LoopbackServer.h"
#include "engine/Engine.h"
#include "store/StoreFactory.h"
#include "store/couch/CouchClient.h"
#include "store/couch/CouchNames.h"
#include "store/couch/CouchStore.h"
#include "store/sqlite/SqliteStore.h"

namespace {

using namespace vesk;
namespace fs = std::filesystem;
using nlohmann::json;

const std::string kDatabase = "veskDB";
const std::string kCollection = "game-15";
const std::string kOwnCode = "123456789012";

// An old game document of two other players, as the live game leaves it.
json oldGame(long n) {
    return {{"opponentCode", std::to_string(200000000000LL + n % 5000)},
            {"opponentName", "Someone"},
            {"opponentReady", "YES"},
            {"dealer", n % 2 ? "opponent" : "owner"},
            {"statusIndex", 7},
            {"ownerCode", std::to_string(300000000000LL + n % 7000)}};
}

json gameForUs() {
    return {{"opponentCode", kOwnCode}, {"opponentReady", "NO"}, {"statusIndex", 0}};
}

// Waits for every insert it starts, a few in flight at a time.
bool insertThroughStore(store::DocumentStore& store, engine::Engine& engine, long count) {
    long stored = 0;
    long failed = 0;
    long started = 0;
    while (stored + failed < count) {
        while (started < count && started - stored - failed < 64) {
            store.insertDocument(
                kDatabase, kCollection, oldGame(started),
                [&](const store::StoredDocument&) { ++stored; },
                [&](const store::StoreFailure&) { ++failed; });
            ++started;
        }
        engine.frame();
    }
    return failed == 0;
}

// Writes old games straight into the server's database in bulk, in the store's own stored form
// and id range: filling a server through single inserts would take many minutes.
bool insertInBulk(engine::Engine& engine, const std::string& address, long count) {
    std::string dbPath = "/" + store::couch::urlEncode(store::couch::databaseName(kDatabase));
    auto send = [&](const std::string& method, const std::string& path, std::string body) {
        long status = 0;
        bool done = false;
        engine::HttpRequest request;
        request.method = method;
        request.url = address + path;
        request.body = std::move(body);
        request.timeoutMs = 120000;
        request.headers.emplace_back("Content-Type", "application/json");
        engine.http().request(std::move(request), [&](const engine::HttpResponse& r) {
            status = r.status;
            done = true;
        });
        engine.runUntil([&] { return done; }, 180000);
        return status;
    };
    long made = send("PUT", dbPath, {});
    if (made / 100 != 2 && made != 412) return false;
    store::couch::OrderedIds ids;
    std::string now = store::couch::isoTime(store::couch::wallClockMs());
    for (long first = 0; first < count; first += 1000) {
        json docs = json::array();
        for (long n = first; n < std::min(count, first + 1000); ++n) {
            json doc = {{"_id", store::couch::documentId(kCollection,
                                                         ids.next(store::couch::wallClockMs()))},
                        {"body", oldGame(n)},
                        {"createdTime", now},
                        {"updatedTime", now}};
            docs.push_back(std::move(doc));
        }
        if (send("POST", dbPath + "/_bulk_docs", json{{"docs", docs}}.dump()) / 100 != 2)
            return false;
    }
    return true;
}

// One poll per iteration; the first (outside the timing) makes the index and brings it up to
// date, as `vesk-cli store init` and the first poll of a session do.
void runPolls(benchmark::State& state, store::DocumentStore& store, engine::Engine& engine) {
    auto poll = [&] {
        std::size_t found = 0;
        bool done = false;
        store.findDocuments(
            kDatabase, kCollection, "opponentCode", kOwnCode,
            [&](const std::vector<store::StoredDocument>& d) { found = d.size(), done = true; },
            [&](const store::StoreFailure&) { done = true; });
        engine.runUntil([&] { return done; }, 600000);
        return found;
    };
    // A server builds the index on the first query after the documents came in; that can take
    // longer than one request may, so the first poll is asked again until it answers.
    bool ready = false;
    for (int attempt = 0; attempt < 60 && !ready; ++attempt)
        ready = poll() == 1;
    if (!ready) {
        state.SkipWithError("the poll did not find the game addressed to the poster");
        return;
    }
    for (auto _ : state) {
        if (poll() != 1) {
            state.SkipWithError("the poll did not find the game addressed to the poster");
            break;
        }
    }
    state.counters["documents"] = static_cast<double>(state.range(0));
}

void BM_gamePollEmbedded(benchmark::State& state) {
    fs::path dir = fs::temp_directory_path() / ("vesk-bench-poll-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        engine::EngineConfig config;
        config.documentsDirectory = dir;
        engine::Engine engine(config);
        std::string error;
        auto store = store::makeSqliteStore((dir / "store.sqlite").string(), engine, &error);
        bool filled = store && insertThroughStore(*store, engine, state.range(0) / 2);
        bool ours = false;
        if (filled) {
            store->insertDocument(
                kDatabase, kCollection, gameForUs(),
                [&](const store::StoredDocument&) { ours = true; },
                [](const store::StoreFailure&) {});
            engine.runUntil([&] { return ours; }, 10000);
        }
        if (!ours || !insertThroughStore(*store, engine, state.range(0) - state.range(0) / 2)) {
            state.SkipWithError("could not fill the embedded store");
        } else {
            runPolls(state, *store, engine);
        }
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_gamePollEmbedded)->Arg(100)->Arg(100000)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_gamePollLoopbackServer(benchmark::State& state) {
    bench::LoopbackServer server;
    if (!server.started()) {
        state.SkipWithError("pouchdb-server is not installed (npm ci in tools/couch)");
        return;
    }
    engine::Engine engine(engine::EngineConfig{});
    std::string error;
    auto store = store::makeCouchStore(store::StoreSettings{server.address(), "", ""},
                                       engine.http(), engine, engine.log(), &error);
    bool up = false;
    for (int i = 0; i < 200 && !up; ++i) {
        bool done = false;
        store->listDocuments(
            kDatabase, "probe",
            [&](const std::vector<store::StoredDocument>&) { up = done = true; },
            [&](const store::StoreFailure&) { done = true; });
        engine.runUntil([&] { return done; }, 2000);
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    bool filled = up && insertInBulk(engine, server.address(), state.range(0) / 2);
    bool ours = false;
    if (filled) {
        store->insertDocument(
            kDatabase, kCollection, gameForUs(), [&](const store::StoredDocument&) { ours = true; },
            [](const store::StoreFailure&) {});
        engine.runUntil([&] { return ours; }, 10000);
    }
    if (!ours || !insertInBulk(engine, server.address(), state.range(0) - state.range(0) / 2)) {
        state.SkipWithError("the loopback server did not take the old games");
        return;
    }
    runPolls(state, *store, engine);
}
BENCHMARK(BM_gamePollLoopbackServer)
    ->Arg(100)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
