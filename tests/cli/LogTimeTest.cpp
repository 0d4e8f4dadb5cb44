// `vesk --log-time`: every line of the game's log starts with the wall-clock time in UTC, so the
// logs of two devices can be laid side by side (and a move's latency read from them).
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "support/CliProcess.h"
#include "support/TempDir.h"

namespace vesk::testing {
namespace {

// Runs the game headless for no time and gives what it logged.
CliRun runGame(const TempDir& dir, const std::string& flags) {
    std::string command = "env XDG_DATA_HOME='" + (dir / "data").string() +
                          "' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy '" + VESK_GAME +
                          "' --headless --run-for 0 --documents '" + (dir / "docs").string() +
                          "' --store 'sqlite:" + (dir / "store.sqlite").string() + "' " + flags +
                          " 2>'" + (dir / "err").string() + "' >/dev/null";
    CliRun r;
    r.status = std::system(command.c_str());
    r.err = slurp(dir / "err");
    return r;
}

long msOfDayNow() {
    using namespace std::chrono;
    return static_cast<long>(
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() % 86400000);
}

TEST(LogTime, EveryLineStartsWithTheUtcTimeOnlyWhenAskedFor) {
    TempDir dir;
    long before = msOfDayNow();
    CliRun timed = runGame(dir, "--log-time");
    long after = msOfDayNow();
    ASSERT_EQ(timed.status, 0) << timed.err;
    auto lines = linesOf(timed.err);
    ASSERT_FALSE(lines.empty()) << "a first start logs its account code";
    const std::regex stamp(R"(^(\d\d):(\d\d):(\d\d)\.(\d\d\d) \S.*)");
    for (const auto& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, stamp)) << line;
        long ms = std::stol(m[1]) * 3600000 + std::stol(m[2]) * 60000 + std::stol(m[3]) * 1000 +
                  std::stol(m[4]);
        // Within the run (a run across midnight starts again at 00:00:00.000).
        if (after >= before) {
            EXPECT_GE(ms, before) << line;
            EXPECT_LE(ms, after) << line;
        }
    }

    TempDir plainDir;
    CliRun plain = runGame(plainDir, "");
    ASSERT_EQ(plain.status, 0) << plain.err;
    for (const auto& line : linesOf(plain.err))
        EXPECT_FALSE(std::regex_search(line, std::regex(R"(^\d\d:\d\d:\d\d\.\d\d\d )"))) << line;
}

}  // namespace
}  // namespace vesk::testing
