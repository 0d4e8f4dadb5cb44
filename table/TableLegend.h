#pragma once
// What the table says to a new player beside the texts of the rules: each side's name and
// running total, the player's deadwood, the melds of the hand (a tint, the cards stay where they
// lie), what the turn clock does at 0, the last hand's result in words with its totals named,
// and at the end of a game against the CPU the winner, the final score and the ways on; in a
// live game the opponent's turn clock and a staked game's stake and prize. Every
// text stands where no card can lie: above the opponent's row and below the player's.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/Button.h"
#include "engine/Engine.h"
#include "game/TableState.h"
#include "table/Table.h"

namespace vesk::table {

class TableLegend {
  public:
    struct Ways {
        std::function<void()> newGame;
        std::function<void()> home;
    };
    TableLegend(engine::Engine& engine, engine::Group& root, Table& table,
                const game::TableState& state, bool ios, Ways ways);
    ~TableLegend();
    TableLegend(const TableLegend&) = delete;
    TableLegend& operator=(const TableLegend&) = delete;

    // Brings every line up to date with the state and the table (after each of the table's
    // changes).
    void update();
    // The cards the defender laid off at the last showdown, for the result in words.
    void laidOff(game::Side defender, std::vector<game::CardNumber> cards);
    // A terminated table says nothing more.
    void stop();

    // Pale tints of the cards of the hand's melds, one meld after the other.
    static constexpr engine::Color kMeldTints[2] = {{214, 232, 255, 255}, {222, 248, 214, 255}};

  private:
    // Shows (or with "" removes) a line centred at (x, y), or from x on with `fromLeft`; a line
    // is made again only when its text or place changes.
    void line(const std::string& id, const std::string& text, double x, double y, double scale = 1,
              bool fromLeft = false);
    void clearPlay();
    void clearResult();
    void tintMelds(bool shown);
    void showResult();
    void showGameEnd();
    void removeGameEnd();
    std::string name(game::Side side) const;
    // "Stake 5 · Prize 9" for a staked live game (with whose it is once the game is over).
    std::string stakeLine() const;

    engine::Engine& engine_;
    engine::Group& root_;
    Table& table_;
    const game::TableState& state_;
    bool ios_;
    Ways ways_;
    engine::Buttons buttons_;
    std::map<std::string, std::string> shown_;
    std::vector<game::CardNumber> laidOff_;
    game::Side laidOffBy_ = game::Side::me;
    bool stopped_ = false;
    bool gameEndShown_ = false;
    bool updating_ = false;
    // When this table saw the live opponent's turn begin.
    std::optional<double> opponentTurnSince_;
};

}  // namespace vesk::table
