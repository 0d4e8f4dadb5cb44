#pragma once
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::engine {

// The diagnostic log: never shown to the player. Lines go to standard error (when enabled) and are
// kept in memory for tests. Registered secrets are masked in every line before it goes anywhere.
class Log {
  public:
    void info(std::string_view line);
    void addSecret(std::string secret);
    // Whether the text holds a registered secret.
    bool holdsSecret(std::string_view text) const;
    void setEcho(bool echo) { echo_ = echo; }
    void setPrefix(std::string prefix) { prefix_ = std::move(prefix); }
    // Every line from now on starts with the wall-clock time, "HH:MM:SS.mmm " in UTC, so that
    // the lines of two processes can be laid side by side.
    void setWallClockTimes(bool on) { wallClockTimes_ = on; }

    const std::deque<std::string>& lines() const { return lines_; }
    bool contains(std::string_view text) const;
    void clear() { lines_.clear(); }

  private:
    std::deque<std::string> lines_;
    std::vector<std::string> secrets_;
    std::string prefix_;
    bool echo_ = false;
    bool wallClockTimes_ = false;
    static constexpr std::size_t kKeep = 4000;
};

}  // namespace vesk::engine
