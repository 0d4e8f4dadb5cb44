#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "game/GameTypes.h"

namespace vesk::app {

// A tap on the view with this id at this moment of game time (--tap ID@MS).
struct ScriptedTap {
    std::string viewId;
    double atMs = 0;
};

// The command line of `vesk`, for people who run and test the game.
struct Options {
    std::string documents;   // --documents DIR
    std::string store;       // --store ADDRESS
    std::string config;      // --config FILE (build settings)
    bool headless = false;   // --headless
    double runForMs = -1;    // --run-for MS (headless)
    std::string screenshot;  // --screenshot FILE
    double afterMs = 0;      // --after MS
    int width = 1280;        // --size WxH; at 800 high the screen unit is exactly 5
    int height = 800;
    std::string platform;  // --platform NAME (what the device reports, e.g. "Android")
    std::string scene;     // --scene NAME: opened right after start-up ("game": a new CPU game)
    std::optional<std::uint32_t> seed;  // --seed S: the deals of the game scene, fixed
    bool autoplay = false;              // --autoplay: the local player plays the CPU's rules
    std::string gameType = game::kFreeGame.id;  // --game-type TYPE: the waiting room's game type
    double timeScale = 0;                       // --time-scale F: the clock runs F times real time
    std::vector<ScriptedTap> taps;              // --tap ID@MS, any number of times
    bool logTime = false;                       // --log-time: log lines start with the UTC time
    bool help = false;
};

// Parses argv (without the program name). Nothing, with `error` set, on a bad command line.
std::optional<Options> parseOptions(const std::vector<std::string>& args, std::string* error);

std::string usage();

}  // namespace vesk::app
