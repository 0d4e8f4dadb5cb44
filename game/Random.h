#pragma once
// The app's one pseudo-random generator. Everything that draws at random (the dealer, the
// shuffles, the account code) takes one of these by reference; there is no global instance.
//
// The engine is the 32-bit Mersenne twister, whose output the language fixes exactly, and the
// reduction to a range is our own (rejection of the uneven tail), so one seed gives the same
// numbers with every compiler and standard library.
#include <cstdint>
#include <random>

namespace vesk::game {

class RandomGenerator {
  public:
    RandomGenerator() = default;
    explicit RandomGenerator(std::uint32_t seedValue) { seed(seedValue); }

    void seed(std::uint32_t seedValue) { engine_.seed(seedValue); }

    // Seeds from the wall clock in whole seconds and returns the seed used.
    std::uint32_t seedFromClock();

    // A whole number drawn uniformly from lo..hi, both included. Throws std::invalid_argument
    // when hi < lo.
    int uniform(int lo, int hi);

    // The engine's next raw 32-bit output.
    std::uint32_t next() { return static_cast<std::uint32_t>(engine_()); }

  private:
    std::mt19937 engine_;
};

// The wall clock in whole seconds, as the generator is seeded from it.
std::uint32_t wallClockSeconds();

}  // namespace vesk::game
