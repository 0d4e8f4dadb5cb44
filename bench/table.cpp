// The card table on the headless engine: one frame while all 52 cards move (the update alone, and
// with the software render at 1280x720), and whole games against the CPU with an idle player on
// the virtual clock.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "HeadlessGame.h"
#include "app/App.h"
#include "game/Scoring.h"
#include "program/Assembly.h"
#include "table/CardView.h"
#include "table/GameScene.h"

namespace {

namespace fs = std::filesystem;
using namespace vesk;

// The game on a headless engine, started up to its main menu, with the table's deals seeded.
struct Device : bench::HeadlessGame {
    Device() {
        program::AssemblyOptions assembly;
        assembly.table = [](table::GameSceneOptions& table) {
            table.deal.clock = [next = std::uint32_t{1}]() mutable { return next++; };
        };
        program::registerScenes(game, std::move(assembly));
        game.start();
        game.random().seed(1);
    }
    void openNewGame() {
        engine.scenes().gotoScene("game", {{"newGame", true}, {"gameType", "cpu"}}, 0);
    }
    table::GameScene* scene() {
        return dynamic_cast<table::GameScene*>(engine.scenes().currentScene());
    }
};

// All 52 cards of the table cross the screen and back, one second each way, so every frame
// measured moves them all (the next crossing starts in the frame the last one ends).
void moveAllCards(Device& d, bool back) {
    for (int n = 1; n <= 52; ++n) {
        engine::View* card = d.engine.stage().find(table::cardViewId(n));
        double x = back ? 20.0 * n : 1280.0 - 20.0 * n;
        double y = back ? 500.0 - 8.0 * n : 8.0 * n;
        d.engine.transitions().to(*card, engine::Tween{.x = x, .y = y, .timeMs = 1000});
    }
}

void runMovingFrames(benchmark::State& state, bool render) {
    Device d;
    d.openNewGame();
    d.engine.advance(13000);        // the deal is over
    if (render) d.engine.render();  // the offscreen renderer and its textures are made once
    std::int64_t frame = 0;
    for (auto _ : state) {
        if (frame % 60 == 0) moveAllCards(d, (frame / 60) % 2 == 1);
        ++frame;
        d.engine.frame();
        if (render) d.engine.render();
    }
    state.counters["transitions"] = static_cast<double>(d.engine.transitions().size());
}

void BM_TableFrameAllCardsMoving(benchmark::State& state) {
    runMovingFrames(state, false);
}
BENCHMARK(BM_TableFrameAllCardsMoving)->Unit(benchmark::kMicrosecond);

void BM_TableFrameAllCardsMovingRendered(benchmark::State& state) {
    runMovingFrames(state, true);
}
BENCHMARK(BM_TableFrameAllCardsMovingRendered)->Unit(benchmark::kMillisecond);

// A whole game against the CPU with a player who never taps: every move is the turn timer's,
// 31 seconds into each phase, on the virtual clock.
void BM_WholeIdleGame(benchmark::State& state) {
    Device d;
    double virtualMs = 0;
    std::int64_t hands = 0;
    for (auto _ : state) {
        d.openNewGame();
        double start = d.engine.now();
        for (;;) {
            d.engine.frame();
            const game::TableState& s = d.scene()->state();
            if (game::gameOver(s.myHandPoints, s.opponentHandPoints)) {
                hands += static_cast<std::int64_t>(s.myHandPoints.size());
                break;
            }
        }
        virtualMs += d.engine.now() - start;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["games/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["virtualMinutes/game"] =
        virtualMs / 60000.0 / static_cast<double>(state.iterations());
    state.counters["scoredHands/game"] =
        static_cast<double>(hands) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_WholeIdleGame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
