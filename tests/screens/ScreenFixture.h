#pragma once
// A whole device for the screens' tests: the real app on the headless engine with the embedded
// store in the test's own folder, the real scenes, and stand-ins for the scenes that lie beyond
// the screen under test (they record what they were opened with).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "account/Ledger.h"
#include "engine/Engine.h"
#include "support/FlakyStore.h"
#include "support/TestApp.h"

namespace vesk::testing {

// Stands in for a screen that is not part of the test, and keeps what it was opened with.
struct StandIn final : engine::Scene {
    std::vector<engine::SceneParams>* openings;
    explicit StandIn(std::vector<engine::SceneParams>* o) : openings(o) {}
    void enter(engine::SceneContext&, const engine::SceneParams& p) override {
        openings->push_back(p);
    }
    void exit(engine::SceneContext&) override {}
};

struct ScreenFixture : ::testing::Test {
    TempDir dir;
    std::unique_ptr<TestDevice> d;
    std::filesystem::path docs;  // the device's documents folder
    // What each stand-in scene was opened with, in order.
    std::map<std::string, std::vector<engine::SceneParams>> opened;
    int devices = 0;
    // The build settings of the next device (its store address is set by startDevice).
    app::BuildSettings buildSettings;
    // Changes to the next device's game as it is assembled (its settings screen's flows or
    // payment sheet); startDevice adds the stand-ins.
    program::AssemblyOptions assembly;
    // Set: the next device's store goes through a store that fails as this tells it.
    std::shared_ptr<FlakyStore::Control> storeControl;
    // Set: the next device is the last one started again, on its folder (a closed game reopened).
    bool sameFolder = false;
    // Set: the next device's width (else 16:9 to its height).
    int width = 0;

    // A new device of the given height (the width keeps 16:9), in a folder of its own, its store
    // at `storeAddress` (empty: an embedded store of its own), with stand-ins for `standIns`.
    void startDevice(std::vector<std::string> standIns = {}, int height = 720,
                     std::string storeAddress = {}) {
        d.reset();
        opened.clear();
        if (!sameFolder || docs.empty()) docs = dir / ("device" + std::to_string(++devices));
        DeviceOptions o;
        o.documents = docs;
        o.storeAddress =
            storeAddress.empty() ? "sqlite:" + (docs / "store.sqlite").string() : storeAddress;
        o.height = height;
        o.width = width > 0 ? width : height * 16 / 9;
        o.settings = buildSettings;
        o.assembly = assembly;
        for (const auto& name : standIns) {
            o.assembly.standIns[name] = [this, name] {
                return std::make_unique<StandIn>(&opened[name]);
            };
        }
        d = std::make_unique<TestDevice>(std::move(o));
        if (storeControl) {
            d->app().wrapStore([this](std::unique_ptr<store::DocumentStore> inner) {
                return std::make_unique<FlakyStore>(std::move(inner), d->engine(), storeControl);
            });
        }
        d->app().start();
        d->engine().advance(100);  // the first start's registration has been answered
    }

    engine::Engine& engine() { return d->engine(); }
    engine::View* view(const std::string& id) { return d->view(id); }
    const std::string& current() { return d->engine().scenes().current(); }

    // Opens a scene as the app does, and lets its fade finish.
    void go(const std::string& scene) {
        ASSERT_TRUE(d->app().gotoScene(scene)) << scene;
        engine().advance(600);
    }

    // The files of the glyph row with this id prefix, in order (prefix1, prefix2, ...).
    std::vector<std::string> glyphs(const std::string& prefix) {
        std::vector<std::string> files;
        for (int i = 1;; ++i) {
            auto* g = d->stage().findAs<engine::Image>(prefix + std::to_string(i));
            if (!g) break;
            files.push_back(g->file);
        }
        return files;
    }

    // Posts an amount into the player's own ledger and waits until the store has it.
    void postToOwnLedger(long long amount) {
        bool stored = false;
        account::LedgerAccess ledger{d->app().store(), d->app().random(), &engine().log()};
        account::postTransaction(
            ledger,
            account::Posting{amount, d->globals().accountCode, account::settingsDescription(amount),
                             "EMPTY", std::nullopt},
            [&] { stored = true; });
        for (int i = 0; i < 60 && !stored; ++i)
            engine().frame();
        ASSERT_TRUE(stored);
    }
};

// Glyph rows written out: "_" a blank, "," the comma, "." the decimal point.
inline std::vector<std::string> glyphFiles(const std::string& text) {
    std::vector<std::string> files;
    for (char c : text) {
        if (c == '_')
            files.push_back("spaceL.png");
        else if (c == ',')
            files.push_back("commaL.png");
        else if (c == '.')
            files.push_back("decimalPointL.png");
        else
            files.push_back(std::string(1, c) + "L.png");
    }
    return files;
}

}  // namespace vesk::testing
