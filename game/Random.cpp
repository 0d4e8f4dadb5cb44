#include "game/Random.h"

#include <chrono>
#include <stdexcept>

namespace vesk::game {

std::uint32_t wallClockSeconds() {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return static_cast<std::uint32_t>(seconds.count());
}

std::uint32_t RandomGenerator::seedFromClock() {
    std::uint32_t seconds = wallClockSeconds();
    seed(seconds);
    return seconds;
}

int RandomGenerator::uniform(int lo, int hi) {
    if (hi < lo) throw std::invalid_argument("uniform: empty range");
    // The span fits 32 bits for any two ints; 2^32 (the whole int range) takes a draw as it is.
    std::uint64_t span = static_cast<std::uint64_t>(static_cast<std::int64_t>(hi) - lo) + 1;
    constexpr std::uint64_t outputs = std::uint64_t{1} << 32;
    std::uint64_t draw = next();
    if (span < outputs) {
        // Outputs at or above the largest multiple of span would favour the low numbers.
        std::uint64_t limit = outputs - outputs % span;
        while (draw >= limit)
            draw = next();
        draw %= span;
    }
    return static_cast<int>(static_cast<std::int64_t>(lo) + static_cast<std::int64_t>(draw));
}

}  // namespace vesk::game
