// Live games on the virtual clock: two devices in one process, both played by the CPU's rules,
// sharing one embedded store file; and what one poll of the game document costs a device.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "HeadlessGame.h"
#include "app/App.h"
#include "live/LiveGame.h"
#include "program/Assembly.h"
#include "table/GameScene.h"

namespace {

namespace fs = std::filesystem;
using namespace vesk;

struct Device : bench::HeadlessGame {
    Device(const fs::path& folder, const std::string& store, const std::string& code)
        : HeadlessGame(folder, store) {
        program::AssemblyOptions assembly;
        assembly.table = [this](table::GameSceneOptions& table) {
            table.autoplay = true;
            // Deals seeded from the device's own (virtual) clock, so hands differ from second to
            // second of play rather than of the benchmark's run.
            table.deal.clock = [e = &engine] {
                return static_cast<std::uint32_t>(e->now() / 1000);
            };
        };
        program::registerScenes(game, std::move(assembly));
        game.start();
        game.globals().accountCode = code;
    }
    table::GameScene* scene() {
        return dynamic_cast<table::GameScene*>(engine.scenes().currentScene());
    }
    bool atTable() { return engine.scenes().current() == "game"; }
};

struct TwoDevices {
    fs::path dir = bench::freshBenchDir();
    std::string store = "sqlite:" + (dir / "store.sqlite").string();
    Device poster{dir / "poster", store, "100000000001"};
    Device claimant{dir / "claimant", store, "200000000002"};
    ~TwoDevices() {
        poster.engine.scenes().leaveCurrent();
        claimant.engine.scenes().leaveCurrent();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void frame() {
        poster.engine.frame();
        claimant.engine.frame();
    }
    // The game document as the claimant makes it, then both tables open on it.
    void openGame(const std::string& type) {
        std::string id;
        poster.game.store().insertDocument(
            app::kDatabase, live::gameCollection(type),
            {{"accountCode", "200000000002"},
             {"opponentCode", "100000000001"},
             {"opponentReady", "YES"},
             {"statusIndex", 0}},
            [&](const store::StoredDocument& d) { id = d.documentId; }, {});
        while (id.empty())
            frame();
        auto params = [&](bool dealer, const char* other) {
            return nlohmann::json{{"newGame", true},
                                  {"gameType", type},
                                  {"gameID", id},
                                  {"dealer", dealer},
                                  {"opponentName", other}};
        };
        poster.engine.scenes().gotoScene("game", params(true, "200000000002"), 0);
        claimant.engine.scenes().gotoScene("game", params(false, "100000000001"), 0);
    }
};

// A whole free game to 100, from the first deal until both tables are back at the menu.
void BM_WholeLiveGame(benchmark::State& state) {
    TwoDevices d;
    double virtualMs = 0;
    std::int64_t frames = 0;
    for (auto _ : state) {
        double start = d.poster.engine.now();
        d.openGame("0");
        d.frame();
        while (d.poster.atTable() || d.claimant.atTable()) {
            d.frame();
            ++frames;
        }
        // The menu's fade-in ends before the next game opens.
        for (int i = 0; i < 60; ++i)
            d.frame();
        virtualMs += d.poster.engine.now() - start;
    }
    state.counters["games/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["virtual s/game"] = virtualMs / 1000 / static_cast<double>(state.iterations());
    state.counters["frames/game"] =
        static_cast<double>(frames) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WholeLiveGame)->Unit(benchmark::kMillisecond)->MinTime(5);

// One poll of the game document that finds no new move: the fetch of the whole document (three
// lists of 52 numbers) from the embedded store, its answer on the next loop turn and the check.
void BM_OnePoll(benchmark::State& state) {
    TwoDevices d;
    d.openGame("0");
    // The poster waits for the claimant's first move; the claimant stops before it.
    auto link = [&] { return dynamic_cast<live::LiveGame*>(d.poster.scene()->liveLink()); };
    while (!d.poster.atTable() || !link() || link()->counters().statusIndex != 1)
        d.frame();
    for (int i = 0; i < 60 * 15; ++i)
        d.poster.engine.frame();
    live::LiveGame* game = link();
    live::LiveCounters& counters = game->counters();
    for (auto _ : state) {
        counters.pollRetries = 0;
        game->pollOpponentMove();
        while (counters.pollRetries == 0)
            d.poster.engine.frame(0);
    }
}
BENCHMARK(BM_OnePoll)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
