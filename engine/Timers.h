#pragma once
#include <cstdint>
#include <functional>
#include <map>

namespace vesk::engine {

using TimerId = std::uint64_t;

// One-shot and repeating timers on the loop's clock. A repeating timer keeps its own beat (each
// firing is due one period after the one before, not after the callback ran), so a 100 ms timer
// fires at 100, 200, 300 ... whatever the frame rate.
class Timers {
  public:
    // Fires `count` times (0 = until cancelled), the first time `periodMs` from now. The callback
    // gets the 1-based number of this firing.
    TimerId start(double periodMs, int count, std::function<void(int firing)> callback);
    TimerId once(double delayMs, std::function<void()> callback);
    void cancel(TimerId id);
    bool running(TimerId id) const;
    std::size_t size() const { return timers_.size(); }

    // Runs every firing due at or before `nowMs`, in time order.
    void update(double nowMs);
    void setNow(double nowMs) { now_ = nowMs; }
    double now() const { return now_; }

  private:
    struct Timer {
        double periodMs;
        double dueMs;
        int count;
        int fired;
        std::function<void(int)> callback;
    };
    std::map<TimerId, Timer> timers_;
    TimerId next_ = 1;
    double now_ = 0;
};

}  // namespace vesk::engine
