#pragma once
// Stories of several devices meeting in the waiting room: whole apps on one shared clock, sharing
// one store (the embedded file or the loopback CouchDB-protocol server). The table is replaced by
// a scene that records how it was opened, so a story can check the hand-over.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "LiveStory.h"
#include "account/Ledger.h"
#include "live/WaitingRoom.h"
#include "program/Assembly.h"
#include "store/CouchServer.h"
#include "store/StoreFactory.h"
#include "support/FlakyStore.h"
#include "support/SharedClock.h"
#include "support/TestApp.h"

namespace vesk::testing {

// Stands in for the table: remembers the parameters of every opening.
class RecordedTable final : public engine::Scene {
  public:
    explicit RecordedTable(std::vector<nlohmann::json>& opened) : opened_(opened) {}
    void enter(engine::SceneContext&, const engine::SceneParams& params) override {
        opened_.push_back(params);
    }
    void exit(engine::SceneContext&) override {}

  private:
    std::vector<nlohmann::json>& opened_;
};

class LiveDevice {
  public:
    std::vector<nlohmann::json> tablesOpened;
    std::shared_ptr<FlakyStore::Control> store = std::make_shared<FlakyStore::Control>();

    LiveDevice(const store::StoreSettings& where, const std::string& accountCode,
               std::function<std::int64_t()> wallClock = {}, bool listens = false) {
        engine::EngineConfig config;
        config.headless = true;
        config.wallClock = std::move(wallClock);
        config.documentsDirectory = dir_ / "docs";
        engine_ = std::make_unique<engine::Engine>(config);
        app::BuildSettings settings;
        settings.storeAddress = where.address;
        settings.storeApiKey = where.apiKey;
        settings.storeSecretKey = where.secretKey;
        app_ = std::make_unique<app::App>(*engine_, settings);
        if (std::getenv("VESK_TEST_ECHO")) engine_->log().setEcho(true);
        program::AssemblyOptions assembly;
        assembly.standIns["game"] = [this] {
            return std::make_unique<RecordedTable>(tablesOpened);
        };
        program::registerScenes(*app_, std::move(assembly));
        // A device behind the flaky store only polls; one that listens has the store as it is.
        if (!listens)
            app_->wrapStore([this](std::unique_ptr<store::DocumentStore> inner) {
                return std::make_unique<FlakyStore>(std::move(inner), *engine_, store);
            });
        app_->start();
        app_->globals().accountCode = accountCode;
    }
    ~LiveDevice() {
        engine_->scenes().leaveCurrent();
        app_.reset();
        engine_.reset();
    }

    engine::Engine& engine() { return *engine_; }
    app::App& app() { return *app_; }
    const std::string& code() { return app_->globals().accountCode; }

    void enterRoom(const std::string& gameType) {
        app_->gotoScene("waitingRoom", {{"newGame", true}, {"gameType", gameType}});
    }
    std::string scene() { return engine_->scenes().current(); }
    // The room's matchmaking while the room is shown (and not fading out), else nothing.
    const live::Matchmaking* room() {
        if (scene() != "waitingRoom") return nullptr;
        auto* r = dynamic_cast<live::WaitingRoom*>(engine_->scenes().currentScene());
        return r ? &r->matchmaking() : nullptr;
    }
    live::WaitingRoomState state() {
        auto* r = room();
        if (!r) throw std::logic_error("the waiting room is not shown");
        return r->state();
    }
    double alpha(const std::string& id) {
        engine::View* v = engine_->stage().find(id);
        return v ? v->alpha : -1;
    }
    bool tap(const std::string& id) { return engine_->tapView(id); }
    std::string text(const std::string& id) {
        auto* t = dynamic_cast<engine::Text*>(engine_->stage().find(id));
        return t ? t->text : "<none>";
    }

  private:
    TempDir dir_;
    std::unique_ptr<engine::Engine> engine_;
    std::unique_ptr<app::App> app_;
};

// Looks at the shared store behind the devices' backs, on a loop of its own.
class StoreReader {
  public:
    explicit StoreReader(const store::StoreSettings& where) {
        engine::EngineConfig config;
        config.headless = true;
        config.documentsDirectory = dir_ / "docs";
        engine_ = std::make_unique<engine::Engine>(config);
        std::string error;
        store_ = store::openDocumentStore(where, *engine_, engine_->http(), engine_->log(), &error);
        if (!store_) throw std::runtime_error("no store to read: " + error);
    }
    ~StoreReader() {
        store_.reset();
        engine_.reset();
    }

    std::vector<store::StoredDocument> list(const std::string& collection) {
        std::vector<store::StoredDocument> out;
        bool done = false;
        store_->listDocuments(
            app::kDatabase, collection,
            [&](const std::vector<store::StoredDocument>& d) { out = d, done = true; },
            [&](const store::StoreFailure&) { done = true; });
        wait(done);
        // A ledger is read as the story made it: the funds its players brought stay out.
        if (collection.rfind(account::ledgerCollection(""), 0) == 0)
            std::erase_if(out, [](const store::StoredDocument& d) {
                return d.body.value("description", "") == kFunds;
            });
        return out;
    }
    std::string insert(const std::string& collection, const nlohmann::json& body) {
        // The poster of a request could cover its stake.
        if (collection.rfind("gameRequest-", 0) == 0 && body.contains("accountCode") &&
            body["accountCode"].is_string())
            fundOnce(body["accountCode"]);
        std::string id;
        bool done = false;
        store_->insertDocument(
            app::kDatabase, collection, body,
            [&](const store::StoredDocument& d) { id = d.documentId, done = true; },
            [&](const store::StoreFailure&) { done = true; });
        wait(done);
        if (id.empty()) throw std::runtime_error("the reader could not insert");
        return id;
    }
    void remove(const std::string& collection, const std::string& id) {
        bool done = false;
        store_->removeDocument(
            app::kDatabase, collection, id, [&] { done = true; },
            [&](const store::StoreFailure&) { done = true; });
        wait(done);
    }
    void merge(const std::string& collection, const std::string& id, const nlohmann::json& keys) {
        bool done = false;
        store_->mergeKeys(
            app::kDatabase, collection, id, keys, [&] { done = true; },
            [&](const store::StoreFailure&) { done = true; });
        wait(done);
    }
    // What a player brought to a staked game, enough for any stake; a listing leaves it out.
    static constexpr const char* kFunds = "story funds";
    void fundOnce(const std::string& accountCode) {
        if (account::isLedgerAccount(accountCode) && accountCode != account::kHouseAccount &&
            funded_.insert(accountCode).second)
            fund(accountCode, 1000);
    }
    void fund(const std::string& accountCode, long long amount) {
        common::RandomGenerator random;
        account::LedgerAccess access{*store_, random, nullptr};
        bool done = false;
        account::postTransaction(
            access, account::Posting{amount, accountCode, kFunds, "EMPTY", std::nullopt},
            [&] { done = true; }, [&](const std::string&) { done = true; });
        wait(done);
    }
    long long balance(const std::string& accountCode) {
        return account::sumOfLedger(list(account::ledgerCollection(accountCode)));
    }
    // The amounts of an account's ledger, in the order they were stored.
    std::vector<long long> postings(const std::string& accountCode) {
        std::vector<long long> out;
        for (const auto& d : list(account::ledgerCollection(accountCode)))
            out.push_back(account::sumOfLedger({d}));
        return out;
    }

  private:
    void wait(bool& done) {
        if (!engine_->runUntil([&] { return done; }, 20000))
            throw std::runtime_error("the store did not answer the reader");
    }
    TempDir dir_;
    std::unique_ptr<engine::Engine> engine_;
    std::unique_ptr<store::DocumentStore> store_;
    std::set<std::string> funded_;
};

// One story: its store (a fresh one every time), its devices and their one clock.
class WaitingRoomStory : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        if (GetParam() == Backend::embedded) {
            where_.address = "sqlite:" + (dir_ / "store.sqlite").string();
        } else {
            auto& server = CouchServer::shared();
            if (!server.available()) {
                if (CouchServer::requiredHere())
                    FAIL() << "CI needs the CouchDB-protocol server: " << server.problem();
                GTEST_SKIP() << "no CouchDB-protocol server here: " << server.problem();
            }
            where_ = {server.address(), server.key(), server.secret()};
            // The game's database is fixed: every story starts from an empty one.
            rawRequest(server.port(), "DELETE", "/vesk(db)", {},
                       basicAuth(server.key(), server.secret()));
        }
        reader_ = std::make_unique<StoreReader>(where_);
    }
    void TearDown() override {
        devices_.clear();
        reader_.reset();
    }

    LiveDevice& device(const std::string& accountCode, bool listens = false) {
        // Every player can cover any stake: the game-type menu lets no other into a staked room.
        reader_->fundOnce(accountCode);
        devices_.push_back(std::make_unique<LiveDevice>(
            where_, accountCode, [this] { return clock.wallMs(); }, listens));
        clock.add(devices_.back()->engine());
        return *devices_.back();
    }
    StoreReader& store() { return *reader_; }
    // A device that is killed: its loop stops for good, its files and its store stay as they are.
    void kill(LiveDevice& d) { clock.remove(d.engine()); }
    const store::StoreSettings& where() const { return where_; }

    // Runs the clock until the condition holds; fails the test when it never does.
    void until(const std::function<bool()>& done, double limitMs = 400000) {
        ASSERT_TRUE(clock.advanceUntil(done, limitMs)) << "it never happened";
    }

    SharedClock clock;

  private:
    TempDir dir_;
    store::StoreSettings where_;
    std::unique_ptr<StoreReader> reader_;
    std::vector<std::unique_ptr<LiveDevice>> devices_;
};

inline const std::string kAnn = "111111111111";
inline const std::string kBen = "222222222222";
inline const std::string kCid = "333333333333";

}  // namespace vesk::testing
