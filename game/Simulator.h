#pragma once
// Whole games played headless at full speed, both sides by the CPU's rules: deals, draws,
// throws, void hands, knocks, going Vesk, lay-offs, undercuts and scoring to 100. No timers and
// no views; the same seed plays the same games. Two CPU levels can also be set against each
// other: each side then decides from its own memory of the table, and the first dealer of each
// game alternates between the sides.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "common/Random.h"
#include "game/Card.h"
#include "game/CpuLevels.h"
#include "game/Deck.h"
#include "game/Showdown.h"
#include "game/TableMemory.h"
#include "game/TurnMove.h"

namespace vesk::game {

struct SimulationStats {
    std::uint64_t games = 0;
    std::uint64_t hands = 0;  // every deal, void ones included
    std::uint64_t voidHands = 0;
    std::uint64_t knocks = 0;  // hands ended by the knock test (going Vesk not counted)
    std::uint64_t goingVeskHands = 0;
    std::uint64_t undercuts = 0;
    std::uint64_t myWins = 0;  // side "me": dealer 1 means this side deals
    std::uint64_t opponentWins = 0;
    std::uint64_t abandonedGames = 0;  // games stopped at the hand limit without a winner

    double averageHandsPerGame() const {
        return games == 0 ? 0.0 : static_cast<double>(hands) / static_cast<double>(games);
    }
    bool operator==(const SimulationStats&) const = default;
};

enum class HandEnd { voidHand, knock, goingVesk };

// One dealt hand as it ended, for whoever watches the games (tests, tools).
struct HandRecord {
    Deal deal;
    HandEnd end = HandEnd::voidHand;
    int turns = 0;
    bool knockerIsMe = false;
    Showdown showdown;  // only after a knock or going Vesk
    std::vector<CardNumber> myCards, opponentCards, stockPile, discardPile;  // at the end
    std::vector<int> myHandPoints, opponentHandPoints;                       // after scoring
};
using HandObserver = std::function<void(const HandRecord&)>;
// Every turn as a live device would publish it: the side that moved (0 "me", 1 the opponent)
// and its move, before the hand's record.
using TurnObserver = std::function<void(int side, const TurnMove& move)>;

struct GameResult {
    bool finished = false;  // false only when the hand limit stopped the game
    bool localPlayerWon = false;
    int hands = 0;
    std::vector<int> myHandPoints;
    std::vector<int> opponentHandPoints;
};

class GameSimulator {
  public:
    // A game that has not ended after this many deals is given up (it has never happened, but a
    // loop without an end would hang the tool).
    static constexpr int handLimit = 10000;
    // Two levels that keep taking each other's throws from the pile would never use up the
    // stock; such a hand is given up as void after this many turns and dealt again.
    static constexpr int levelTurnLimit = 300;

    explicit GameSimulator(std::uint32_t seed);
    // Side "me" plays `mine`, the other side `theirs`; game 1 is dealt by "me", game 2 by the
    // other side, and so on.
    GameSimulator(std::uint32_t seed, CpuLevel mine, CpuLevel theirs);

    // One whole game from the draw of the first dealer to a total of 100.
    GameResult playGame(const HandObserver& observer = {}, const TurnObserver& turns = {});

    const SimulationStats& stats() const { return stats_; }

  private:
    struct Levels {
        std::array<CpuLevel, 2> of;
        std::array<TableMemory, 2> memory;
    };

    std::uint32_t nextDealSeed();
    // One turn of `side` by its level; true when it ended the hand, `end` then says how.
    bool playLevelTurn(int side, std::array<mask::CardMask, 2>& hands, HandEnd& end,
                       const TurnObserver& turnObserver);

    common::RandomGenerator random_;
    std::uint32_t seed_;
    // Kept from hand to hand so that their memory is reused.
    Deal deal_;
    std::vector<CardNumber> stock_, discard_, knockerCards_, defenderCards_;
    Showdown showdown_;
    std::uint64_t deals_ = 0;
    SimulationStats stats_;
    std::optional<Levels> levels_;
};

// What stands in for the clock at the `deal`-th deal (from 0) of a simulator made with `seed`:
// a different, well-mixed seed for every deal.
std::uint32_t simulatedDealSeed(std::uint32_t seed, std::uint64_t deal);

SimulationStats simulateGames(std::uint64_t games, std::uint32_t seed);
// Level `mine` as side "me" against level `theirs`: `myWins` counts the games `mine` won.
SimulationStats simulateGames(std::uint64_t games, std::uint32_t seed, CpuLevel mine,
                              CpuLevel theirs);

}  // namespace vesk::game
