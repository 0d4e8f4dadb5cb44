// The arrangement runs on the event thread after every draw and throw and up to three times in
// a CPU draw; the simulator plays whole games for the tool. Targets on one core, Release: at
// most 1 us per random 11-card hand, 20 us for the worst hand, 20,000 simulated games a second.
// The hand flow's games on the stand-in table are measured beside them, for comparison only.
#include <benchmark/benchmark.h>

#include <numeric>
#include <vector>

#include "common/Random.h"
#include "game/Arrangement.h"
#include "game/CardText.h"
#include "game/Deck.h"
#include "game/Simulator.h"
#include "tests/support/StandInTable.h"

namespace {

using vesk::game::CardNumber;

std::vector<std::vector<CardNumber>> randomHands(std::size_t size, std::size_t count) {
    vesk::common::RandomGenerator random(2024);
    std::vector<std::vector<CardNumber>> hands;
    for (std::size_t h = 0; h < count; ++h) {
        std::vector<CardNumber> deck(52);
        std::iota(deck.begin(), deck.end(), 1);
        std::vector<CardNumber> hand;
        for (std::size_t i = 0; i < size; ++i) {
            int j = random.uniform(0, static_cast<int>(deck.size()) - 1);
            hand.push_back(deck[static_cast<std::size_t>(j)]);
            deck.erase(deck.begin() + j);
        }
        hands.push_back(hand);
    }
    return hands;
}

void arrangeRandom(benchmark::State& state, std::size_t size) {
    const auto hands = randomHands(size, 4096);
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& hand = hands[i++ & 4095];
        benchmark::DoNotOptimize(vesk::game::arrangeCards(hand, hand.back()));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_ArrangeRandom11(benchmark::State& state) {
    arrangeRandom(state, 11);
}
void BM_ArrangeRandom10(benchmark::State& state) {
    arrangeRandom(state, 10);
}

void BM_ArrangeWorstCase(benchmark::State& state) {
    std::string error;
    const auto hand = *vesk::game::parseCards("3S 4S 5S 3D 4D 5D 3C 4C 5C 9H KH", error);
    for (auto _ : state)
        benchmark::DoNotOptimize(vesk::game::arrangeCards(hand));
}

// The arrangement without its lists, as the simulator and the CPU's trial use it.
void BM_ArrangeMaskRandom11(benchmark::State& state) {
    std::vector<vesk::game::mask::CardMask> hands;
    for (const auto& hand : randomHands(11, 4096)) {
        vesk::game::mask::CardMask m = 0;
        for (CardNumber c : hand)
            m |= vesk::game::mask::bitOf(c);
        hands.push_back(m);
    }
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(vesk::game::arrangeMask(hands[i++ & 4095]));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_ShuffleAndDeal(benchmark::State& state) {
    vesk::common::RandomGenerator random(1);
    vesk::game::Deal deal;
    std::uint32_t second = 1700000000;
    const vesk::game::ClockSeconds clock = [&] { return second++; };
    for (auto _ : state) {
        vesk::game::shuffleAndDeal(deal, 1, random, clock);
        benchmark::DoNotOptimize(deal.cards.myCards.data());
    }
}

void BM_SimulateGames(benchmark::State& state) {
    vesk::game::GameSimulator simulator(7);
    for (auto _ : state)
        benchmark::DoNotOptimize(simulator.playGame());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.counters["handsPerGame"] = simulator.stats().averageHandsPerGame();
}

// The same games through the hand flow, both seats on autoplay, on the stand-in table whose
// moves end at once: what the simulator would cost if it played by the flow instead of its own
// copy of the rules.
void BM_HandFlowGames(benchmark::State& state) {
    vesk::common::RandomGenerator random(7);
    std::uint64_t deals = 0;
    vesk::game::DealHooks hooks{[&] { return vesk::game::simulatedDealSeed(7, deals++); }, {}};
    std::uint64_t hands = 0, games = 0;
    for (auto _ : state) {
        vesk::game::testing::StandInTable table(random, hooks, 0);
        table.flow.setAutoplay(true);
        table.startGame();
        table.run(10'000'000);
        hands += table.view.deals();
        ++games;
        benchmark::DoNotOptimize(table.state.myHandPoints.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.counters["handsPerGame"] = static_cast<double>(hands) / static_cast<double>(games);
}

BENCHMARK(BM_ArrangeRandom11)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_ArrangeRandom10)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_ArrangeWorstCase)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_ArrangeMaskRandom11)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(BM_ShuffleAndDeal)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SimulateGames)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_HandFlowGames)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
