#pragma once
#include <functional>

namespace vesk::game {

// The game scene's one repeating one-second timer. Starting it again replaces what it ran.
class TableTimer {
  public:
    virtual ~TableTimer() = default;
    virtual void start(std::function<void()> tick) = 0;
    virtual void stop() = 0;
    virtual bool running() const = 0;
};

}  // namespace vesk::game
