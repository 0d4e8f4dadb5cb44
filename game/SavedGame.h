#pragma once
// The saved game, gameStatus.json: the rule state of the table under the names of TableState and
// the visible state of the table (where each card lies, whether it shows its face, three overlay
// opacities and the stacking order of every view). Reading checks everything: a file that is not
// JSON, lacks a key, holds a value of the wrong kind or out of range, does not hold each card
// exactly once, or holds a table from which play cannot go on, is refused with the reason.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "game/TableState.h"

namespace vesk::game {

inline constexpr const char* savedGameFile = "gameStatus.json";
// Far above any file the game writes; a larger one is damaged and is never read whole.
inline constexpr std::size_t savedGameMaxBytes = std::size_t{4} << 20;

struct SavedCardView {
    double x = 0;
    double y = 0;
    double backAlpha = 1;  // 1 face down, 0 face up

    bool operator==(const SavedCardView&) const = default;
};

// The visible state of the table.
struct SavedTable {
    double gameScoreBoardAlpha = 0;
    double knockBtnAlpha = 0;
    double knockAlpha = 0;
    std::array<SavedCardView, deckSize> cards{};  // card n at [n - 1]
    std::vector<std::string> groupIDs;            // bottom first

    bool scoreBoardShown() const { return gameScoreBoardAlpha > 0; }
    bool knockOffered() const { return knockBtnAlpha > 0; }
    bool operator==(const SavedTable&) const = default;
};

struct SavedGame {
    TableState rules;  // only the saved fields are filled in
    SavedTable table;
};

// The file's content. Keys without a value yet (`knocker`, `handCountDown`, `discardPileTop`)
// are left out.
std::string savedGameText(const TableState& state, const SavedTable& table);

struct SavedGameRead {
    std::optional<SavedGame> game;
    std::string problem;  // why the file was refused, when it was
};
SavedGameRead readSavedGame(const std::string& text);

// The saved rule state copied into the live record (the 22 saved fields; the lists replace the
// current ones).
void copySavedRules(const TableState& saved, TableState& into);

}  // namespace vesk::game
