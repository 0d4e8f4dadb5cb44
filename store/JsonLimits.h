#pragma once
// Bounds on JSON the store takes in or hands out, checked without recursion so that no input,
// however deep, can run the stack out: nesting depth, and the items of a listing's array read one
// by one from an answer that does not parse as a whole.
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesk::store {

// Far deeper than anything the game writes; deeper bodies are refused or treated as damaged.
constexpr int kMaxBodyDepth = 64;

// True when no object or array in `value` lies deeper than `maxDepth` levels (the value itself
// is level 1 when it is an object or array).
bool withinDepth(const nlohmann::json& value, int maxDepth = kMaxBodyDepth);

// The same for JSON text, by its brackets outside strings; text that is not JSON may pass.
bool textWithinDepth(std::string_view text, int maxDepth = kMaxBodyDepth);

// The raw text of each item of the array held by the top-level member `member` of the object in
// `text`; nothing when the text does not have that shape. Items are not parsed or checked.
std::optional<std::vector<std::string_view>> arrayItemsOf(std::string_view text,
                                                          std::string_view member);

// The value of the first member `key` holding a plain string (no escapes) in one object's text,
// for naming an item that does not parse; empty when there is none.
std::string_view plainStringMember(std::string_view text, std::string_view key);

}  // namespace vesk::store
