#pragma once
// The two small files of the documents directory: gameSettings.json (sound switch, account code,
// last known balance) and gameStatistics.json (games started and won per game type).
#include <string>
#include <vector>

#include "account/AccountCode.h"
#include "app/Globals.h"
#include "engine/Files.h"
#include "engine/Log.h"
#include "game/TableServices.h"

namespace vesk::app {

inline constexpr const char* kSettingsFile = "gameSettings.json";
inline constexpr const char* kStatisticsFile = "gameStatistics.json";
// Neither file is ever near this size; a larger one is damaged and is never read whole.
inline constexpr std::size_t kLocalFileMaxBytes = std::size_t{1} << 20;

struct LocalFiles {
    Globals& globals;
    engine::DocumentFiles& files;
    engine::Log& log;
};

enum class SettingsLoad {
    Loaded,      // the file was read; `globals` holds its values
    Missing,     // no file: nothing changed
    Unreadable,  // the file (or a folder or pipe in its place) is there but could not be read:
                 // nothing changed, nothing written
    Broken,      // the file could not be used as it stands (see `SettingsRepair`)
};

// What start-up found in a settings file it could not use as it stands.
struct SettingsRepair {
    std::string keptAs;          // the name the broken file was kept under, beside the new one
    bool codeRecovered = false;  // an account code could still be read from it
};

// Reads the settings file into `globals`. A missing `soundOn` counts as off. When the file
// cannot be used as it stands, `globals` is left as it was and `repair` (if given) is not touched:
// start-up decides with `repairSettings`.
SettingsLoad loadSettings(const LocalFiles& f);

// Start-up only, for a settings file that cannot be used as it stands: keeps the file aside first
// (never overwritten without a copy), keeps any account code that can still be read from it, and
// writes a sound settings file; when that write fails the damaged file gets its name back. False
// when no code could be recovered: start-up then draws a new one.
bool repairSettings(const LocalFiles& f, SettingsRepair* repair);

// The settings file as it is now holds exactly this account code.
bool settingsHoldCode(const LocalFiles& f, const std::string& code);

// The keys of the player's options in the settings file, beside the three above. A missing,
// unknown or damaged value reads as the default.
inline constexpr const char* kCpuLevelKey = "cpuLevel";              // "easy", "normal", "hard"
inline constexpr const char* kRelaxedClockKey = "relaxedClock";      // true, false
inline constexpr const char* kDeckColoursKey = "deckColours";        // 2, 4
inline constexpr const char* kAnimationSpeedKey = "animationSpeed";  // "normal", "fast"
// The player's display name; a value that is not a name reads as none.
inline constexpr const char* kDisplayNameKey = "displayName";

// Writes soundOn, accountCode and accountBalance, and the player's options. Never writes a file
// without a valid account code (that would lose the player's key to their money); false then, or
// when the write failed.
bool saveSettings(const LocalFiles& f);

// Reads the twelve counters; a missing or bad counter counts as 0. A file that cannot be read, or
// parsed, or holds a counter that is not a whole number, is kept aside first so that the next
// save does not silently lose it; the counters still readable in it are kept.
void loadStatistics(const LocalFiles& f);
bool saveStatistics(const LocalFiles& f);

// The statistics file keeps the player's records under this key, one object per record key, beside
// the twelve counters; a file without it reads as no records (all zeros).
inline constexpr const char* kRecordsKey = "records";

// Where a game's records go: the game type, and for a game against the CPU its level
// ("cpu.easy", "cpu.normal", "cpu.hard").
std::string recordKeyOf(const std::string& gameType, game::CpuLevel level);
// The record keys there are, in the order the statistics screen shows them.
const std::vector<std::string>& recordKeys();

// A scored hand and a finished game into the record of `key`, then the statistics file is
// written. An unknown key changes nothing.
void recordHand(const LocalFiles& f, const std::string& key, const game::ScoredHand& hand);
void recordGame(const LocalFiles& f, const std::string& key, const game::FinishedGame& game);

void countGameStarted(const LocalFiles& f, const std::string& gameType);
void countGameWon(const LocalFiles& f, const std::string& gameType);

// The counters of a game type (game/GameTypes.h); nullptr for any other id.
int* startedCounter(Globals& g, const std::string& gameType);
int* wonCounter(Globals& g, const std::string& gameType);

}  // namespace vesk::app
