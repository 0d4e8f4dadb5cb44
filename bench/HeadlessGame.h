#pragma once
// The game on a headless engine, for the benchmarks: in a fresh temporary folder (documents and
// store file) that goes with it, or in a folder the caller keeps.
#include <filesystem>
#include <random>
#include <string>

#include "app/App.h"
#include "engine/Engine.h"

namespace vesk::bench {

inline std::filesystem::path freshBenchDir() {
    static std::mt19937 rng(std::random_device{}());
    auto p = std::filesystem::temp_directory_path() / ("vesk-bench-" + std::to_string(rng()));
    std::filesystem::create_directories(p);
    return p;
}

struct HeadlessGame {
    std::filesystem::path dir;
    bool ownsDir = false;
    engine::Engine engine;
    app::App game;

    HeadlessGame() : HeadlessGame(freshBenchDir()) { ownsDir = true; }
    explicit HeadlessGame(std::filesystem::path folder)
        : dir(std::move(folder)), engine(configFor(dir)), game(engine, settingsFor(dir)) {}
    // Its own documents in `folder`, the store at `storeAddress` (several devices share one).
    HeadlessGame(std::filesystem::path folder, const std::string& storeAddress)
        : dir(std::move(folder)), engine(configFor(dir)), game(engine, withStore(storeAddress)) {}
    ~HeadlessGame() {
        engine.scenes().leaveCurrent();
        std::error_code ec;
        if (ownsDir) std::filesystem::remove_all(dir, ec);
    }
    HeadlessGame(const HeadlessGame&) = delete;
    HeadlessGame& operator=(const HeadlessGame&) = delete;

    static engine::EngineConfig configFor(const std::filesystem::path& d) {
        engine::EngineConfig config;
        config.documentsDirectory = d / "docs";
        return config;
    }
    static app::BuildSettings withStore(const std::string& address) {
        app::BuildSettings settings;
        settings.storeAddress = address;
        return settings;
    }
    static app::BuildSettings settingsFor(const std::filesystem::path& d) {
        app::BuildSettings settings;
        settings.storeAddress = "sqlite:" + (d / "store.sqlite").string();
        return settings;
    }
};

}  // namespace vesk::bench
