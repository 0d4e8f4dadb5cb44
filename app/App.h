#pragma once
// One running game: its engine, `globals`, settings, store, random generator and game network.
// Start-up fills them in a fixed order and opens the main menu.
#include <functional>
#include <memory>
#include <string>

#include "account/Ledger.h"
#include "account/PaymentJournal.h"
#include "account/PaymentService.h"
#include "account/PaymentSettler.h"
#include "account/PostingQueue.h"
#include "app/BuildSettings.h"
#include "app/GameNetwork.h"
#include "app/Globals.h"
#include "app/LocalFiles.h"
#include "app/StoreCredential.h"
#include "common/Random.h"
#include "engine/Engine.h"
#include "engine/Lifetime.h"
#include "store/DocumentStore.h"

namespace vesk::app {

inline constexpr const char* kDatabase = "veskDB";

// The payment service's part of the build settings.
account::PaymentServiceSettings paymentServiceSettings(const BuildSettings& settings);

class App {
  public:
    App(engine::Engine& engine, BuildSettings settings,
        std::unique_ptr<GameNetwork> network = nullptr);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Start-up: store client, globals, settings (or a first start's new account code and its
    // registration), statistics, game network, then the main menu without a fade. Once.
    void start();

    engine::Engine& engine() { return engine_; }
    Globals& globals() { return globals_; }
    const BuildSettings& settings() const { return settings_; }
    store::DocumentStore& store() { return *store_; }
    // Before start(): a store to put in front of the one start-up opens, which it is given
    // (tests make chosen operations fail this way). Everything of the app, postings included,
    // then goes through it.
    using StoreWrapper =
        std::function<std::unique_ptr<store::DocumentStore>(std::unique_ptr<store::DocumentStore>)>;
    void wrapStore(StoreWrapper wrap) { storeWrapper_ = std::move(wrap); }
    common::RandomGenerator& random() { return random_; }
    // Every posting of the game goes through here: sent again until the store has it, and
    // finished at the next start when the game closes first. Set up with the store by start().
    account::LedgerAccess ledger() {
        return account::LedgerAccess{*store_, random_, &engine_.log(), kDatabase, postings_.get()};
    }
    // Every payment the game has started or heard of, seen to its credit (or to the service saying
    // nothing was taken) across runs. Set up by start(), which looks up what the last run left.
    account::PaymentSettler& payments() { return *payments_; }
    // Runs after a payment's credit has raised `accountBalance` (the screen showing it redraws).
    void setFundedListener(std::function<void()> listener) { funded_ = std::move(listener); }
    // A payment credited elsewhere (by the house) has raised `accountBalance`.
    void paymentCredited() {
        if (funded_) funded_();
    }
    GameNetwork& gameNetwork() { return *network_; }
    LocalFiles localFiles() { return LocalFiles{globals_, engine_.files(), engine_.log()}; }

    // Shows a scene with the app's standard 500 ms fade.
    bool gotoScene(const std::string& name, nlohmann::json params = nlohmann::json::object());

    // Whether this start made a new account code and asked for its registration (first start).
    bool registered() const { return registered_; }

    // Whether the store is an operator's server that this device signed up with: there only the
    // house moves money, and what needs the house is offered only while it announces itself.
    bool onOperatorServer() const { return operatorServer_; }

    // Before start(): where a first start's account codes come from (tests choose them).
    void drawAccountCodesWith(std::function<std::string()> draw) { drawCode_ = std::move(draw); }

  private:
    void registerAccountCode();
    // A device with no store keys against a hosted store: on an operator's server it signs up a
    // store user of its own and uses that credential for every request.
    void useOwnCredential(bool haveCredential, const std::string& user,
                          const std::string& password);
    void signUpWithStore(int draws);
    void openWithCredential(const std::string& user, const std::string& password);
    void playOffline(const std::string& why);
    void startGameServices();

    engine::Engine& engine_;
    BuildSettings settings_;
    Globals globals_;
    common::RandomGenerator random_;
    std::unique_ptr<store::DocumentStore> store_;
    StoreWrapper storeWrapper_;
    // The store's backend behind its front when this device may still need its own credential.
    ReplaceableStore* replaceable_ = nullptr;
    bool ownCredential_ = false;
    bool operatorServer_ = false;
    std::function<std::string()> drawCode_;
    // After the store: it goes first, and its requests' answers find it gone.
    std::unique_ptr<account::PostingQueue> postings_;
    std::unique_ptr<account::PaymentJournal> journal_;
    std::unique_ptr<account::PaymentSettler> payments_;
    std::function<void()> funded_;
    std::unique_ptr<GameNetwork> network_;
    bool started_ = false;
    bool registered_ = false;
    // Answers that arrive after the app has gone are dropped.
    engine::Lifetime lifetime_;
};

}  // namespace vesk::app
