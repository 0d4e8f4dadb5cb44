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

namespace {

constexpr Color kHoverTint{255, 228, 160, 255};

// The pointer over a button: it takes a warm tint, and a faint one (a circle offered at a low
// opacity) shows twice as strongly. Going away undoes only what the hover did: a fade that has
// moved the opacity meanwhile keeps its own value.
void showHover(View& v, bool inside, double& before, double& raised) {
    if (inside) {
        v.tint = kHoverTint;
        before = v.alpha;
        raised = v.alpha > 0 && v.alpha < 0.3 ? v.alpha * 2 : v.alpha;
        v.alpha = raised;
        return;
    }
    v.tint = Color{};
    if (v.alpha == raised) v.alpha = before;
}

std::function<void(View&, bool)> hoverLook() {
    auto before = std::make_shared<double>(0);
    auto raised = std::make_shared<double>(-1);
    return [before, raised](View& v, bool inside) { showHover(v, inside, *before, *raised); };
}

}  // namespace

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
    view.setHoverHandler(hoverLook());
    views_.push_back(view.weak_from_this());
}

void Buttons::addInstant(View& view, std::function<void()> action) {
    view.setTapHandler([action = std::move(action)](View&) { action(); });
    view.setHoverHandler(hoverLook());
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
    // The pointer over the label shows on the label and on its button.
    over.setHoverHandler([weak](View& v, bool inside) {
        v.tint = inside ? kHoverTint : Color{};
        auto b = weak.lock();
        if (b && b->hoverHandler()) {
            auto handler = b->hoverHandler();
            handler(*b, inside);
        }
    });
    views_.push_back(over.weak_from_this());
}

void Buttons::clear() {
    for (auto& weak : views_) {
        if (auto v = weak.lock()) {
            // A hover shown now ends first, so no view keeps its look.
            if (v->hoverHandler() && !(v->tint == Color{})) {
                auto handler = v->hoverHandler();
                handler(*v, false);
            }
            v->clearPointerHandlers();
        }
    }
    views_.clear();
    *pressing_ = false;
}

}  // namespace vesk::engine
