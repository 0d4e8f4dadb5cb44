/*
 * Holds the generator's clock reading and its error path; seedFromClock returns the seconds it
 * used, so passing them to seed repeats the same draws.
 */
#include "common/Random.h"

#include <chrono>
#include <stdexcept>

namespace vesk::common {

std::uint32_t wallClockSeconds() {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // Keeps the low 32 bits of the count, which wrap in 2106.
    return static_cast<std::uint32_t>(seconds.count());
}

std::uint32_t RandomGenerator::seedFromClock() {
    std::uint32_t seconds = wallClockSeconds();
    seed(seconds);
    return seconds;
}

void RandomGenerator::throwEmptyRange() {
    throw std::invalid_argument("uniform: empty range");
}

}  // namespace vesk::common
