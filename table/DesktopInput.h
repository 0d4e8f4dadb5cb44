#pragma once
// The desktop's ways of playing at the table: a double click throws, a card dragged onto the
// discard pile is thrown and a pile's top card dragged to the hand is drawn, keys choose, throw,
// draw and knock, and the cards a click would play light up under the pointer. Every one of
// them ends in the hand flow's own tap entry points, so the rules never see where a move came
// from.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/Engine.h"
#include "game/HandFlow.h"
#include "table/Table.h"

namespace vesk::table {

class DesktopInput {
  public:
    // `back` is Esc's way out of the table, asked only while the home button is offered and
    // the flow allows going home.
    DesktopInput(engine::Engine& engine, engine::Group& root, Table& table, game::HandFlow& flow,
                 std::function<void()> back);
    ~DesktopInput();
    DesktopInput(const DesktopInput&) = delete;
    DesktopInput& operator=(const DesktopInput&) = delete;

    // Arrows or 1-0 choose (raise) a card of the hand, Enter or Space throws the raised one, S
    // and D draw from the stock and the discard pile, K knocks, Esc goes back.
    bool key(const engine::KeyPress& press);
    // A throw asked by a double click or a drop that waits for its card to finish rising is
    // dropped, and so is a drag's picture (the table is being left).
    void cancel();

    // The colour of a card a click would play, under the pointer.
    static constexpr engine::Color kHoverTint{255, 240, 190, 255};

  private:
    game::TableState& state() { return flow_.state(); }
    // The hand's cards from left to right as they lie.
    std::vector<game::CardNumber> handInRow() const;
    game::CardNumber raisedCard() const;
    bool playable(game::CardNumber card) const;
    void choose(game::CardNumber card);
    // A throw in one go: a raised card is thrown, another rises first and is thrown when it has.
    void throwCard(game::CardNumber card);
    void raised(game::CardNumber card);

    bool beginDrag(game::CardNumber card, double x, double y);
    void moveDrag(double x, double y);
    void drop(double x, double y);
    void removeGhost();

    engine::Engine& engine_;
    engine::Group& root_;
    Table& table_;
    game::HandFlow& flow_;
    std::function<void()> back_;
    std::optional<game::CardNumber> throwWhenRaised_;
    // The dragged card's picture; the card itself stays where the rules put it.
    std::shared_ptr<engine::Group> ghost_;
    game::CardNumber dragged_ = game::noCard;
    double grabX_ = 0;
    double grabY_ = 0;
};

}  // namespace vesk::table
