#include "engine/Log.h"

#include <iostream>

namespace vesk::engine {

void Log::addSecret(std::string secret) {
    if (secret.size() >= 4) secrets_.push_back(std::move(secret));
}

void Log::info(std::string_view text) {
    std::string line = prefix_;
    line += text;
    for (const auto& s : secrets_) {
        for (std::size_t at = line.find(s); at != std::string::npos; at = line.find(s, at + 3)) {
            line.replace(at, s.size(), "***");
        }
    }
    if (echo_) std::clog << line << '\n';
    lines_.push_back(std::move(line));
    if (lines_.size() > kKeep) lines_.pop_front();
}

bool Log::contains(std::string_view text) const {
    for (const auto& l : lines_) {
        if (l.find(text) != std::string::npos) return true;
    }
    return false;
}

}  // namespace vesk::engine
