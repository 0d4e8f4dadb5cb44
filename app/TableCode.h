#pragma once
// The code of a private table: six characters a player reads out to a friend, from letters and
// digits that cannot be taken for one another (no 0/O, 1/I/L, 2/Z, 5/S, 8/B). It is drawn from
// the operating system's randomness, as account codes are, so nobody can guess the next one.
#include <string>
#include <string_view>

namespace vesk::app {

inline constexpr std::string_view kTableCodeAlphabet = "ACDEFGHJKMNPQRTUVWXY34679";
inline constexpr std::size_t kTableCodeLength = 6;

// Six characters of the alphabet, each uniform; empty when the system gives no randomness.
std::string drawTableCode();

// Exactly six characters of the alphabet (capitals).
bool isTableCode(std::string_view code);

// A character typed into a code: capitals of the alphabet as they are, its letters in lower case
// as capitals; 0 for anything else.
char tableCodeChar(std::string_view typed);

}  // namespace vesk::app
