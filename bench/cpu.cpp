// A CPU level decides twice a turn on the event thread: its draw and its throw or knock. Target
// on one core, Release: at most 50 us per decision for every level. The positions are those of
// real hands: both seats play on by the level under test, and every turn's draw and move are
// recorded with the memory the seat had then.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "common/Random.h"
#include "game/Arrangement.h"
#include "game/CpuLevels.h"
#include "game/Deck.h"

namespace {

using namespace vesk::game;
using mask::CardMask;

// One recorded turn of one seat. The draw is decided from hand and top, the move from eleven and
// taken, so a single record serves both kinds of benchmark. top is noCard when the discard pile
// was empty, and taken stays noCard when the card came from the stock.
struct Position {
    TableMemory memory;
    CardMask hand = 0;  // 10 cards at the draw
    CardNumber top = noCard;
    CardMask eleven = 0;  // after the draw
    CardNumber taken = noCard;
};

// Cards are joined by OR, so their order is lost, a card listed twice sets its bit once, and an
// empty list gives 0.
CardMask maskOf(const std::vector<CardNumber>& cards) {
    CardMask m = 0;
    for (CardNumber n : cards)
        m |= mask::bitOf(n);
    return m;
}

// Plays hand after hand until enough turns are recorded. The count is checked only between hands,
// so the result can hold more than count positions but not fewer. The fixed seed 99 and a counter
// in place of the clock keep the input to the deals the same from run to run.
std::vector<Position> positionsOf(CpuLevel level, std::size_t count) {
    vesk::common::RandomGenerator random(99);
    std::vector<Position> positions;
    std::uint32_t second = 0;
    while (positions.size() < count) {
        Deal deal = shuffleAndDeal(1, random, [&] { return ++second; });
        std::vector<CardNumber> stock = deal.cards.stockPile;
        std::vector<CardNumber> pile = deal.cards.discardPile;
        std::array<CardMask, 2> hands = {maskOf(deal.cards.myCards),
                                         maskOf(deal.cards.opponentCards)};
        std::array<TableMemory, 2> memory;
        for (std::size_t s = 0; s < 2; ++s)
            memory[s].newHand(hands[s], pile.back());
        // Seat 1 begins and 1 - side gives 1, 0, 1, 0. The hand is dropped once only two stock
        // cards are left. The 300 turns are a ceiling for seats that keep taking discards, since
        // such turns leave the stock as it is.
        for (std::size_t side = 1, turns = 0; stock.size() > 2 && turns < 300;
             side = 1 - side, ++turns) {
            Position p{memory[side], hands[side], pile.empty() ? noCard : pile.back(), 0, noCard};
            if (levelDrawChoice(level, memory[side], hands[side], p.top) == CpuDraw::discardPile) {
                p.taken = p.top;
                pile.pop_back();
                memory[side].ownTakeDiscard(p.taken);
                memory[1 - side].opponentTakesDiscard(p.taken);
                hands[side] |= mask::bitOf(p.taken);
            } else {
                // The drawn stock card is told only to the seat that drew it. The other seat
                // learns which top discard was passed over, so neither memory holds more than a
                // player could have seen.
                memory[side].ownDrawFromStock(stock.back());
                memory[1 - side].opponentDrawsFromStock(p.top);
                hands[side] |= mask::bitOf(stock.back());
                stock.pop_back();
            }
            p.eleven = hands[side];
            positions.push_back(p);
            CpuMove move = levelMoveAfterDraw(level, memory[side], hands[side], p.taken);
            // A move other than a throw ends this hand. Its position is already recorded, and the
            // outer loop deals again if more are needed.
            if (move.kind != CpuMoveKind::throwCard) break;
            hands[side] &= ~mask::bitOf(move.card);
            pile.push_back(move.card);
            memory[side].ownThrow(move.card);
            memory[1 - side].opponentThrows(move.card);
        }
    }
    return positions;
}

// The positions are built before the timed loop, so playing the hands does not count. The index
// wraps round, so longer runs go through the same turns again.
void BM_LevelDraw(benchmark::State& state) {
    const auto level = static_cast<CpuLevel>(state.range(0));
    const auto positions = positionsOf(level, 4096);
    std::size_t i = 0;
    for (auto _ : state) {
        const Position& p = positions[i++ % positions.size()];
        benchmark::DoNotOptimize(levelDrawChoice(level, p.memory, p.hand, p.top));
    }
    state.SetLabel(std::string(cpuLevelName(level)));
}

void BM_LevelMove(benchmark::State& state) {
    const auto level = static_cast<CpuLevel>(state.range(0));
    const auto positions = positionsOf(level, 4096);
    std::size_t i = 0;
    for (auto _ : state) {
        const Position& p = positions[i++ % positions.size()];
        benchmark::DoNotOptimize(levelMoveAfterDraw(level, p.memory, p.eleven, p.taken));
    }
    state.SetLabel(std::string(cpuLevelName(level)));
}

// The slowest draw and the slowest move of the hard level over the same positions: the target
// holds for every turn, not only on average.
template <typename Decide>
const Position& slowestOf(const std::vector<Position>& positions, Decide decide) {
    // front() needs a list that is not empty. The returned reference points into the caller's
    // vector, which must outlive its use.
    const Position* slowest = &positions.front();
    double longest = 0;
    for (const Position& p : positions) {
        auto start = std::chrono::steady_clock::now();
        // Twenty decisions are timed as one span, so the clock's own grain weighs less. The sum is
        // only compared with other sums, so it is not divided.
        for (int k = 0; k < 20; ++k)
            benchmark::DoNotOptimize(decide(p));
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (took.count() > longest) {
            longest = took.count();
            slowest = &p;
        }
    }
    return *slowest;
}

void BM_HardSlowestDraw(benchmark::State& state) {
    const auto positions = positionsOf(CpuLevel::hard, 4096);
    auto draw = [](const Position& p) {
        return levelDrawChoice(CpuLevel::hard, p.memory, p.hand, p.top);
    };
    const Position& slowest = slowestOf(positions, draw);
    for (auto _ : state)
        benchmark::DoNotOptimize(draw(slowest));
}

void BM_HardSlowestMove(benchmark::State& state) {
    const auto positions = positionsOf(CpuLevel::hard, 4096);
    auto move = [](const Position& p) {
        return levelMoveAfterDraw(CpuLevel::hard, p.memory, p.eleven, p.taken);
    };
    const Position& slowest = slowestOf(positions, move);
    for (auto _ : state)
        benchmark::DoNotOptimize(move(slowest));
}

// DenseRange passes each whole number from easy to hard and the benchmarks cast it back, so the
// enumerators must stay consecutive, with these two at the ends.
constexpr int easy = static_cast<int>(CpuLevel::easy);
constexpr int hard = static_cast<int>(CpuLevel::hard);

BENCHMARK(BM_LevelDraw)->DenseRange(easy, hard)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LevelMove)->DenseRange(easy, hard)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_HardSlowestDraw)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_HardSlowestMove)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
