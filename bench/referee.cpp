// The house settles a staked game by replaying its shuffles and moves through the referee, and it
// has to settle at least 100 games a second with its store calls; the replay itself should cost
// microseconds a game. Recorded games of the CPU's rules are replayed whole, from the first deal
// to the end at 100. Target on one core, Release: under 100 us a game.
#include <benchmark/benchmark.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "game/Referee.h"
#include "game/Simulator.h"

namespace {

using vesk::game::Referee;
using vesk::game::TurnMove;

struct RecordedHand {
    vesk::game::Shuffles shuffles;
    std::vector<std::pair<int, TurnMove>> moves;  // by the referee's players
};
using RecordedGame = std::vector<RecordedHand>;

std::vector<RecordedGame> recordGames(int count) {
    vesk::game::GameSimulator simulator(2026);
    std::vector<RecordedGame> games;
    for (int g = 0; g < count; ++g) {
        RecordedGame game;
        int playerOfMe = -1;
        std::vector<std::pair<int, TurnMove>> turns;
        simulator.playGame(
            [&](const vesk::game::HandRecord& h) {
                if (playerOfMe < 0) playerOfMe = h.deal.dealer == 1 ? 0 : 1;
                for (auto& turn : turns)
                    turn.first = turn.first == 0 ? playerOfMe : 1 - playerOfMe;
                game.push_back({h.deal.shuffles, std::move(turns)});
                turns.clear();
            },
            [&](int side, const TurnMove& move) { turns.emplace_back(side, move); });
        games.push_back(std::move(game));
    }
    return games;
}

int replay(const RecordedGame& game) {
    Referee referee;
    for (const RecordedHand& hand : game) {
        if (!referee.deal(hand.shuffles).empty()) throw std::logic_error("a deal was refused");
        for (const auto& [player, move] : hand.moves) {
            if (!referee.apply(player, move).empty()) throw std::logic_error("a move was refused");
        }
    }
    if (!referee.over()) throw std::logic_error("the replay did not end the game");
    return referee.winner();
}

void BM_ReplayWholeGame(benchmark::State& state) {
    const std::vector<RecordedGame> games = recordGames(256);
    std::size_t i = 0, moves = 0;
    for (auto _ : state) {
        const RecordedGame& game = games[i++ % games.size()];
        benchmark::DoNotOptimize(replay(game));
        for (const RecordedHand& hand : game)
            moves += hand.moves.size();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.counters["movesPerGame"] =
        static_cast<double>(moves) / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK(BM_ReplayWholeGame)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
