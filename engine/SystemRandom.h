#pragma once
// Randomness from the operating system's source, for what must not be guessed (account codes,
// passwords): never a seeded generator or the clock.
#include <cstddef>
#include <string>

namespace vesk::engine {

// Fills `out`; false when the system gives no randomness.
bool systemRandomBytes(unsigned char* out, std::size_t size);

// `bytes` random bytes as lowercase hex (twice as many digits); empty when the system gives none.
std::string systemRandomHex(std::size_t bytes);

}  // namespace vesk::engine
