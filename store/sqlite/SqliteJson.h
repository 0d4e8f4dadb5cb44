#pragma once
// Reading stored bodies back. Every list hands out whole documents, so reading them is most of
// a list's cost; the quick reader below takes the plain form this store writes (ASCII text, the
// usual escapes) and leaves everything else to the full JSON parser, so the result is always
// exactly what the full parser would give.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vesk::store::sqlite {

// The body as a JSON object, or nothing when the text is not one.
std::optional<nlohmann::json> readBody(std::string_view text);

// The quick reader alone: nothing when it cannot take the text (the full parser then decides).
std::optional<nlohmann::json> readPlainJson(std::string_view text);

}  // namespace vesk::store::sqlite
