// vesk-cli simulate: whole CPU-against-CPU games at full speed.
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cards_text.h"
#include "command.h"
#include "common/Random.h"
#include "game/CpuLevels.h"
#include "game/Simulator.h"

namespace vesk::cli {
namespace {

// Accepts digits only and refuses values above largest, which must be at least 9 so that the
// subtraction below can't wrap.
std::optional<std::uint64_t> wholeNumber(const std::string& text, std::uint64_t largest) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so value never overflows. With largest 4294967295 and value
        // 429496729, a next digit of 5 passes, but 6 lowers the quotient to 429496728 and is
        // refused.
        if (value > (largest - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

int simulateCommand(const std::vector<std::string>& args, CommandIo& io) {
    constexpr std::uint64_t mostGames = 1'000'000'000;
    // Empty means the option was not given, which the checks after the loop rely on. An option
    // given twice keeps its last value.
    std::optional<std::uint64_t> games;
    std::optional<std::uint64_t> seed;
    std::optional<game::CpuLevel> level;
    std::optional<game::CpuLevel> against;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool levelOption = arg == "--level" || arg == "--against";
        if (arg != "--games" && arg != "--seed" && !levelOption) {
            io.err << "vesk-cli simulate: unknown option '" << shownWord(arg) << "'\n";
            return 2;
        }
        if (i + 1 == args.size()) {
            io.err << "vesk-cli simulate: " << arg
                   << (levelOption ? " needs a level (easy, normal or hard)\n"
                                   : " needs a number\n");
            return 2;
        }
        const std::string& value = args[++i];
        // Both level options share this parsing; the option's name then picks the variable to
        // fill.
        if (levelOption) {
            auto parsed = game::cpuLevelFromName(value);
            if (!parsed) {
                io.err << "vesk-cli simulate: unknown level '" << shownWord(value)
                       << "' (easy, normal or hard)\n";
                return 2;
            }
            (arg == "--level" ? level : against) = parsed;
        } else if (arg == "--games") {
            games = wholeNumber(value, mostGames);
            // Zero is a valid whole number to wholeNumber, so it is refused here.
            if (!games || *games == 0) {
                io.err << "vesk-cli simulate: bad number of games '" << shownWord(value)
                       << "' (1 to " << mostGames << ")\n";
                return 2;
            }
        } else {
            // The limit matches the 32-bit seedValue below, so the cast there loses nothing of a
            // given seed.
            seed = wholeNumber(value, UINT32_MAX);
            if (!seed) {
                io.err << "vesk-cli simulate: bad seed '" << shownWord(value)
                       << "' (0 to 4294967295)\n";
                return 2;
            }
        }
    }
    if (!games) {
        io.err << "vesk-cli simulate: --games N is required\n";
        return 2;
    }
    // The call below tests only level before it reads both, so one without the other must stop
    // here.
    if (level.has_value() != against.has_value()) {
        io.err << "vesk-cli simulate: --level and --against go together\n";
        return 2;
    }
    // Without --seed the clock supplies one, and the result reports the seed in use either way.
    auto seedValue = static_cast<std::uint32_t>(seed ? *seed : common::wallClockSeconds());

    // A steady clock isn't moved by changes to the system time, and only the simulation lies
    // between the two readings.
    auto start = std::chrono::steady_clock::now();
    game::SimulationStats stats = level ? game::simulateGames(*games, seedValue, *level, *against)
                                        : game::simulateGames(*games, seedValue);
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

    // The ordered type prints the keys in the order they are added here.
    nlohmann::ordered_json result;
    result["games"] = stats.games;
    result["seed"] = seedValue;
    result["hands"] = stats.hands;
    result["voidHands"] = stats.voidHands;
    result["knocks"] = stats.knocks;
    result["goingVeskHands"] = stats.goingVeskHands;
    result["undercuts"] = stats.undercuts;
    result["myWins"] = stats.myWins;
    result["opponentWins"] = stats.opponentWins;
    result["abandonedGames"] = stats.abandonedGames;
    result["averageHandsPerGame"] = stats.averageHandsPerGame();
    // A run too short for the clock to measure reports 0 instead of dividing by zero.
    result["gamesPerSecond"] =
        elapsed.count() > 0 ? static_cast<double>(stats.games) / elapsed.count() : 0.0;
    io.out << result.dump() << "\n";
    return 0;
}

// Enters the command in the tool's table at program start.
CommandRegistration registration("simulate",
                                 "simulate --games N [--seed S] [--level L --against L]",
                                 &simulateCommand);

}  // namespace
}  // namespace vesk::cli
