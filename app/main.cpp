// vesk: the game. Opens the main menu in a window; see --help for the options used to run it
// headless or to take a screenshot.
#include <iostream>
#include <string>
#include <vector>

#include "app/App.h"
#include "app/Options.h"
#include "engine/Engine.h"
#include "screens/Screens.h"

// Exits with 2 for a bad command line, 1 when the screenshot or the window fails, and 0 otherwise.
// A screenshot run is handled first, so --run-for has no effect on it.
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

    // The settings are read before there is an engine, so their warnings wait here until its log
    // exists.
    std::vector<std::string> warnings;
    std::filesystem::path configFile = options->config.empty()
                                           ? app::defaultSettingsFile()
                                           : std::filesystem::path(options->config);
    app::BuildSettings settings = app::loadBuildSettings(configFile, &warnings);
    // The command line wins over the settings file; this must happen before App is given the
    // settings.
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
    config.echoLog = true;

    engine::Engine engine(config);
    app::App game(engine, settings);
    for (const auto& w : warnings)
        engine.log().info(w);
    // The scenes are registered before start, so that they are known when the game opens its first
    // one.
    screens::registerScreens(game);
    game.start();

    if (!options->screenshot.empty()) {
        engine.advance(options->afterMs);
        if (!engine.screenshot(options->screenshot)) {
            std::cerr << "vesk: the screenshot could not be saved\n";
            return 1;
        }
        return 0;
    }
    if (config.headless) {
        // The default of -1 means no --run-for, which becomes an advance of 0 ms rather than a
        // negative one.
        engine.advance(options->runForMs < 0 ? 0 : options->runForMs);
        return 0;
    }
    if (!engine.video()) {
        std::cerr << "vesk: no window could be opened (is there a display?)\n";
        return 1;
    }
    engine.runWindow();
    return 0;
}
