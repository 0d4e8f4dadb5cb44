#pragma once
// A whole headless device at the card table: the app with its real game scene, deals that a test
// can lay out card by card, a recording banner-ad provider and a record of the wins reported.
#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "game/CardText.h"
#include "game/Deck.h"
#include "program/Assembly.h"
#include "support/TestApp.h"
#include "table/CardView.h"
#include "table/GameParams.h"
#include "table/GameScene.h"

namespace vesk::testing {

// Records what the table asked of the ad platform; a test can report ad events to the listener.
class RecordingAds final : public table::AdProvider {
  public:
    struct Shared {
        std::vector<std::string> calls;
        table::AdListener listener;
    };
    explicit RecordingAds(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
    void start(table::AdService service, const std::string& id,
               table::AdListener listener) override {
        s_->calls.push_back(std::string(service == table::AdService::iAd ? "iAd " : "AdMob ") + id +
                            (listener ? " +listener" : ""));
        if (listener) s_->listener = std::move(listener);
    }
    void show() override { s_->calls.push_back("show"); }
    void hide() override { s_->calls.push_back("hide"); }

  private:
    std::shared_ptr<Shared> s_;
};

// Cards as people write them: "7S 8S 9S".
inline std::vector<game::CardNumber> cards(const std::string& text) {
    std::string error;
    auto parsed = game::parseCards(text, error);
    if (!parsed) throw std::invalid_argument("bad cards in a test: " + error);
    return *parsed;
}

// A deal that gives exactly these hands (in this dealt order), this first discard card, and a
// stock whose cards `stockTop` come off first, one after the other; the rest of the deck lies
// beneath them in card number order. Inverse of the deal from the third shuffle.
inline game::Deal dealOf(int dealer, const std::vector<game::CardNumber>& myCards,
                         const std::vector<game::CardNumber>& opponentCards,
                         game::CardNumber discard,
                         const std::vector<game::CardNumber>& stockTop = {}) {
    std::vector<game::CardNumber> d(52, 0);  // d[p - 1] is D[p]
    const auto& nonDealer = dealer == 1 ? opponentCards : myCards;
    const auto& dealerCards = dealer == 1 ? myCards : opponentCards;
    std::vector<bool> used(53, false);
    for (std::size_t i = 0; i < 10; ++i) {
        d[static_cast<std::size_t>(52 - 2 * static_cast<int>(i) - 1)] = nonDealer.at(i);
        d[static_cast<std::size_t>(51 - 2 * static_cast<int>(i) - 1)] = dealerCards.at(i);
    }
    d[31] = discard;  // D[32]
    for (std::size_t i = 0; i < stockTop.size(); ++i)
        d[30 - i] = stockTop[i];  // D[31] is drawn first
    for (auto c : d)
        if (c) used[static_cast<std::size_t>(c)] = true;
    game::CardNumber next = 1;
    for (std::size_t p = 0; p < 31 - stockTop.size(); ++p) {
        while (used[static_cast<std::size_t>(next)])
            ++next;
        d[p] = next;
        used[static_cast<std::size_t>(next)] = true;
    }
    game::Deal deal;
    deal.dealer = dealer;
    deal.shuffles.firstShuffle = game::orderedDeck();
    deal.shuffles.secondShuffle = game::orderedDeck();
    deal.shuffles.thirdShuffle = d;
    deal.cards = game::dealFrom(d, dealer);
    return deal;
}

struct TableDeviceOptions {
    std::string platformName = "Android";
    int width = 1280;
    int height = 720;
    std::string iAdApplicationId = "123456789";
    std::string adMobAdUnitId = "ca-app-pub-0000000000000000/0000000000";
    // The store; empty: a file of the device's own. Devices of one story share one.
    std::string storeAddress;
    std::string storeApiKey;
    std::string storeSecretKey;
    // Before start-up: a store put in front of the device's own (app::App::wrapStore), given the
    // device's engine for its loop.
    std::function<std::unique_ptr<store::DocumentStore>(std::unique_ptr<store::DocumentStore>,
                                                        engine::Engine&)>
        wrapStore;
    // Last changes to the game scene's options (a live game's link, autoplay).
    std::function<void(table::GameSceneOptions&)> sceneOptions;
};

class TableDevice {
  public:
    // The deals the table gets, in order; once they are used up, seeded deals follow.
    std::deque<game::Deal> deals;
    // The seed of every deal after the chosen ones.
    std::uint32_t nextSeed = 1000;
    std::vector<std::string> reportedWins;
    std::shared_ptr<RecordingAds::Shared> ads = std::make_shared<RecordingAds::Shared>();

    explicit TableDevice(TableDeviceOptions o = {}) {
        engine::EngineConfig config;
        config.headless = true;
        config.documentsDirectory = docs_;
        config.platformName = o.platformName;
        config.contentWidth = o.width;
        config.contentHeight = o.height;
        engine_ = std::make_unique<engine::Engine>(config);
        app::BuildSettings settings;
        settings.storeAddress =
            o.storeAddress.empty() ? "sqlite:" + (dir_ / "store.sqlite").string() : o.storeAddress;
        settings.storeApiKey = o.storeApiKey;
        settings.storeSecretKey = o.storeSecretKey;
        settings.iAdApplicationId = o.iAdApplicationId;
        settings.adMobAdUnitId = o.adMobAdUnitId;
        app_ = std::make_unique<app::App>(*engine_, settings);
        program::AssemblyOptions assembly;
        assembly.table = [this, &o](table::GameSceneOptions& table) {
            table.reportWin = [this](app::App&, const std::string& type) {
                reportedWins.push_back(type);
            };
            table.ads = std::make_shared<RecordingAds>(ads);
            table.deal.deal = [this](int dealer) { return nextDeal(dealer); };
            if (o.sceneOptions) o.sceneOptions(table);
        };
        program::registerScenes(*app_, std::move(assembly));
        if (o.wrapStore) {
            app_->wrapStore(
                [this, wrap = o.wrapStore](std::unique_ptr<store::DocumentStore> inner) {
                    return wrap(std::move(inner), *engine_);
                });
        }
        app_->start();
        app_->random().seed(1);
    }

    ~TableDevice() {
        // The table is left while the app stands, as the game itself does when it closes.
        engine_->scenes().leaveCurrent();
        app_.reset();
        engine_.reset();
    }

    engine::Engine& engine() { return *engine_; }
    app::App& app() { return *app_; }
    app::Globals& globals() { return app_->globals(); }
    engine::DocumentFiles& files() { return engine().files(); }
    const std::filesystem::path& documents() const { return docs_; }

    // Opens the table as the menus do and waits for the fade to end.
    void openGame(bool newGame = true) {
        app().gotoScene("game", table::GameParams{.newGame = newGame}.toJson());
        advanceUntil([&] { return atTable(); }, 1000);
        enteredAt_ = now();
        advance(250);
    }
    // When the table was last entered (its timer starts from there).
    double enteredAt() const { return enteredAt_; }
    bool atTable() { return engine().scenes().current() == "game"; }
    table::GameScene& scene() {
        auto* s = dynamic_cast<table::GameScene*>(engine().scenes().currentScene());
        if (!s) throw std::logic_error("the table is not open");
        return *s;
    }
    game::TableState& state() { return scene().state(); }
    game::HandFlow& flow() { return scene().flow(); }

    void advance(double ms) { engine().advance(ms); }
    // Runs until the condition holds, at most `limitMs` of game time; true when it held.
    template <class Pred>
    bool advanceUntil(Pred done, double limitMs = 600000) {
        double end = engine().now() + limitMs;
        while (!done()) {
            if (engine().now() >= end) return false;
            engine().frame();
        }
        return true;
    }

    engine::View* view(const std::string& id) { return engine().stage().find(id); }
    engine::Group& card(game::CardNumber n) {
        return *dynamic_cast<engine::Group*>(view(table::cardViewId(n)));
    }
    double backAlpha(game::CardNumber n) { return table::cardBack(card(n))->alpha; }
    bool tapCard(game::CardNumber n) { return engine().tapView(table::cardViewId(n)); }
    bool tap(const std::string& id) { return engine().tapView(id); }
    std::string text(const std::string& id) {
        auto* t = dynamic_cast<engine::Text*>(view(id));
        return t ? t->text : "<none>";
    }

    // The sounds played so far, with their times.
    const std::vector<engine::PlayedSound>& sounds() { return engine().audio().played(); }
    // The sounds played from `fromMs` on, as "time file" with the time relative to `fromMs`.
    std::vector<std::string> soundsSince(double fromMs) {
        std::vector<std::string> out;
        for (const auto& p : sounds()) {
            if (p.timeMs + 1e-6 < fromMs) continue;
            out.push_back(std::to_string(static_cast<long>(std::lround(p.timeMs - fromMs))) + " " +
                          p.file);
        }
        return out;
    }

    // Runs until the phase of the turn is `phase`; the time when it became so.
    double untilPhase(game::TurnPhase phase, double limitMs = 600000) {
        if (!advanceUntil([&] { return state().turnPhase == phase; }, limitMs))
            throw std::runtime_error("the phase never came");
        return engine().now();
    }
    double now() { return engine().now(); }

  private:
    game::Deal nextDeal(int dealer) {
        if (!deals.empty()) {
            game::Deal chosen = deals.front();
            deals.pop_front();
            if (dealer != 0 && dealer != chosen.dealer) {
                throw std::logic_error("a chosen deal has the wrong dealer for this hand");
            }
            return chosen;
        }
        std::uint32_t seed = nextSeed++;
        return game::shuffleAndDeal(dealer, app_->random(), [seed] { return seed; });
    }

    double enteredAt_ = 0;
    TempDir dir_;
    std::filesystem::path docs_ = dir_ / "docs";
    std::unique_ptr<engine::Engine> engine_;
    std::unique_ptr<app::App> app_;
};

}  // namespace vesk::testing
