#pragma once
// The six game types, in the order of their slot: against the CPU, a free live game and four
// live games for a stake. A type's id is the scene parameter `gameType`, the suffix of a live
// game's collections and the key of its game-network ids in the settings; its slot orders its
// statistics counters and those ids wherever they are kept side by side.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::game {

struct GameType {
    const char* id;          // "cpu", or a live game's stake as text
    const char* name;        // the statistics counters' names start with name + "Games"
    const char* networkTag;  // the Game Center ids: prefix + tag + "Leaderboard" / "Achievement"
    bool live;               // played against another device through the store
    int stake;               // what each player stakes, in dollars; 0 when nothing is staked
    int slot;                // its place in kGameTypes

    bool staked() const { return stake > 0; }
    std::string counterPrefix() const { return std::string(name) + "Games"; }
};

inline constexpr int kGameTypeCount = 6;

inline constexpr std::array<GameType, kGameTypeCount> kGameTypes{{
    {"cpu", "cpu", "CPU", false, 0, 0},
    {"0", "free", "0", true, 0, 1},
    {"5", "level1", "5", true, 5, 2},
    {"15", "level2", "15", true, 15, 3},
    {"45", "level3", "45", true, 45, 4},
    {"100", "level4", "100", true, 100, 5},
}};

inline constexpr const GameType& kCpuGame = kGameTypes[0];
inline constexpr const GameType& kFreeGame = kGameTypes[1];

// The game type of an id; none for anything else.
const GameType* findGameType(std::string_view id);

// The stake of a live game type (0 for the free one); none for the CPU's and for any other id.
std::optional<int> stakeOf(std::string_view id);

}  // namespace vesk::game
