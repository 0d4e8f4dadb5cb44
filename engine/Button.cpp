#include "engine/Button.h"

namespace vesk::engine {

void pressFeedback(Transitions& transitions, View& view, const PressLook& look,
                   std::function<void()> then) {
    std::weak_ptr<View> weak = view.weak_from_this();
    Transitions* t = &transitions;
    transitions.to(view, Tween{.alpha = look.pressedAlpha,
                               .timeMs = look.stepMs,
                               .onComplete = [t, weak, look, then = std::move(then)] {
                                   auto v = weak.lock();
                                   if (!v || !v->attached()) return;
                                   t->to(*v, Tween{.alpha = look.restAlpha,
                                                   .timeMs = look.stepMs,
                                                   .onComplete = then});
                               }});
}

void Buttons::add(View& view, std::function<void()> action, PressLook look) {
    Transitions* t = transitions_;
    std::shared_ptr<bool> pressing = pressing_;
    const bool releaseFirst = release_ == Release::beforeAction;
    view.setTapHandler([t, pressing, releaseFirst, look, action = std::move(action)](View& v) {
        if (*pressing) return;
        *pressing = true;
        std::weak_ptr<bool> p = pressing;
        pressFeedback(*t, v, look, [p, releaseFirst, action] {
            if (releaseFirst) {
                if (auto shared = p.lock()) *shared = false;
            }
            action();
        });
    });
    views_.push_back(view.weak_from_this());
}

void Buttons::addInstant(View& view, std::function<void()> action) {
    view.setTapHandler([action = std::move(action)](View&) { action(); });
    views_.push_back(view.weak_from_this());
}

void Buttons::passTapsOn(View& over, View& button) {
    std::weak_ptr<View> weak = button.weak_from_this();
    over.setTapHandler([weak](View&) {
        auto b = weak.lock();
        if (b && b->hasTapHandler()) {
            auto handler = b->tapHandler();  // the handler may replace itself
            handler(*b);
        }
    });
    views_.push_back(over.weak_from_this());
}

void Buttons::clear() {
    for (auto& weak : views_) {
        if (auto v = weak.lock()) v->clearTapHandler();
    }
    views_.clear();
    *pressing_ = false;
}

}  // namespace vesk::engine
