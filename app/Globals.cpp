/*
 * Finds the pair of Globals counters for a game type's slot and turns a content height into whole
 * screen units.
 */
#include "app/Globals.h"

#include <array>
#include <cmath>

namespace vesk::app {

namespace {

// By slot; each pair is named as the statistics file names it.
constexpr std::array<GameCounters, game::kGameTypeCount> kCounters{{
    {&Globals::cpuGamesPlayedCount, &Globals::cpuGamesWonCount},
    {&Globals::freeGamesPlayedCount, &Globals::freeGamesWonCount},
    {&Globals::level1GamesPlayedCount, &Globals::level1GamesWonCount},
    {&Globals::level2GamesPlayedCount, &Globals::level2GamesWonCount},
    {&Globals::level3GamesPlayedCount, &Globals::level3GamesWonCount},
    {&Globals::level4GamesPlayedCount, &Globals::level4GamesWonCount},
}};

}  // namespace

GameCounters countersOf(int slot) {
    // at throws std::out_of_range for a slot outside the table; a negative slot converts to a huge
    // index and throws too.
    return kCounters.at(static_cast<std::size_t>(slot));
}

int screenUnitOf(double contentHeight) {
    // A height of 400 gives 2.5 + 0.5 = 3, where minScreenUnitOf gives 2.
    return static_cast<int>(std::floor(contentHeight / 160.0 + 0.5));
}

int minScreenUnitOf(double contentHeight) {
    return static_cast<int>(std::floor(contentHeight / 160.0));
}

}  // namespace vesk::app
