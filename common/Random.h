#pragma once
// The app's one pseudo-random generator, below both the rules and the ledger. Everything that draws
// at random (the dealer, the shuffles, the account code) takes one of these by reference; there is
// no global instance.
//
// The engine is PCG32 (the 64-bit linear congruential state with the XSH-RR output of
// O'Neill's PCG family), written out here, and the reduction to a range is our own, so one seed
// gives the same numbers with every compiler and standard library. It is seeded at every deal,
// so seeding has to be cheap: a few multiplications, not a 624-word table.
#include <cstdint>

namespace vesk::common {

// PCG32 as its reference implementation defines it: pcg32_srandom_r(initState, initSequence)
// and pcg32_random_r.
class Pcg32 {
  public:
    Pcg32(std::uint64_t initState, std::uint64_t initSequence) {
        state_ = 0;
        increment_ = (initSequence << 1) | 1;
        next();
        state_ += initState;
        next();
    }

    std::uint32_t next() {
        std::uint64_t old = state_;
        state_ = old * 6364136223846793005ULL + increment_;
        auto shifted = static_cast<std::uint32_t>(((old >> 18) ^ old) >> 27);
        auto rotation = static_cast<std::uint32_t>(old >> 59);
        return (shifted >> rotation) | (shifted << ((32 - rotation) & 31));
    }

  private:
    std::uint64_t state_;
    std::uint64_t increment_;
};

class RandomGenerator {
  public:
    RandomGenerator() = default;
    explicit RandomGenerator(std::uint32_t seedValue) { seed(seedValue); }

    void seed(std::uint32_t seedValue) { engine_ = Pcg32(seedValue, sequence); }
    // The whole state and stream chosen by the caller: for draws no one may predict, from the
    // operating system's randomness (a 32-bit seed would leave a few billion outcomes).
    void seedFully(std::uint64_t initState, std::uint64_t initSequence) {
        engine_ = Pcg32(initState, initSequence);
    }

    // Seeds from the wall clock in whole seconds and returns the seed used.
    std::uint32_t seedFromClock();

    // A whole number drawn uniformly from lo..hi, both included. Throws std::invalid_argument
    // when hi < lo.
    int uniform(int lo, int hi) {
        if (hi < lo) throwEmptyRange();
        // The span fits 32 bits for any two ints; 2^32 (the whole int range) takes a draw as
        // it is.
        std::uint64_t span = static_cast<std::uint64_t>(static_cast<std::int64_t>(hi) - lo) + 1;
        constexpr std::uint64_t outputs = std::uint64_t{1} << 32;
        std::uint64_t offset = next();
        if (span < outputs) {
            // The draw scaled to the span (the high half of the product), refusing the few low
            // halves that would make some numbers one draw likelier than others. Multiplying
            // keeps the division off the common path.
            std::uint64_t scaled = offset * span;
            if ((scaled & 0xFFFFFFFF) < span) {
                std::uint64_t threshold = (outputs - span) % span;
                while ((scaled & 0xFFFFFFFF) < threshold)
                    scaled = std::uint64_t{next()} * span;
            }
            offset = scaled >> 32;
        }
        return static_cast<int>(static_cast<std::int64_t>(lo) + static_cast<std::int64_t>(offset));
    }

    // The engine's next raw 32-bit output.
    std::uint32_t next() { return engine_.next(); }

  private:
    [[noreturn]] static void throwEmptyRange();

    // The game's own stream of the PCG family; fixed, so that a seed means the same everywhere.
    static constexpr std::uint64_t sequence = 0x5665736B;  // "Vesk"
    Pcg32 engine_{0, sequence};
};

// The wall clock in whole seconds, as the generator is seeded from it.
std::uint32_t wallClockSeconds();

}  // namespace vesk::common
