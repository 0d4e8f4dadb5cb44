#pragma once
// Buttons: a view that answers a tap with a short dip of its opacity and then acts. The buttons of
// one screen share one press: while a press runs, every other tap on them is refused, so a quick
// double tap never starts two things.
#include <functional>
#include <memory>
#include <vector>

#include "engine/Display.h"
#include "engine/Transitions.h"

namespace vesk::engine {

// How a press shows: the view fades to `pressedAlpha` and back to `restAlpha`, each way in
// `stepMs`.
struct PressLook {
    double pressedAlpha = 0.5;
    double restAlpha = 1.0;
    double stepMs = 80;
};

// The dip alone: `then` runs once the view is back at rest. If the view leaves the tree meanwhile,
// nothing more happens.
void pressFeedback(Transitions& transitions, View& view, const PressLook& look,
                   std::function<void()> then);

class Buttons {
  public:
    // Whether the shared press ends before the action runs, or stays until release() (an action
    // that waits on an answer before the screen may take another choice).
    enum class Release { beforeAction, byScreen };

    explicit Buttons(Transitions& transitions, Release release = Release::beforeAction)
        : transitions_(&transitions), release_(release) {}
    Buttons(const Buttons&) = delete;
    Buttons& operator=(const Buttons&) = delete;
    ~Buttons() { clear(); }

    // A button with the press dip, then `action`; refused while another press runs.
    void add(View& view, std::function<void()> action, PressLook look = {});
    // A button that acts at the tap, with no dip and outside the shared press.
    void addInstant(View& view, std::function<void()> action);
    // A label or icon over `button`: a tap on any part of it is the button's, even where it
    // reaches past the button's edge.
    void passTapsOn(View& over, View& button);

    bool pressing() const { return *pressing_; }
    void release() { *pressing_ = false; }
    // Takes the handlers off every view added; the views themselves stay.
    void clear();

  private:
    Transitions* transitions_;
    Release release_;
    std::shared_ptr<bool> pressing_ = std::make_shared<bool>(false);
    std::vector<std::weak_ptr<View>> views_;
};

}  // namespace vesk::engine
