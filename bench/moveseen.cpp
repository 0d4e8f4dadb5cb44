// The time from a move being written by one device to the other having read it, when the other
// listens to the store's change feed as a live game does: it watches the game document and on a
// change fetches it at once. The writer is a process of its own with its own store connection,
// both loops turning at the game's 60 frames a second, on the embedded store (one file) and on a
// CouchDB-protocol server on loopback. Figures in milliseconds: from the write being asked for
// to the reader holding the document, and from the writer's confirmation.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HeadlessGame.h"
#include "LoopbackServer.h"
#include "engine/Engine.h"
#include "store/StoreFactory.h"

namespace {

using namespace vesk;
namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

const std::string kDatabase = "veskDB";
const std::string kCollection = "game-0";

// The steady clock is the machine's, so its readings mean the same in both processes.
std::int64_t ticks(Clock::time_point t) {
    return t.time_since_epoch().count();
}

struct Device {
    std::unique_ptr<engine::Engine> engine;
    std::unique_ptr<store::DocumentStore> store;
};

Device device(const fs::path& dir, const store::StoreSettings& settings) {
    engine::EngineConfig config;
    config.headless = true;
    config.documentsDirectory = dir;
    Device d;
    d.engine = std::make_unique<engine::Engine>(config);
    std::string error;
    d.store =
        store::openDocumentStore(settings, *d.engine, d.engine->http(), d.engine->log(), &error);
    return d;
}

// One loop at 60 frames a second of real time until `done` or `limitMs`.
template <class F>
bool run(engine::Engine& e, F done, double limitMs) {
    auto start = Clock::now();
    auto next = start;
    while (!done()) {
        if (Clock::now() - start > std::chrono::duration<double, std::milli>(limitMs)) return false;
        e.frame();
        next += std::chrono::microseconds(16667);
        if (next < Clock::now()) next = Clock::now();
        std::this_thread::sleep_until(next);
    }
    return true;
}

bool readAll(int fd, void* to, std::size_t size) {
    auto* p = static_cast<char*>(to);
    while (size > 0) {
        ssize_t n = ::read(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The writing device, forked before the benchmark has a thread: it makes the game document and
// sends its id, then for each counter it reads merges it and sends back when it asked and when
// the store confirmed (0 for a failure).
[[noreturn]] void writer(int in, int out, const store::StoreSettings& settings,
                         const fs::path& dir) {
    Device d = device(dir, settings);
    std::string id;
    bool failed = !d.store;
    if (d.store) {
        d.store->insertDocument(
            kDatabase, kCollection, json{{"opponentReady", "YES"}, {"statusIndex", 0}},
            [&](const store::StoredDocument& doc) { id = doc.documentId; },
            [&](const store::StoreFailure&) { failed = true; });
        run(
            *d.engine, [&] { return !id.empty() || failed; }, 10000);
    }
    char idText[64] = {};
    std::snprintf(idText, sizeof idText, "%s", id.c_str());
    (void)!::write(out, idText, sizeof idText);
    int counter = 0;
    while (!id.empty() && readAll(in, &counter, sizeof counter) && counter > 0) {
        std::int64_t times[2] = {ticks(Clock::now()), 0};
        bool done = false;
        d.store->mergeKeys(
            kDatabase, kCollection, id, json{{"statusIndex", counter}},
            [&] {
                times[1] = ticks(Clock::now());
                done = true;
            },
            [&](const store::StoreFailure&) { done = true; });
        run(
            *d.engine, [&] { return done; }, 10000);
        (void)!::write(out, times, sizeof times);
    }
    ::_exit(0);
}

// The listening side: a watch of the document, and a fetch at once on each change.
class Listener {
  public:
    Listener(Device& d, std::string id) : d_(d), id_(std::move(id)) { watch(); }

    int seen = 0;
    Clock::time_point seenAt;

  private:
    void watch() {
        watch_ = d_.store->watchDocuments(
            kDatabase, kCollection, {id_}, from_, 60000,
            [this](const store::DocumentChanges& c) {
                watch_.reset();
                from_ = c.next;
                if (c.timedOut()) {
                    watch();
                    return;
                }
                d_.store->fetchDocument(
                    kDatabase, kCollection, id_,
                    [this](const store::StoredDocument& doc) {
                        int k = doc.body.value("statusIndex", 0);
                        if (k > seen) {
                            seen = k;
                            seenAt = Clock::now();
                        }
                        watch();
                    },
                    [this](const store::StoreFailure&) { watch(); });
            },
            [this](const store::StoreFailure&) { watch(); });
    }

    Device& d_;
    std::string id_;
    std::string from_;
    std::unique_ptr<store::DocumentWatch> watch_;
};

double quantile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
}

void measure(benchmark::State& state, const store::StoreSettings& settings, const fs::path& dir) {
    int toWriter[2];
    int fromWriter[2];
    if (::pipe(toWriter) != 0 || ::pipe(fromWriter) != 0) {
        state.SkipWithError("no pipes");
        return;
    }
    pid_t child = ::fork();
    if (child == 0) {
        ::close(toWriter[1]);
        ::close(fromWriter[0]);
        writer(toWriter[0], fromWriter[1], settings, dir / "writer");
    }
    ::close(toWriter[0]);
    ::close(fromWriter[1]);
    auto finish = [&] {
        int stop = 0;
        (void)!::write(toWriter[1], &stop, sizeof stop);
        ::close(toWriter[1]);
        ::close(fromWriter[0]);
        ::waitpid(child, nullptr, 0);
    };
    char idText[64] = {};
    Device reader = device(dir / "reader", settings);
    if (!readAll(fromWriter[0], idText, sizeof idText) || idText[0] == 0 || !reader.store) {
        state.SkipWithError("the game document could not be stored");
        finish();
        return;
    }
    Listener listener(reader, idText);
    run(
        *reader.engine, [] { return false; }, 300);  // the watch is under way
    std::vector<double> fromAsk, fromStored;
    int counter = 0;
    for (auto _ : state) {
        ++counter;
        (void)!::write(toWriter[1], &counter, sizeof counter);
        if (!run(
                *reader.engine, [&] { return listener.seen >= counter; }, 10000)) {
            state.SkipWithError("a move was not seen");
            break;
        }
        std::int64_t times[2];
        if (!readAll(fromWriter[0], times, sizeof times) || times[1] == 0) {
            state.SkipWithError("a move was not stored");
            break;
        }
        auto at = [](std::int64_t t) { return Clock::time_point(Clock::duration(t)); };
        fromAsk.push_back(
            std::chrono::duration<double, std::milli>(listener.seenAt - at(times[0])).count());
        fromStored.push_back(
            std::chrono::duration<double, std::milli>(listener.seenAt - at(times[1])).count());
        // A move comes a little after the last, as at a table.
        run(
            *reader.engine, [] { return false; }, 100);
    }
    finish();
    if (fromAsk.empty()) return;
    state.counters["median_ms"] = quantile(fromAsk, 0.5);
    state.counters["p99_ms"] = quantile(fromAsk, 0.99);
    state.counters["max_ms"] = quantile(fromAsk, 1.0);
    state.counters["stored_to_seen_median_ms"] = quantile(fromStored, 0.5);
}

void BM_MoveSeenEmbedded(benchmark::State& state) {
    fs::path dir = bench::freshBenchDir();
    measure(state, {"sqlite:" + (dir / "shared.sqlite").string(), "", ""}, dir);
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_MoveSeenEmbedded)->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_MoveSeenLoopbackServer(benchmark::State& state) {
    bench::LoopbackServer server;
    if (!server.started()) {
        state.SkipWithError("pouchdb-server is not installed (npm ci in tools/couch)");
        return;
    }
    fs::path dir = bench::freshBenchDir();
    // The server takes a moment to listen.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    measure(state, {server.address(), "", ""}, dir);
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_MoveSeenLoopbackServer)->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
