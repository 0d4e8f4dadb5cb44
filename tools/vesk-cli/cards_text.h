#pragma once
// Small text helpers shared by the card commands of the tool.
#include <string>
#include <string_view>

#include "game/CardText.h"

namespace vesk::cli {

// A word from the command line or stdin, safe to echo in a one-line message or a JSON string.
using game::shownWord;

// The text as a JSON string literal, quotes included.
std::string jsonString(std::string_view text);

}  // namespace vesk::cli
