#pragma once
// Small text helpers shared by the card commands of the tool.
#include <string>
#include <string_view>

namespace vesk::cli {

// A word from the command line or stdin, safe to echo in a one-line message or a JSON string:
// printable ASCII only (anything else becomes '?'), at most 40 characters.
std::string shownWord(std::string_view word);

// The text as a JSON string literal, quotes included.
std::string jsonString(std::string_view text);

}  // namespace vesk::cli
