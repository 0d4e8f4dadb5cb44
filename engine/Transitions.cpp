/*
 * Moves and fades views over time. Starting a transition records the view's present values and the
 * clock; each update then interpolates from those towards the targets. Views are held weakly, so a
 * transition never keeps one alive.
 */
#include "engine/Transitions.h"

#include <algorithm>

namespace vesk::engine {

TransitionId Transitions::to(View& view, Tween tween) {
    TransitionId id = next_++;
    // The starting point is fixed here, not at the first update. The view must be owned by a
    // shared_ptr, or the weak pointer is empty and the next update drops the entry.
    active_.push_back(
        Active{id, view.weak_from_this(), std::move(tween), now_, view.x, view.y, view.alpha});
    return id;
}

void Transitions::cancel(TransitionId id) {
    std::erase_if(active_, [id](const Active& a) { return a.id == id; });
}

namespace {
bool isInside(const View* v, const View& ancestor) {
    for (; v; v = v->parent()) {
        if (v == &ancestor) return true;
    }
    return false;
}
}  // namespace

void Transitions::cancelFor(const View& view) {
    // Entries whose view is already gone are dropped as well.
    std::erase_if(active_, [&](const Active& a) {
        auto v = a.view.lock();
        return !v || isInside(v.get(), view);
    });
}

bool Transitions::running(TransitionId id) const {
    return std::any_of(active_.begin(), active_.end(),
                       [id](const Active& a) { return a.id == id; });
}

void Transitions::update(double nowMs) {
    now_ = nowMs;
    // Completions may start new transitions or cancel others, so step over a snapshot of ids.
    std::vector<TransitionId> ids;
    ids.reserve(active_.size());
    for (const auto& a : active_)
        ids.push_back(a.id);
    for (TransitionId id : ids) {
        auto it = std::find_if(active_.begin(), active_.end(),
                               [id](const Active& a) { return a.id == id; });
        // An earlier completion in this pass may have cancelled it.
        if (it == active_.end()) continue;
        auto view = it->view.lock();
        if (!view || !view->attached()) {
            active_.erase(it);  // the view was removed: the move ends without completion
            continue;
        }
        // Zero or negative time finishes at the next update and avoids dividing by zero. From 0 to
        // 10 over 500 ms, 200 ms in gives t = 0.4 and x = 4.
        double t = it->tween.timeMs <= 0 ? 1.0 : (nowMs - it->startMs) / it->tween.timeMs;
        t = std::clamp(t, 0.0, 1.0);
        const Tween& tw = it->tween;
        if (tw.x) view->x = it->fromX + (*tw.x - it->fromX) * t;
        if (tw.y) view->y = it->fromY + (*tw.y - it->fromY) * t;
        if (tw.alpha) view->alpha = it->fromAlpha + (*tw.alpha - it->fromAlpha) * t;
        if (t >= 1.0) {
            // Final values are set exactly before the completion runs.
            if (tw.x) view->x = *tw.x;
            if (tw.y) view->y = *tw.y;
            if (tw.alpha) view->alpha = *tw.alpha;
            // Moved out first, because erasing destroys the tween, and the callback may change
            // active_ and invalidate the iterator.
            auto done = std::move(it->tween.onComplete);
            active_.erase(it);
            if (done) done();
        }
    }
}

}  // namespace vesk::engine
