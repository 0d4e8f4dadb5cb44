#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vesk::engine {

std::string base64Encode(std::string_view data);
// Nothing when the text is not valid Base64 (padding optional).
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace vesk::engine
