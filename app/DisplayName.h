#pragma once
// A player's display name: what the opponent sees instead of the account code. The player types
// it in the settings; a name that comes from the other device is outside input and is shown only
// when it passes the same check, else the other player's code is shown.
#include <string>
#include <string_view>

namespace vesk::app {

inline constexpr std::size_t kDisplayNameMaxChars = 16;

// 1 to 16 characters of valid UTF-8, each one that prints: no control character, no character
// that turns the direction of the text around it (which could make a name read as another), no
// invisible formatting; neither first nor last a space.
bool isDisplayName(std::string_view name);

// The name when it passes the check, else the code.
std::string nameOrCode(std::string_view name, const std::string& code);

// Typing a name: `typed` is added to `current` unless that would make a text no name can become.
// Spaces at the ends are allowed while typing; `finishedName` takes them off.
enum class Typed {
    taken,
    tooLong,  // it would be more than 16 characters
    refused,  // a character that does not print, or not UTF-8
};
Typed typeInto(std::string& current, std::string_view typed);
// The last character off (a whole UTF-8 sequence).
void eraseLastChar(std::string& current);
// The name as typed with spaces at the ends taken off; "" when nothing is left (no name).
std::string finishedName(std::string_view typed);

}  // namespace vesk::app
