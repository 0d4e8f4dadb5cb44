// The embedded store's change feed: what a watch costs while nothing changes (the worker looking
// every few milliseconds), and the time from an insert in one process to the watch firing in
// another, on one file.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/Engine.h"
#include "store/sqlite/SqliteStore.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class FreshDir {
  public:
    FreshDir() {
        std::random_device rd;
        dir_ = fs::temp_directory_path() / ("vesk-bench-feed-" + std::to_string(rd()));
        fs::create_directories(dir_);
    }
    ~FreshDir() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path path() const { return dir_; }
    std::string file() const { return (dir_ / "store.sqlite").string(); }

  private:
    fs::path dir_;
};

vesk::engine::EngineConfig headlessIn(const fs::path& dir) {
    vesk::engine::EngineConfig config;
    config.headless = true;
    config.documentsDirectory = dir;
    return config;
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// One watch of a game document under way and nothing changing: the process's CPU time over the
// wall time, in per cent of one core. The loop's own thread sleeps, so what is counted is the
// feed's worker.
void BM_IdleWatchCpu(benchmark::State& state) {
    FreshDir dir;
    vesk::engine::Engine engine(headlessIn(dir.path()));
    auto store = vesk::store::makeSqliteStore(dir.file(), engine, nullptr);
    double percent = 0;
    for (auto _ : state) {
        bool answered = false;
        auto watch = store->watchDocuments(
            "veskDB", "game-15", {"0000000000000001"}, "", 60000,
            [&](const vesk::store::DocumentChanges&) { answered = true; },
            [&](const vesk::store::StoreFailure&) { answered = true; });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the worker is under way
        double cpu0 = cpuSeconds();
        auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        percent = 100.0 * (cpuSeconds() - cpu0) / wall;
        state.SetIterationTime(wall);
        watch.reset();
        if (answered) state.SkipWithError("the watch answered while nothing changed");
    }
    state.counters["cpu_percent_of_a_core"] = percent;
}
BENCHMARK(BM_IdleWatchCpu)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Another process inserts a document into the watched collection; the time from just before its
// insert to this process's watch answering, the loop turning as runUntil turns it (every
// millisecond while idle). The figures are the median and 99th percentile over the iterations.
void BM_InsertInOneProcessToFeedInAnother(benchmark::State& state) {
    FreshDir dir;
    int toChild[2];
    int fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) {
        state.SkipWithError("no pipes");
        return;
    }
    // The writer is forked before this process has any thread but its own.
    pid_t child = fork();
    if (child == 0) {
        close(toChild[1]);
        close(fromChild[0]);
        vesk::engine::Engine engine(headlessIn(dir.path() / "writer"));
        auto store = vesk::store::makeSqliteStore(dir.file(), engine, nullptr);
        char command;
        int n = 0;
        while (read(toChild[0], &command, 1) == 1 && command == 'i') {
            auto start = Clock::now().time_since_epoch().count();
            bool done = false;
            store->insertDocument(
                "veskDB", "game-15", {{"n", n++}},
                [&](const vesk::store::StoredDocument&) { done = true; },
                [&](const vesk::store::StoreFailure&) { done = true; });
            engine.runUntil([&] { return done; }, 5000);
            (void)!write(fromChild[1], &start, sizeof start);
        }
        _exit(0);
    }
    close(toChild[0]);
    close(fromChild[1]);
    vesk::engine::Engine engine(headlessIn(dir.path() / "watcher"));
    auto store = vesk::store::makeSqliteStore(dir.file(), engine, nullptr);
    std::string next;
    std::vector<double> latenciesMs;
    for (auto _ : state) {
        Clock::time_point fired{};
        bool failed = false;
        auto watch = store->watchDocuments(
            "veskDB", "game-15", {}, next, 10000,
            [&](const vesk::store::DocumentChanges& c) {
                fired = Clock::now();
                next = c.next;
            },
            [&](const vesk::store::StoreFailure&) { failed = true; });
        // Let the worker take the watch up before the write, as a waiting device's would be.
        engine.runUntil([] { return false; }, 20);
        (void)!write(toChild[1], "i", 1);
        engine.runUntil([&] { return fired != Clock::time_point{} || failed; }, 10000);
        Clock::rep start = 0;
        if (read(fromChild[0], &start, sizeof start) != sizeof start || failed ||
            fired == Clock::time_point{}) {
            state.SkipWithError("the watch did not fire");
            break;
        }
        double ms = std::chrono::duration<double, std::milli>(
                        fired - Clock::time_point(Clock::duration(start)))
                        .count();
        latenciesMs.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    (void)!write(toChild[1], "q", 1);
    close(toChild[1]);
    int status = 0;
    waitpid(child, &status, 0);
    if (latenciesMs.empty()) return;
    std::sort(latenciesMs.begin(), latenciesMs.end());
    auto at = [&](double q) {
        return latenciesMs[std::min(
            latenciesMs.size() - 1,
            static_cast<std::size_t>(q * static_cast<double>(latenciesMs.size())))];
    };
    state.counters["median_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = latenciesMs.back();
}
BENCHMARK(BM_InsertInOneProcessToFeedInAnother)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
