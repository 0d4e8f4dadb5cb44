// vesk: the game. Opens the main menu in a window; see --help for the options used to run it
// headless or to take a screenshot.
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "app/App.h"
#include "app/Options.h"
#include "app/ScriptedTaps.h"
#include "engine/Engine.h"
#include "live/Matchmaking.h"
#include "program/Assembly.h"
#include "table/GameParams.h"

namespace {
volatile std::sig_atomic_t stopRequested = 0;
extern "C" void requestStop(int) {
    stopRequested = 1;
}
}  // namespace

int main(int argc, char** argv) {
    using namespace vesk;
    std::string error;
    auto options = app::parseOptions(std::vector<std::string>(argv + 1, argv + argc), &error);
    if (!options) {
        std::cerr << "vesk: " << error << "\n" << app::usage();
        return 2;
    }
    if (options->help) {
        std::cout << app::usage();
        return 0;
    }

    std::vector<std::string> warnings;
    std::filesystem::path configFile = options->config.empty()
                                           ? app::defaultSettingsFile()
                                           : std::filesystem::path(options->config);
    app::BuildSettings settings = app::loadBuildSettings(configFile, &warnings);
    if (!options->store.empty()) settings.storeAddress = options->store;

    engine::EngineConfig config;
    // A screenshot is taken on the virtual clock, so it shows exactly MS milliseconds of play.
    config.headless = options->headless || !options->screenshot.empty();
    config.contentWidth = options->width;
    config.contentHeight = options->height;
    config.documentsDirectory = options->documents.empty()
                                    ? engine::defaultDataDirectory()
                                    : std::filesystem::path(options->documents);
    if (!options->platform.empty()) config.platformName = options->platform;
    config.timeScale = options->timeScale;
    config.echoLog = true;
    config.logTime = options->logTime;

    engine::Engine engine(config);
    app::App game(engine, settings);
    for (const auto& w : warnings)
        engine.log().info(w);
    // The table deals from the seed and may play the local player by the CPU's rules.
    program::AssemblyOptions assembly;
    assembly.table = [&options](table::GameSceneOptions& table) {
        if (options->seed) table.deal.clock = [next = *options->seed]() mutable { return next++; };
        table.autoplay = options->autoplay;
    };
    program::registerScenes(game, std::move(assembly));
    game.start();
    // Requests of this player that an earlier run left standing go: someone could otherwise take
    // a stake from a player who is not waiting.
    live::removeLeftoverRequests(game.store(), engine.log(), game.globals().accountCode);
    // The dealer of a new game is drawn from the app's generator before the first deal.
    if (options->seed) game.random().seed(*options->seed);
    if (!options->scene.empty()) {
        nlohmann::json params = nlohmann::json::object();
        if (options->scene == "game") {
            params = table::GameParams{}.toJson();
        } else if (options->scene == "waitingRoom") {
            params = {{"newGame", true}, {"gameType", options->gameType}};
        }
        if (!engine.scenes().gotoScene(options->scene, params, 0)) {
            std::cerr << "vesk: there is no scene named '" << options->scene << "'\n";
            return 2;
        }
    }

    app::scheduleTaps(engine, options->taps);

    if (!options->screenshot.empty()) {
        engine.advance(options->afterMs);
        bool saved = engine.screenshot(options->screenshot);
        // The scene is left while the app still stands (the table saves its game).
        engine.scenes().leaveCurrent();
        if (!saved) {
            std::cerr << "vesk: the screenshot could not be saved\n";
            return 1;
        }
        return 0;
    }
    if (config.headless && options->timeScale > 0) {
        // Real time, sped up: until --run-for has passed or the process is asked to stop, then
        // the scene is left and what it sent on leaving is given a moment to arrive.
        std::signal(SIGINT, requestStop);
        std::signal(SIGTERM, requestStop);
        engine.addPoller([&engine] {
            if (stopRequested) engine.quit();
        });
        engine.runPaced(options->runForMs);
        engine.scenes().leaveCurrent();
        engine.runUntil(
            [&engine] { return engine.pendingTasks() == 0 && engine.http().pending() == 0; }, 2000);
        return 0;
    }
    if (config.headless) {
        engine.advance(options->runForMs < 0 ? 0 : options->runForMs);
        engine.scenes().leaveCurrent();
        return 0;
    }
    if (!engine.video()) {
        std::cerr << "vesk: no window could be opened (is there a display?)\n";
        return 1;
    }
    engine.runWindow();
    return 0;
}
