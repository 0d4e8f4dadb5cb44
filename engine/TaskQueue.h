#pragma once
#include <functional>

namespace vesk::engine {

// The one event thread's queue. Everything that answers later (store, HTTP, timers) comes back
// through here, one callback after another, so app code needs no locks.
class TaskQueue {
  public:
    virtual ~TaskQueue() = default;

    // Runs the task on a later turn of the loop, never inside this call.
    virtual void post(std::function<void()> task) = 0;

    // The same from any thread (a store's worker): the task runs on the loop's thread on a later
    // turn. Whoever posts this way must stop before the loop is gone.
    virtual void postFromAnyThread(std::function<void()> task) = 0;

    // Work handed to another thread (a store's request) whose answer comes back through
    // postFromAnyThread. A loop on real time never waits for it; the headless test clock does,
    // so that such work takes no game time and devices on one clock stay in one order. Each
    // workHandedOff() is matched by one workFinished(), from any thread, once the answer has
    // been posted.
    virtual void workHandedOff() {}
    virtual void workFinished() {}
};

}  // namespace vesk::engine
