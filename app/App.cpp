#include "app/App.h"

#include "account/AccountCode.h"
#include "app/AccountCode.h"
#include "engine/SystemRandom.h"
#include "store/StoreFactory.h"
#include "store/UnavailableStore.h"
#include "store/couch/CouchOperator.h"

namespace vesk::app {

App::App(engine::Engine& engine, BuildSettings settings, std::unique_ptr<GameNetwork> network)
    : engine_(engine),
      settings_(std::move(settings)),
      drawCode_(drawAccountCode),
      network_(std::move(network)) {
    if (!network_) network_ = makeDesktopGameNetwork(engine_.log());
    for (auto& secret : settings_.secrets())
        engine_.log().addSecret(secret);
}

// The screens work on this app: the one showing is left (its exit writes what it must) while the
// app is still whole.
App::~App() {
    engine_.scenes().leaveCurrent();
}

account::PaymentServiceSettings paymentServiceSettings(const BuildSettings& s) {
    return account::PaymentServiceSettings{
        .productionClientId = s.payPalProductionClientId,
        .productionClientSecret = s.payPalProductionClientSecret,
        .sandboxClientId = s.payPalSandboxClientId,
        .merchantName = s.payPalMerchantName,
        .restBaseAddress = s.payPalRestBaseAddress,
        .webAddress = s.payPalWebAddress,
        .payeeMerchantId = s.payPalPayeeMerchantId,
        .payeeEmail = s.payPalPayeeEmail,
    };
}

bool App::gotoScene(const std::string& name, nlohmann::json params) {
    return engine_.scenes().gotoScene(name, std::move(params), 500);
}

void App::start() {
    if (started_) return;
    started_ = true;
    engine::Log& log = engine_.log();

    // The store comes first: the postings and a first start's account code both go through it.
    // Bad keys of a hosted store are only logged, so the game still opens and plays offline.
    store::StoreSettings storeSettings{settings_.storeAddress, settings_.storeApiKey,
                                       settings_.storeSecretKey};
    bool hosted = settings_.storeAddress.rfind("http", 0) == 0;
    if (hosted &&
        (!validStoreKey(settings_.storeApiKey) || !validStoreKey(settings_.storeSecretKey)))
        log.info("store keys are not 64 lowercase hexadecimal characters each");
    // No keys for a hosted store: the device's own credential, if it signed one up before.
    ownCredential_ = hosted && settings_.storeApiKey.empty() && settings_.storeSecretKey.empty();
    StoreCredential credential;
    bool haveCredential = false;
    if (ownCredential_ &&
        loadStoreCredential(engine_.files(), log, credential) == CredentialLoad::Loaded) {
        storeSettings.apiKey = credential.user;
        storeSettings.secretKey = credential.password;
        haveCredential = true;
    }
    std::string error;
    store_ =
        store::openDocumentStore(storeSettings, engine_, engine_.http(), engine_.log(), &error);
    if (!store_) {
        log.info("document store unavailable: " + error);
        store_ = store::makeUnavailableStore(engine_, error);
    }
    if (ownCredential_) {
        auto front = std::make_unique<ReplaceableStore>(std::move(store_));
        replaceable_ = front.get();
        store_ = std::move(front);
    }
    if (storeWrapper_) store_ = storeWrapper_(std::move(store_));
    // Postings the last run left unfinished are sent again under their own ids, so closing the
    // game mid-chain moves no money halfway and stores none twice.
    postings_ =
        std::make_unique<account::PostingQueue>(*store_, engine_.timers(), engine_.files(), &log);
    postings_->resume();
    journal_ = std::make_unique<account::PaymentJournal>(engine_.files(), &log);
    journal_->load();
    payments_ = std::make_unique<account::PaymentSettler>(
        account::PaymentSettlerContext{engine_, *store_, random_, paymentServiceSettings(settings_),
                                       kDatabase, postings_.get()},
        *journal_);
    payments_->setCredited([this](const std::string& account, int amount) {
        if (account != globals_.accountCode) return;
        globals_.accountBalance += amount;
        if (funded_) funded_();
    });

    // Nothing is known yet of the game network, the payment service or the account: the globals
    // start from the platform's facts and say so until those answer.
    globals_.adsCoordinator = 0;
    const engine::PlatformFacts& platform = engine_.platform();
    globals_.ios = platform.platformName == "iPhone OS";
    engine_.platform().statusBarHidden = true;
    globals_.screenWidth = platform.contentWidth;
    globals_.screenHeight = platform.contentHeight;
    globals_.screenSize = screenUnitOf(platform.contentHeight);
    globals_.minScreenSize = minScreenUnitOf(platform.contentHeight);
    globals_.soundOn = true;
    globals_.gameNetworkIsOK = false;
    globals_.payPalIsOK = false;
    globals_.accountCode.clear();
    globals_.accountBalance = 0;
    // The twelve counters start at 0 (the record's defaults).

    // The settings file holds the account code; only a start with no file at all draws a new one.
    LocalFiles files = localFiles();
    switch (loadSettings(files)) {
        case SettingsLoad::Loaded:
            break;
        case SettingsLoad::Missing:
            registerAccountCode();
            break;
        case SettingsLoad::Unreadable:
            // The code may still be in the file: never replace it with a new one.
            break;
        case SettingsLoad::Broken: {
            SettingsRepair repair;
            if (!repairSettings(files, &repair) && !repair.keptAs.empty()) {
                // The damaged file held no code we can read; it is kept beside the new one.
                registerAccountCode();
            }
            break;
        }
    }

    if (ownCredential_) useOwnCredential(haveCredential, credential.user, credential.password);

    // With the account known, its statistics, the game services and the menu can follow.
    loadStatistics(files);
    startGameServices();
    // Payments a closed or killed run left unsettled are looked up again now.
    payments_->settleAll();
    engine_.scenes().gotoScene("menu", nlohmann::json::object(), 0);
}

// A new code, written and read back before the store hears of it: a folder that cannot keep the
// file would otherwise make and register a new account at every start.
void App::registerAccountCode() {
    if (!ownCredential_) {
        registered_ = claimAccountCode(localFiles(), *store_, drawCode_, lifetime_.watch());
        return;
    }
    // The registration waits until the store has said whether this device needs a user of its
    // own (useOwnCredential).
    registered_ = keepNewAccountCode(localFiles(), drawCode_());
}

void App::playOffline(const std::string& why) {
    engine_.log().info(why + "; playing offline games only");
    replaceable_->replace(store::makeUnavailableStore(engine_, why));
}

void App::openWithCredential(const std::string& user, const std::string& password) {
    std::string error;
    auto next =
        store::openDocumentStore(store::StoreSettings{settings_.storeAddress, user, password},
                                 engine_, engine_.http(), engine_.log(), &error);
    if (!next) {
        playOffline("the store cannot be opened with this device's credential: " + error);
        return;
    }
    replaceable_->replace(std::move(next));
}

void App::useOwnCredential(bool haveCredential, const std::string& user,
                           const std::string& password) {
    engine::LifetimeWatch alive = lifetime_.watch();
    if (haveCredential) {
        // Only an operator's server gives a device a credential of its own.
        operatorServer_ = true;
        if (user != globals_.accountCode) {
            playOffline("the store credential belongs to another account code");
            return;
        }
        // A credential the server refuses would fail every request: say so once, then play on.
        store::checkStoreUser(store::StoreSettings{settings_.storeAddress, user, password},
                              engine_.http(), engine_, engine_.log(),
                              [this, alive](std::optional<bool> accepted) {
                                  if (alive.over()) return;
                                  if (accepted && !*accepted)
                                      playOffline("the store refused this device's credential");
                              });
        return;
    }
    if (!account::isPlayerAccount(globals_.accountCode)) return;
    store::needsOwnCredential(settings_.storeAddress, kDatabase, engine_.http(), engine_,
                              engine_.log(), [this, alive](std::optional<bool> needs) {
                                  if (alive.over()) return;
                                  if (needs && *needs) {
                                      signUpWithStore(1);
                                      return;
                                  }
                                  // A store that takes requests without a credential: registered as
                                  // it always was.
                                  if (registered_)
                                      registerKeptAccountCode(localFiles(), *store_, drawCode_,
                                                              lifetime_.watch());
                              });
}

// The store user is named by the account code, so a name taken is a code taken: a first start
// draws again, a later one cannot change its code.
void App::signUpWithStore(int draws) {
    std::string code = globals_.accountCode;
    std::string password = engine::systemRandomHex(32);
    if (password.empty()) {
        playOffline("the system gives no randomness for a store password");
        return;
    }
    engine::LifetimeWatch alive = lifetime_.watch();
    store::signUpStoreUser(
        settings_.storeAddress, code, password, engine_.http(), engine_, engine_.log(),
        [this, alive, code, password, draws](store::SignUpOutcome outcome, const std::string& why) {
            if (alive.over()) return;
            engine::Log& log = engine_.log();
            if (outcome == store::SignUpOutcome::created) operatorServer_ = true;
            if (outcome == store::SignUpOutcome::created) {
                if (!saveStoreCredential(engine_.files(), StoreCredential{code, password})) {
                    playOffline("the documents folder cannot keep the store credential");
                    return;
                }
                log.info("signed up with the store as this account code");
                openWithCredential(code, password);
                if (registered_) insertAccountCode(*store_, code, log);
                return;
            }
            if (outcome == store::SignUpOutcome::taken && registered_ &&
                draws < kAccountCodeDraws) {
                log.info("the account code drawn is taken on the store; drawing another");
                if (keepNewAccountCode(localFiles(), drawCode_())) signUpWithStore(draws + 1);
                return;
            }
            playOffline(outcome == store::SignUpOutcome::taken
                            ? "the store already has a user for this account code"
                            : "signing up with the store failed: " + why);
        });
}

void App::startGameServices() {
    if (!globals_.ios) {
        network_->start([this](const GameNetworkAnswer& answer) {
            if (!answer.isError) globals_.gameNetworkIsOK = true;
        });
        return;
    }
    engine_.subscribeSystemEvents([this](engine::SystemEvent event) {
        if (event != engine::SystemEvent::ApplicationStart) return;
        network_->start([this](const GameNetworkAnswer& answer) {
            if (answer.hasData) globals_.gameNetworkIsOK = true;
        });
    });
}

}  // namespace vesk::app
