#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engine/Display.h"

namespace vesk::engine {

using TransitionId = std::uint64_t;

// A move and/or fade of one view. Values change linearly; when the time is up the final values are
// set first and then `onComplete` runs.
struct Tween {
    std::optional<double> x;
    std::optional<double> y;
    std::optional<double> alpha;
    double timeMs = 500;
    std::function<void()> onComplete;
};

class Transitions {
  public:
    TransitionId to(View& view, Tween tween);
    void cancel(TransitionId id);
    // Ends every transition of this view (and of views inside it) without completion.
    void cancelFor(const View& view);
    bool running(TransitionId id) const;
    std::size_t size() const { return active_.size(); }

    void setNow(double nowMs) { now_ = nowMs; }
    void update(double nowMs);

  private:
    struct Active {
        TransitionId id;
        std::weak_ptr<View> view;
        Tween tween;
        double startMs;
        double fromX, fromY, fromAlpha;
    };
    std::vector<Active> active_;
    TransitionId next_ = 1;
    double now_ = 0;
};

}  // namespace vesk::engine
