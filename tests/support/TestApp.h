#pragma once
// A whole app ("device") for scenario tests: a headless engine on a virtual clock, its own
// documents directory, and the embedded store in a file that other devices of the test can share.
#include <memory>
#include <string>

#include "app/App.h"
#include "engine/Engine.h"
#include "program/Assembly.h"
#include "support/TempDir.h"

namespace vesk::testing {

struct DeviceOptions {
    std::filesystem::path documents;
    std::string storeAddress;  // empty: the store file of the test's TempDir
    // The rest of the build settings (store keys, payment service); its store address is
    // replaced by `storeAddress`.
    app::BuildSettings settings;
    std::string platformName = "Linux";
    int width = 1280;
    int height = 720;
    std::unique_ptr<app::GameNetwork> network;
    // Changes to the game as it is assembled (stand-ins, the table's deals, the payment sheet).
    program::AssemblyOptions assembly;
};

class TestDevice {
  public:
    explicit TestDevice(DeviceOptions options) {
        engine::EngineConfig config;
        config.headless = true;
        config.documentsDirectory = options.documents;
        config.platformName = options.platformName;
        config.contentWidth = options.width;
        config.contentHeight = options.height;
        engine_ = std::make_unique<engine::Engine>(config);
        app::BuildSettings settings = options.settings;
        settings.storeAddress = options.storeAddress;
        app_ = std::make_unique<app::App>(*engine_, settings, std::move(options.network));
        program::registerScenes(*app_, std::move(options.assembly));
    }

    engine::Engine& engine() { return *engine_; }
    app::App& app() { return *app_; }
    app::Globals& globals() { return app_->globals(); }
    engine::Group& stage() { return engine_->stage(); }
    engine::View* view(const std::string& id) { return engine_->stage().find(id); }

  private:
    std::unique_ptr<engine::Engine> engine_;
    std::unique_ptr<app::App> app_;
};

// A game network that answers as a test tells it to, and records what the game asked of it.
class FakeGameNetwork final : public app::GameNetwork {
  public:
    struct Shared {
        std::vector<std::string> calls;
        std::function<void(const app::GameNetworkAnswer&)> startListener;
        std::function<void(const app::GameNetworkAnswer&)> signInListener;
        bool signedIn = true;
    };
    explicit FakeGameNetwork(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
    void start(std::function<void(const app::GameNetworkAnswer&)> l) override {
        s_->calls.push_back("start");
        s_->startListener = std::move(l);
    }
    bool isSignedIn() override { return s_->signedIn; }
    void requestSignIn(std::function<void(const app::GameNetworkAnswer&)> l) override {
        s_->calls.push_back("signIn");
        s_->signInListener = std::move(l);
    }
    void submitScore(const std::string& id, int score) override {
        s_->calls.push_back("score " + id + " " + std::to_string(score));
    }
    void unlockAchievement(const std::string& id) override { s_->calls.push_back("unlock " + id); }
    void showAchievements() override { s_->calls.push_back("achievements"); }
    void showLeaderboards() override { s_->calls.push_back("leaderboards"); }

  private:
    std::shared_ptr<Shared> s_;
};

}  // namespace vesk::testing
