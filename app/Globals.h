#pragma once
#include <map>
#include <string>

#include "game/CpuLevels.h"
#include "game/GameTypes.h"

namespace vesk::app {

// The local player's records of one game type, or of games against the CPU at one level.
struct PlayerRecord {
    int handsPlayed = 0;
    int handsWon = 0;
    int knocks = 0;     // hands the player ended by knocking
    int veskHands = 0;  // hands the player ended by going Vesk
    int undercutsGiven = 0;
    int undercutsTaken = 0;
    int bestGame = 0;  // the widest margin of a game won, in points
    int currentStreak = 0;
    int longestStreak = 0;  // games won in a row

    bool operator==(const PlayerRecord&) const = default;
};

// The record every screen shares: platform facts, the sound switch, the statistics counters, the
// account code and balance, and a few run-time flags. One per app; passed by reference.
struct Globals {
    bool ios = false;
    double screenWidth = 0;
    double screenHeight = 0;
    int screenSize = 0;     // the screen unit: content height / 160, halves up
    int minScreenSize = 0;  // the help pages' unit: content height / 160, rounded down
    bool soundOn = true;
    bool gameNetworkIsOK = false;

    // The player's options for games against the CPU and for how this device shows cards; the
    // defaults are the game as it always was.
    game::CpuLevel cpuLevel = game::CpuLevel::normal;
    bool relaxedClock = false;    // no turn clock for the player against the CPU
    bool fourColourDeck = false;  // diamonds blue, clubs green
    bool fastAnimations = false;  // shorter deals, moves and pauses against the CPU

    int cpuGamesPlayedCount = 0;
    int cpuGamesWonCount = 0;
    int freeGamesPlayedCount = 0;
    int freeGamesWonCount = 0;
    int level1GamesPlayedCount = 0;
    int level1GamesWonCount = 0;
    int level2GamesPlayedCount = 0;
    int level2GamesWonCount = 0;
    int level3GamesPlayedCount = 0;
    int level3GamesWonCount = 0;
    int level4GamesPlayedCount = 0;
    int level4GamesWonCount = 0;

    bool payPalIsOK = false;
    std::string accountCode;
    // What the opponent sees instead of the account code (app/DisplayName.h); "" for none, and
    // then the opponent sees the code.
    std::string displayName;
    long long accountBalance = 0;
    int adsCoordinator = 0;
    // Beside the counters: the records by `recordKeyOf` (app/LocalFiles.h).
    std::map<std::string, PlayerRecord> records;
    // A damaged statistics file that could not be kept aside is not written over this run.
    bool statisticsFileHeld = false;
};

// The two statistics counters of one game type.
struct GameCounters {
    int Globals::*started;
    int Globals::*won;
};

// The counters of the game type in `slot` of game::kGameTypes.
GameCounters countersOf(int slot);

// The screen unit of a content height: height / 160 to the nearest whole number, halves up.
int screenUnitOf(double contentHeight);
// The help pages' unit: height / 160 rounded down.
int minScreenUnitOf(double contentHeight);

}  // namespace vesk::app
