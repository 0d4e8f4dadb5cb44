#pragma once
// Several devices in one test process on one clock. Every device's loop runs one 60 Hz frame in
// turn; while any of them waits for an answer from a real server (a loopback store), the clocks
// stand still and only the answers move, so a story reads the same on the embedded store and on
// a server, and no poll of one device can overtake the other's answer.
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/Engine.h"

namespace vesk::testing {

class SharedClock {
  public:
    SharedClock() = default;
    SharedClock(std::initializer_list<engine::Engine*> engines) : engines_(engines) {}

    void add(engine::Engine& engine) { engines_.push_back(&engine); }
    void remove(engine::Engine& engine) { std::erase(engines_, &engine); }

    // One frame on every device, then frames of no time until no device waits for an answer
    // (at most `answerTimeoutMs` of wall-clock time; a server that hangs ends in the request's
    // own time-out, which the caller may be testing).
    void frame() {
        for (engine::Engine* e : engines_)
            e->frame();
        elapsedMs_ += engine::Engine::kFrameMs;
        settle();
    }

    void advance(double ms) {
        double end = now() + ms;
        while (now() + engine::Engine::kFrameMs / 2 < end)
            frame();
    }

    // Runs until `done` holds or `limitMs` of game time have passed; true when it held.
    bool advanceUntil(const std::function<bool()>& done, double limitMs = 600000) {
        double end = now() + limitMs;
        while (!done()) {
            if (now() >= end) return false;
            frame();
        }
        return true;
    }

    // As advanceUntil, but the game time runs no faster than the wall clock, so that what comes
    // in real time (a change feed's answer) is seen at its real distance from what caused it.
    bool advanceInRealTimeUntil(const std::function<bool()>& done, double limitMs) {
        auto start = std::chrono::steady_clock::now();
        double from = now();
        while (!done()) {
            if (now() - from >= limitMs) return false;
            frame();
            std::this_thread::sleep_until(start +
                                          std::chrono::duration<double, std::milli>(now() - from));
        }
        return true;
    }

    // The game time of the first device (all devices move together).
    double now() const {
        if (engines_.empty()) throw std::logic_error("the shared clock has no devices");
        return engines_.front()->now();
    }

    double answerTimeoutMs = 30000;

    // A wall clock for the devices (EngineConfig::wallClock): the real time the clock was made,
    // moved on by the game time it has run, whichever devices came and went.
    std::int64_t wallMs() const { return startWallMs_ + static_cast<std::int64_t>(elapsedMs_); }

  private:
    bool waiting() {
        for (engine::Engine* e : engines_)
            if (e->http().pending() > 0) return true;
        return false;
    }

    void settle() {
        auto start = std::chrono::steady_clock::now();
        while (waiting()) {
            for (engine::Engine* e : engines_)
                e->frame(0);
            double elapsed =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
            if (elapsed > answerTimeoutMs) return;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    std::vector<engine::Engine*> engines_;
    double elapsedMs_ = 0;
    std::int64_t startWallMs_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
};

}  // namespace vesk::testing
