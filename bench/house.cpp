// The house on a loopback operator's server, with a payment service that answers at once:
// how many fundings one house takes from request to credit each second, and how long a device
// waits from the browser's return to its new balance.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "CountingStore.h"
#include "LoopbackServer.h"
#include "OperatorServer.h"
#include "account/HouseFunding.h"
#include "account/Ledger.h"
#include "engine/Engine.h"
#include "engine/SystemRandom.h"
#include "house/FundingDesk.h"
#include "house/House.h"
#include "store/StoreFactory.h"
#include "store/couch/CouchOperator.h"
#include "tests/support/PaymentServiceDouble.h"

namespace vesk {
namespace {

using Clock = std::chrono::steady_clock;

using bench::CountingStore;

// Counts the HTTP requests one side sends to the store, by method and what they ask for
// (a document, its revisions, a listing, the change feed, a bulk write).
struct CountingHttp final : engine::Http {
    explicit CountingHttp(engine::Http& h) : inner(h) {}
    engine::Http& inner;
    std::map<std::string, long> calls;
    long total = 0;

    engine::HttpRequestId request(engine::HttpRequest r,
                                  std::function<void(const engine::HttpResponse&)> done) override {
        std::string kind = r.method;
        if (r.url.find("/_changes") != std::string::npos) {
            kind += r.url.find("feed=longpoll") != std::string::npos ? " _changes longpoll"
                                                                     : " _changes point";
        } else if (r.url.find("/_all_docs") != std::string::npos) {
            kind += " _all_docs";
        } else if (r.url.find("/_bulk_docs") != std::string::npos) {
            kind += " _bulk_docs";
        } else if (r.url.find("open_revs=all") != std::string::npos) {
            kind += " revisions";
        } else {
            kind += " document";
        }
        ++calls[kind];
        ++total;
        return inner.request(std::move(r), std::move(done));
    }
    void cancel(engine::HttpRequestId id) override { inner.cancel(id); }
    std::size_t pending() const override { return inner.pending(); }
    void poll() override { inner.poll(); }
    bool waitUntil(std::chrono::steady_clock::time_point until) override {
        return inner.waitUntil(until);
    }
    void wake() override { inner.wake(); }
};

// The CPU the server's process has used so far, in seconds (utime and stime of /proc/PID/stat).
double processCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    double ticks = 0;
    for (int i = 1; i <= 13 && fields >> f; ++i)
        if (i == 12 || i == 13) ticks += std::stod(f);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

constexpr int kOnDisk = 0, kEmbedded = 1, kInMemory = 2;

// A set-up operator's server, its house running in this process, and opened players.
struct OperatorWorld {
    bench::LoopbackServer server;
    // VESK_BENCH_LOG=1 shows the house's log.
    engine::Engine engine{
        engine::EngineConfig{.echoLog = std::getenv("VESK_BENCH_LOG") != nullptr}};
    testing::PaymentServiceDouble payments;
    CountingHttp houseHttp{engine.http()};
    CountingHttp deviceHttp{engine.http()};
    store::StoreSettings admin;
    std::unique_ptr<CountingStore> houseStore;
    std::unique_ptr<house::House> house;
    struct Player {
        std::string code;
        std::unique_ptr<store::DocumentStore> store;
    };
    std::vector<Player> players;
    std::string problem;
    std::string file;

    // `where`: kOnDisk, the loopback server as the tests run it; kEmbedded, the game's embedded
    // store in place of the server, to show what the house itself takes when the store is not
    // what limits it; kInMemory, the same server with its databases in memory.
    explicit OperatorWorld(int playerCount, int where = kOnDisk) : server(where == kInMemory) {
        const bool embedded = where == kEmbedded;
        if (embedded) {
            startEmbedded(playerCount);
            return;
        }
        bench::OperatorServer set = bench::setUpOperatorServer(engine, server);
        if (!set.problem.empty()) {
            problem = set.problem;
            return;
        }
        admin = set.admin;
        const std::string& housePassword = set.housePassword;
        std::string error;
        houseStore = std::make_unique<CountingStore>(store::openDocumentStore(
            {server.address(), store::houseUserName("veskDB"), housePassword}, engine, houseHttp,
            engine.log(), &error));
        for (int i = 0; i < playerCount; ++i) {
            std::string code = "6" + std::to_string(10000000000LL + i);
            std::string password = engine::systemRandomHex(32);
            if (std::string why = bench::openPlayer(engine, set, code, password); !why.empty()) {
                problem = why;
                return;
            }
            players.push_back(
                {code, store::openDocumentStore({server.address(), code, password}, engine,
                                                deviceHttp, engine.log(), &error)});
        }
        startHouse();
    }

    // Each player and the house open the same file through a store of their own, so they still
    // meet only through the stored documents, as they do on the server. There are no users to sign
    // up here.
    void startEmbedded(int playerCount) {
        std::string path = (std::filesystem::temp_directory_path() /
                            ("vesk-bench-house-" + std::to_string(::getpid()) + ".sqlite"))
                               .string();
        // Kept for the destructor, which takes an empty name to mean that there is no file to
        // remove.
        file = path;
        std::string error;
        houseStore = std::make_unique<CountingStore>(store::openDocumentStore(
            {"sqlite:" + path, {}, {}}, engine, engine.http(), engine.log(), &error));
        for (int i = 0; i < playerCount; ++i) {
            players.push_back({"6" + std::to_string(10000000000LL + i),
                               store::openDocumentStore({"sqlite:" + path, {}, {}}, engine,
                                                        engine.http(), engine.log(), &error)});
        }
        startHouse();
    }

    ~OperatorWorld() {
        // The house works on a reference to *houseStore, so it goes first. The stores are closed
        // before the files are deleted.
        house.reset();
        players.clear();
        houseStore.reset();
        if (!file.empty()) {
            std::error_code ec;
            // SQLite may keep a write-ahead log and a shared-memory file beside the database,
            // under the same name with these endings. The error code keeps a file that was not
            // there from throwing out of the destructor.
            for (const char* suffix : {"", "-wal", "-shm"})
                std::filesystem::remove(file + suffix, ec);
        }
    }

    // Called last on both paths, once houseStore is set. The settings carry the double's client
    // id, secret and address, so payments go to this process's own service, and the desk is added
    // before the house starts.
    void startHouse() {
        house::HouseSettings settings;
        settings.payments.productionClientId = payments.clientId;
        settings.payments.productionClientSecret = payments.clientSecret;
        settings.payments.restBaseAddress = payments.address();
        settings.retry = {20, 500};
        house = std::make_unique<house::House>(engine, *houseStore, settings);
        house->addDesk(std::make_unique<house::FundingDesk>());
        house->start();
        engine.runUntil([&] { return house->ready(); }, 20000);
    }

    // The person at the browser approves at the service (the double sends it back to the
    // device, which here is told directly).
    void approve(const std::string& approvalUrl) {
        // The choice is added with an ampersand, so the approval address must already have a query
        // part.
        testing::plainGet(approvalUrl + "&choice=approve");
    }
};

// The loop below runs the engine's headless clock, which runs ahead of real time while the
// loop is busy: a device's usual waits would run out there while the house is still working
// through the batch. Throughput is measured, so the devices wait as long as it takes.
account::HouseFundingTimes patientDevice() {
    account::HouseFundingTimes t;
    t.offerMs = 3600000;
    t.creditMs = 3600000;
    return t;
}

// One funding from the device's request to the house's word that it is credited.
struct Funding {
    // State of one funding, moved on by callbacks: offered once the ask is answered, approvedSent
    // once the approval has gone out, done at the end whether good or bad. Only credited tells
    // success, so a refused offer ends with done set and credited false.
    std::unique_ptr<account::HouseFunding> device;
    bool offered = false;
    bool approvedSent = false;
    bool done = false;
    bool credited = false;
    std::string approvalUrl;
};

void BM_HouseFundingsPerSecond(benchmark::State& state) {
    const int batch = static_cast<int>(state.range(0));
    OperatorWorld world(5, static_cast<int>(state.range(1)));
    if (!world.problem.empty()) {
        state.SkipWithError(world.problem.c_str());
        return;
    }
    long long total = 0;
    const bool onServer = state.range(1) != kEmbedded;
    const double cpuBefore = onServer ? processCpuSeconds(world.server.pid()) : 0;
    const long houseBefore = world.houseHttp.total, deviceBefore = world.deviceHttp.total;
    auto houseKinds = world.houseHttp.calls, deviceKinds = world.deviceHttp.calls;
    for (auto _ : state) {
        std::vector<std::unique_ptr<Funding>> fundings;
        for (int i = 0; i < batch; ++i) {
            auto f = std::make_unique<Funding>();
            auto& player = world.players[static_cast<std::size_t>(i) % world.players.size()];
            f->device = std::make_unique<account::HouseFunding>(
                world.engine, *player.store, "veskDB", player.code, patientDevice());
            Funding* at = f.get();
            f->device->ask(
                10, "http://127.0.0.1:9/b/return", "http://127.0.0.1:9/b/cancel",
                [at](std::optional<account::HouseFundingOffer> offer, const std::string&) {
                    at->offered = true;
                    if (offer) {
                        at->approvalUrl = offer->approvalUrl;
                    } else {
                        at->done = true;
                    }
                });
            fundings.push_back(std::move(f));
        }
        auto allDone = [&] {
            bool all = true;
            for (auto& f : fundings) {
                if (f->offered && !f->done && !f->approvedSent) {
                    world.approve(f->approvalUrl);
                    f->approvedSent = true;
                    Funding* at = f.get();
                    f->device->approved(world.payments.payerId, [at](std::optional<bool> c) {
                        at->done = true;
                        at->credited = c == true;
                    });
                }
                all = all && f->done;
            }
            return all;
        };
        if (!world.engine.runUntil(allDone, 120000)) {
            state.SkipWithError("the fundings did not all end in time");
            return;
        }
        for (auto& f : fundings)
            if (!f->credited) {
                state.SkipWithError("a funding was not credited");
                return;
            }
        total += batch;
    }
    if (total == 0) return;
    if (std::getenv("VESK_BENCH_CALLS")) {
        for (auto& [k, v] : world.houseStore->calls)
            std::fprintf(stderr, "%s: %.1f per funding\n", k.c_str(), double(v) / double(total));
        for (auto* side : {&world.houseHttp, &world.deviceHttp}) {
            auto& before = side == &world.houseHttp ? houseKinds : deviceKinds;
            for (auto& [k, v] : side->calls)
                std::fprintf(stderr, "%s HTTP %s: %.2f per funding\n",
                             side == &world.houseHttp ? "house" : "device", k.c_str(),
                             double(v - before[k]) / double(total));
        }
    }
    if (onServer) {
        state.counters["house_http_per_funding"] =
            double(world.houseHttp.total - houseBefore) / double(total);
        state.counters["device_http_per_funding"] =
            double(world.deviceHttp.total - deviceBefore) / double(total);
        state.counters["server_cpu_ms_per_funding"] =
            1000 * (processCpuSeconds(world.server.pid()) - cpuBefore) / double(total);
    }
    state.counters["fundings_per_s"] =
        benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}
// Second argument ("store"): 0 the loopback CouchDB-protocol server on disk, as the tests run it;
// 1 the embedded store; 2 the same server in memory.
BENCHMARK(BM_HouseFundingsPerSecond)
    ->ArgNames({"batch", "store"})
    ->Args({10, kOnDisk})
    ->Args({50, kOnDisk})
    ->Args({50, kInMemory})
    ->Args({50, kEmbedded})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// From the browser's return (the device writes the approval) to the new balance read from the
// device's own ledger.
void BM_BrowserReturnToBalance(benchmark::State& state) {
    OperatorWorld world(1);
    if (!world.problem.empty()) {
        state.SkipWithError(world.problem.c_str());
        return;
    }
    auto& player = world.players[0];
    // Declared after world, so it is destroyed before the engine and the store it refers to.
    account::HouseFunding device(world.engine, *player.store, "veskDB", player.code);
    long long expected = 0;
    double worstMs = 0;
    for (auto _ : state) {
        // The ask and the approval at the service happen with the timer stopped. Only the part
        // after the browser's return is measured.
        state.PauseTiming();
        std::optional<account::HouseFundingOffer> offer;
        bool asked = false;
        device.ask(50, "http://127.0.0.1:9/b/return", "http://127.0.0.1:9/b/cancel",
                   [&](std::optional<account::HouseFundingOffer> o, const std::string&) {
                       offer = std::move(o);
                       asked = true;
                   });
        world.engine.runUntil([&] { return asked; }, 30000);
        if (!offer) {
            state.SkipWithError("no offer");
            return;
        }
        world.approve(offer->approvalUrl);
        // The player starts with an empty ledger and each round adds 50, so the third round must
        // read 150. The total carries over between rounds.
        expected += 50;
        state.ResumeTiming();
        auto start = Clock::now();
        bool credited = false;
        device.approved(world.payments.payerId,
                        [&](std::optional<bool> c) { credited = c == true; });
        // No right balance is negative, so a round that runs out of time before a balance is read
        // fails the comparison below.
        long long balance = -1;
        bool read = false;
        bool waiting = true;
        world.engine.runUntil(
            [&] {
                // The condition is asked again and again, so waiting makes sure that the balance
                // is computed only once, and only after the credit is reported. Both of its
                // callbacks set read, so a failed reading ends the wait as well.
                if (credited && waiting) {
                    waiting = false;
                    account::computeBalance(
                        *player.store, "veskDB", player.code, balance,
                        [&](long long) { read = true; }, [&] { read = true; });
                }
                return read;
            },
            30000);
        // Timed by hand beside the benchmark's own clock, because the library reports the mean
        // over the rounds and the worst round would be lost in it.
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        worstMs = std::max(worstMs, ms);
        if (balance != expected) {
            state.SkipWithError("the balance did not grow");
            return;
        }
    }
    state.counters["worst_ms"] = worstMs;
}
BENCHMARK(BM_BrowserReturnToBalance)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vesk

BENCHMARK_MAIN();
