// Frames of a device whose store file another program holds locked. The device's loop runs 60
// frames a second of real time, as in a window, polls the game document every frame and writes
// to it, sending a write again as soon as it fails, as a live game resends its move; a second
// connection holds the file's write lock the whole time (or, for comparison, not at all). The
// report gives the longest frame and how the writes fared; the target is no frame over 50 ms
// while the lock is held. A second benchmark polls a game document swollen to 50 MB.
#include <sqlite3.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "engine/Engine.h"
#include "store/sqlite/SqliteStore.h"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

constexpr double kRunMs = 6000;

double msBetween(clock_type::time_point a, clock_type::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

void BM_FramesWhileTheStoreIsLocked(benchmark::State& state) {
    const bool locked = state.range(0) != 0;
    fs::path dir =
        fs::temp_directory_path() /
        ("vesk-bench-lock-" + std::to_string(clock_type::now().time_since_epoch().count()));
    fs::create_directories(dir);
    std::string file = (dir / "store.sqlite").string();
    for (auto _ : state) {
        vesk::engine::EngineConfig config;
        config.documentsDirectory = dir;
        config.awaitHandedOffWork = false;  // the loop as it runs in a window
        vesk::engine::Engine loop(config);
        std::string error;
        auto store = vesk::store::makeSqliteStore(file, loop, &error);
        if (!store) {
            state.SkipWithError(error.c_str());
            return;
        }
        std::string gameId;
        store->insertDocument(
            "veskDB", "game-5", {{"statusIndex", 0}},
            [&](const vesk::store::StoredDocument& d) { gameId = d.documentId; }, nullptr);
        loop.runUntil([&] { return !gameId.empty(); });

        sqlite3* other = nullptr;
        if (locked) {
            sqlite3_open(file.c_str(), &other);
            sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
        }
        int counter = 0, stored = 0, failed = 0, polls = 0;
        bool writing = false;
        auto write = [&] {
            writing = true;
            store->mergeKeys(
                "veskDB", "game-5", gameId, {{"statusIndex", ++counter}},
                [&] { ++stored, writing = false; },
                [&](const vesk::store::StoreFailure&) { ++failed, writing = false; });
        };
        double longest = 0;
        long frames = 0;
        auto start = clock_type::now();
        auto next = start;
        while (msBetween(start, clock_type::now()) < kRunMs) {
            // Sent again at once after a failure: the loop is asked for store work every frame.
            if (!writing) write();
            store->fetchDocument(
                "veskDB", "game-5", gameId, [&](const vesk::store::StoredDocument&) { ++polls; },
                nullptr);
            auto before = clock_type::now();
            loop.frame();
            longest = std::max(longest, msBetween(before, clock_type::now()));
            ++frames;
            next += std::chrono::microseconds(16667);
            std::this_thread::sleep_until(next);
        }
        if (other) {
            sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(other);
        }
        loop.runUntil([&] { return !writing; }, 20000);
        state.counters["longest_frame_ms"] = longest;
        state.counters["frames"] = static_cast<double>(frames);
        state.counters["writes_stored"] = stored;
        state.counters["writes_failed_busy"] = failed;
        state.counters["polls_answered"] = polls;
        store.reset();
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

BENCHMARK(BM_FramesWhileTheStoreIsLocked)
    ->ArgName("locked")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A game document holding a 50 MB key, polled every frame for 3 s as a live game polls it: within
// the live game's 64 KiB bound (refused unread) and, for comparison, by a plain fetch, whose
// answer (the whole parsed document) the loop then takes and lets go.
void BM_FramesWhilePollingASwollenDocument(benchmark::State& state) {
    const bool bounded = state.range(0) != 0;
    fs::path dir =
        fs::temp_directory_path() /
        ("vesk-bench-swollen-" + std::to_string(clock_type::now().time_since_epoch().count()));
    fs::create_directories(dir);
    for (auto _ : state) {
        vesk::engine::EngineConfig config;
        config.documentsDirectory = dir;
        config.awaitHandedOffWork = false;
        vesk::engine::Engine loop(config);
        std::string error;
        auto store = vesk::store::makeSqliteStore((dir / "store.sqlite").string(), loop, &error);
        if (!store) {
            state.SkipWithError(error.c_str());
            return;
        }
        std::string gameId;
        store->insertDocument(
            "veskDB", "game-5",
            {{"statusIndex", 2}, {"padding", std::string(50u * 1024u * 1024u, 'x')}},
            [&](const vesk::store::StoredDocument& d) { gameId = d.documentId; }, nullptr);
        loop.runUntil([&] { return !gameId.empty(); }, 60000);
        int answered = 0, refused = 0;
        bool asking = false;
        double longest = 0;
        auto start = clock_type::now();
        auto next = start;
        while (msBetween(start, clock_type::now()) < 3000) {
            if (!asking) {
                asking = true;
                auto ok = [&](const vesk::store::StoredDocument&) { ++answered, asking = false; };
                auto fail = [&](const vesk::store::StoreFailure&) { ++refused, asking = false; };
                if (bounded) {
                    store->fetchDocumentWithin("veskDB", "game-5", gameId, 64 * 1024, ok, fail);
                } else {
                    store->fetchDocument("veskDB", "game-5", gameId, ok, fail);
                }
            }
            auto before = clock_type::now();
            loop.frame();
            longest = std::max(longest, msBetween(before, clock_type::now()));
            next += std::chrono::microseconds(16667);
            std::this_thread::sleep_until(next);
        }
        loop.runUntil([&] { return !asking; }, 20000);
        state.counters["longest_frame_ms"] = longest;
        state.counters["polls_read"] = answered;
        state.counters["polls_refused"] = refused;
        store.reset();
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

BENCHMARK(BM_FramesWhilePollingASwollenDocument)
    ->ArgName("bounded")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
