/*
 * Keeps timers in a map by id and fires them from update, which picks the earliest due one again
 * after each callback. Callbacks may therefore start or cancel timers freely.
 */
#include "engine/Timers.h"

#include <algorithm>

namespace vesk::engine {

TimerId Timers::start(double periodMs, int count, std::function<void(int)> callback) {
    TimerId id = next_++;
    // At least 1 ms, since a repeating timer with period 0 would stay due and update would never
    // return.
    double period = std::max(periodMs, 1.0);
    timers_.emplace(id, Timer{period, now_ + period, std::max(count, 0), 0, std::move(callback)});
    return id;
}

TimerId Timers::once(double delayMs, std::function<void()> callback) {
    return start(delayMs, 1, [cb = std::move(callback)](int) { cb(); });
}

void Timers::cancel(TimerId id) {
    timers_.erase(id);
}

bool Timers::running(TimerId id) const {
    return timers_.count(id) > 0;
}

void Timers::update(double nowMs) {
    now_ = nowMs;
    for (;;) {
        // The earliest due firing; ties go to the older timer.
        auto due = timers_.end();
        for (auto it = timers_.begin(); it != timers_.end(); ++it) {
            if (it->second.dueMs <= nowMs + 1e-6 &&
                (due == timers_.end() || it->second.dueMs < due->second.dueMs))
                due = it;
        }
        if (due == timers_.end()) return;
        Timer& t = due->second;
        int firing = ++t.fired;
        bool last = t.count != 0 && firing >= t.count;
        auto callback = t.callback;  // the callback may cancel its own timer
        if (last) {
            timers_.erase(due);
        } else {
            // Missed beats are caught up: at period 100, a first update(350) fires three times and
            // leaves dueMs at 400.
            t.dueMs += t.periodMs;
        }
        callback(firing);
    }
}

}  // namespace vesk::engine
