/*
 * Builds each log line from prefix and text, masks the registered secrets, then echoes it if asked
 * and stores it, dropping the oldest line beyond kKeep. A secret is masked only in lines logged
 * after addSecret.
 */
#include "engine/Log.h"

#include <chrono>
#include <cstdio>
#include <iostream>

namespace vesk::engine {

bool Log::holdsSecret(std::string_view text) const {
    for (const auto& s : secrets_)
        if (text.find(s) != std::string_view::npos) return true;
    return false;
}

void Log::addSecret(std::string secret) {
    // Shorter strings are left out: they would mask ordinary text, and an empty one would match
    // everywhere.
    if (secret.size() >= 4) secrets_.push_back(std::move(secret));
}

namespace {

std::string wallClockNow() {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    long long ofDay = ms % 86400000LL;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld ", ofDay / 3600000,
                  ofDay / 60000 % 60, ofDay / 1000 % 60, ofDay % 1000);
    return text;
}

}  // namespace

void Log::info(std::string_view text) {
    std::string line = prefix_;
    line += text;
    for (const auto& s : secrets_) {
        // The search resumes after the three asterisks, so a mask is never searched again.
        for (std::size_t at = line.find(s); at != std::string::npos; at = line.find(s, at + 3)) {
            line.replace(at, s.size(), "***");
        }
    }
    // Added after masking, so a secret made of digits cannot blot out the time.
    if (wallClockTimes_) line.insert(0, wallClockNow());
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
