// The ledger's costs: decoding one hidden amount, and a whole balance over 10,000 postings on the
// embedded store and on a CouchDB-protocol server on loopback (started here from tools/couch when
// it is installed).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "LoopbackServer.h"
#include "account/Ledger.h"
#include "engine/Engine.h"
#include "store/StoreFactory.h"
#include "store/couch/CouchStore.h"
#include "store/sqlite/SqliteStore.h"

namespace {

using namespace vesk;
namespace fs = std::filesystem;

// Must be even, because the expected balance counts half the postings at 7 and half at -3.
constexpr int kPostings = 10000;
const std::string kAccount = "123456789012";

void BM_decodeInformation(benchmark::State& state) {
    common::RandomGenerator random;
    std::vector<std::vector<int>> lists;
    for (int i = 0; i < 256; ++i) {
        // The amounts run from -4000 for i = 0 to 5435 for i = 255, so both signs and several
        // sizes are decoded. Encoding is done here, outside the timed loop.
        lists.push_back(
            *account::encodeInformation(i * 37 - 4000, random, static_cast<std::uint32_t>(i)));
    }
    std::size_t i = 0;
    for (auto _ : state) {
        // The mask wraps the index at 256, the length of the list. It works only for a power of
        // two, so the two numbers must change together.
        auto amount = account::decodeInformation(lists[i++ & 255]);
        benchmark::DoNotOptimize(amount);
    }
}
BENCHMARK(BM_decodeInformation);

void BM_verifyAndDecodeStoredInformation(benchmark::State& state) {
    common::RandomGenerator random;
    // Held as JSON, the form in which a posting's information is stored, so the timed call starts
    // from what a ledger reading would meet.
    nlohmann::json stored = *account::encodeInformation(-45, random, 1u);
    for (auto _ : state) {
        auto amount = account::amountOfInformation(stored);
        benchmark::DoNotOptimize(amount);
    }
}
BENCHMARK(BM_verifyAndDecodeStoredInformation);

// Fills the account's ledger with kPostings documents through the store itself.
bool fill(store::DocumentStore& store, engine::Engine& engine, const std::string& database) {
    common::RandomGenerator random;
    int stored = 0;
    int failed = 0;
    int started = 0;
    // A few inserts in flight at a time, so filling a server does not take all day.
    while (stored + failed < kPostings) {
        // Tops up to 32 unanswered inserts: with 40 started, 10 stored and none failed, 30 are
        // open and two more go out. Failures count as answered, or the loop would not end.
        while (started < kPostings && started - stored - failed < 32) {
            nlohmann::json body = {
                {"information", *account::encodeInformation(started % 2 ? 7 : -3, random,
                                                            static_cast<std::uint32_t>(started))},
                {"payerEmailID", "EmailID"},
                {"paymentID", "PaymentID"},
                {"description", "Game ID: bench"}};
            store.insertDocument(
                database, account::ledgerCollection(kAccount), body,
                [&](const store::StoredDocument&) { ++stored; },
                [&](const store::StoreFailure&) { ++failed; });
            ++started;
        }
        engine.frame();
    }
    return failed == 0;
}

// The listing alone, to tell the store's share of a balance from the ledger's.
void runListings(benchmark::State& state, store::DocumentStore& store, engine::Engine& engine,
                 const std::string& database) {
    for (auto _ : state) {
        std::size_t count = 0;
        bool done = false;
        store.listDocuments(
            database, account::ledgerCollection(kAccount),
            [&](const std::vector<store::StoredDocument>& d) { count = d.size(), done = true; },
            [&](const store::StoreFailure&) { done = true; });
        // Sleeps while it waits, so the CPU column is this process's own share.
        engine.runUntil([&] { return done; }, 120000);
        // A failed listing also sets done but leaves count at 0, so this check catches it.
        if (count != kPostings) {
            state.SkipWithError("wrong count");
            break;
        }
    }
}

// Shared by both stores, whose ledger must already be filled. Argument 1 turns to the listing
// alone, so the difference between the two results is the ledger's own work of decoding and
// adding.
void runBalances(benchmark::State& state, store::DocumentStore& store, engine::Engine& engine,
                 const std::string& database) {
    if (state.range(0) == 1) {
        runListings(state, store, engine, database);
        return;
    }
    // With 10,000 postings this is 5000 * 7 - 5000 * 3 = 20000. A lost or doubled posting changes
    // the sum and stops the run.
    long long expected = static_cast<long long>(kPostings / 2) * 7 - (kPostings / 2) * 3;
    for (auto _ : state) {
        long long accountBalance = 0;
        bool done = false;
        account::computeBalance(
            store, database, kAccount, accountBalance, [&](long long) { done = true; },
            [&] { done = true; });
        engine.runUntil([&] { return done; }, 120000);
        if (accountBalance != expected) {
            state.SkipWithError("wrong balance");
            break;
        }
    }
}

void BM_computeBalanceEmbedded(benchmark::State& state) {
    // The name holds only the process id, so each call in this process uses the same directory. It
    // has to be removed at the end, or the next call would add its postings to the old ones and
    // miss the expected totals.
    fs::path dir = fs::temp_directory_path() / ("vesk-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        // The inner block closes the store and the engine before the directory is deleted.
        engine::EngineConfig config;
        config.documentsDirectory = dir;
        engine::Engine engine(config);
        std::string error;
        auto store = store::makeSqliteStore((dir / "store.sqlite").string(), engine, &error);
        if (!store || !fill(*store, engine, "veskDB")) {
            state.SkipWithError("could not fill the embedded store");
        } else {
            runBalances(state, *store, engine, "veskDB");
        }
    }
    fs::remove_all(dir);
}
// Argument 0: the whole balance; 1: the listing alone.
BENCHMARK(BM_computeBalanceEmbedded)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// The server and its postings are set up anew on each call, before the timed loop, so starting and
// filling do not count.
void BM_computeBalanceLoopbackServer(benchmark::State& state) {
    bench::LoopbackServer server;
    if (!server.started()) {
        state.SkipWithError("pouchdb-server is not installed (npm ci in tools/couch)");
        return;
    }
    engine::Engine engine(engine::EngineConfig{});
    std::string error;
    auto store = store::makeCouchStore(store::StoreSettings{server.address(), "", ""},
                                       engine.http(), engine, engine.log(), &error);
    // Wait until the server answers.
    bool up = false;
    // Up to 200 tries, 100 ms apart. Only a successful listing sets up; a failure sets done alone,
    // which ends that try and leads to the next.
    for (int i = 0; i < 200 && !up; ++i) {
        bool done = false;
        store->listDocuments(
            "veskDB", "probe", [&](const std::vector<store::StoredDocument>&) { up = done = true; },
            [&](const store::StoreFailure&) { done = true; });
        engine.runUntil([&] { return done; }, 2000);
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!up || !fill(*store, engine, "veskDB")) {
        state.SkipWithError("the loopback server did not take the postings");
        return;
    }
    runBalances(state, *store, engine, "veskDB");
}
BENCHMARK(BM_computeBalanceLoopbackServer)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
