// Start-up to the first frame of the main menu, and one menu frame, on the headless engine.
#include <benchmark/benchmark.h>

#include <filesystem>

#include <sys/resource.h>

#include "HeadlessGame.h"
#include "app/App.h"
#include "program/Assembly.h"

namespace {

namespace fs = std::filesystem;
using namespace vesk;

// The game started up to its main menu.
struct StartedGame : bench::HeadlessGame {
    explicit StartedGame(const fs::path& folder) : HeadlessGame(folder) {
        program::registerScenes(game);
        game.start();
    }
};

double peakResidentMb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// A start as a player has it most days: the settings file is already there.
void BM_StartupToFirstMenuFrame(benchmark::State& state) {
    fs::path dir = bench::freshBenchDir();
    bool first = state.range(0) == 1;
    for (auto _ : state) {
        state.PauseTiming();
        if (first) fs::remove(dir / "docs" / "gameSettings.json");
        state.ResumeTiming();
        StartedGame started(dir);
        started.engine.frame();
        started.engine.render();
        benchmark::DoNotOptimize(started.engine.stage().children().size());
    }
    state.counters["peakRssMB"] = peakResidentMb();
    fs::remove_all(dir);
}
BENCHMARK(BM_StartupToFirstMenuFrame)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("firstStart")
    ->Unit(benchmark::kMillisecond);

// One frame of the menu while the cards fade: update plus software render at 1280 x 720.
void BM_MenuFrame(benchmark::State& state) {
    fs::path dir = bench::freshBenchDir();
    StartedGame started(dir);
    engine::Engine& engine = started.engine;
    engine.advance(3000);
    double restartAt = engine.now() + 7000;
    bool render = state.range(0) == 1;
    for (auto _ : state) {
        engine.frame();
        if (render) engine.render();
        if (engine.now() > restartAt) {
            state.PauseTiming();
            // The fade is over: enter the menu again, so the frames keep showing fading cards.
            started.game.gotoScene("menu");
            engine.advance(3000);
            restartAt = engine.now() + 7000;
            state.ResumeTiming();
        }
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_MenuFrame)->Arg(0)->Arg(1)->ArgName("render")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
