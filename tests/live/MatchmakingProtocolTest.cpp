// The waiting room's protocol without its scene: two devices' matchmaking on one engine and one
// embedded store, each with a view that only records what it was asked to show and where to go.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "account/Ledger.h"
#include "app/App.h"
#include "common/Random.h"
#include "engine/Engine.h"
#include "live/Matchmaking.h"
#include "store/StoreFactory.h"
#include "support/TempDir.h"

namespace vesk::testing {
namespace {

using live::WaitingRoomState;

// Keeps each call for the tests to compare: `shown` holds the messages in call order, so a
// repeated or unexpected one makes an exact comparison fail, and `table` stays empty until a match
// is opened.
struct RecordingView final : live::MatchmakingView {
    std::vector<std::string> shown;
    std::optional<live::Match> table;
    int homes = 0;
    void showWaiting() override { shown.push_back("waiting"); }
    void showEntering() override { shown.push_back("entering"); }
    void showDeclined() override { shown.push_back("declined"); }
    void openTable(const live::Match& match) override { table = match; }
    void goHome() override { ++homes; }
};

// The devices of a test share one engine, so a single frame moves both players on and no clocks
// need keeping in step.
class Protocol : public ::testing::Test {
  protected:
    Protocol() {
        engine::EngineConfig config;
        config.headless = true;
        config.documentsDirectory = dir / "docs";
        engine = std::make_unique<engine::Engine>(config);
        std::string error;
        store = store::openDocumentStore({.address = "sqlite:" + (dir / "store.sqlite").string()},
                                         *engine, engine->http(), engine->log(), &error);
        // Thrown rather than asserted, because gtest's fatal assertions return from the function
        // and a constructor cannot use them.
        if (!store) throw std::runtime_error("no store: " + error);
    }
    ~Protocol() override {
        // The matchmakings were built on the store and on the engine's timers and log, so they go
        // first, then the store, then the engine it was opened on.
        devices.clear();
        store.reset();
        engine.reset();
    }

    // The view is declared before the matchmaking that is given it, so it is destroyed after it.
    struct Device {
        RecordingView view;
        std::unique_ptr<live::Matchmaking> matchmaking;
    };
    Device& device(const std::string& code, const std::string& gameType) {
        auto d = std::make_unique<Device>();
        // Named first: GCC 12 takes the ledger's database for uninitialised when the ledger is
        // built inside the context's designated initialiser (optimised builds only).
        const account::LedgerAccess ledger{*store, random, &engine->log(), app::kDatabase};
        d->matchmaking =
            std::make_unique<live::Matchmaking>(live::MatchmakingContext{.store = *store,
                                                                         .ledger = ledger,
                                                                         .timers = engine->timers(),
                                                                         .log = engine->log(),
                                                                         .ownCode = code,
                                                                         .gameType = gameType},
                                                d->view);
        // The vector holds pointers, so a reference returned for one device stays valid when a
        // later device makes the vector grow; it ends with `devices.clear()`.
        devices.push_back(std::move(d));
        return *devices.back();
    }
    // Runs frames until `done` holds or `limitMs` has passed on the engine's clock. The condition
    // is looked at before the first frame and again before the limit is tested, so one met by the
    // last frame still counts. A timeout gives false without failing the test; the caller decides
    // what that means.
    bool until(const std::function<bool()>& done, double limitMs = 60000) {
        double end = engine->now() + limitMs;
        while (!done()) {
            if (engine->now() >= end) return false;
            engine->frame();
        }
        return true;
    }
    // Funds a player brings to a staked game.
    void fund(const std::string& code, long long amount) {
        // Success and failure both end the wait, so a posting that failed shows up in the ledger
        // sums checked later, not here.
        bool done = false;
        account::postTransaction(
            {*store, random, &engine->log(), app::kDatabase},
            account::Posting{amount, code, "account funds", "EMPTY", std::nullopt},
            [&] { done = true; }, [&](const std::string&) { done = true; });
        ASSERT_TRUE(until([&] { return done; }));
    }
    std::vector<store::StoredDocument> list(const std::string& collection) {
        std::vector<store::StoredDocument> out;
        bool done = false;
        store->listDocuments(
            app::kDatabase, collection,
            [&](const std::vector<store::StoredDocument>& d) { out = d, done = true; },
            [&](const store::StoreFailure&) { done = true; });
        until([&] { return done; });
        return out;
    }

    // Declared first and so destroyed last: the store's file and the engine's documents lie in it.
    TempDir dir;
    std::unique_ptr<engine::Engine> engine;
    std::unique_ptr<store::DocumentStore> store;
    common::RandomGenerator random{1};
    std::vector<std::unique_ptr<Device>> devices;
};

const std::string kAnn = "111111111111";
const std::string kBen = "222222222222";

TEST_F(Protocol, APosterAndAClaimantAgreeOnOneGameAndOpenTheTable) {
    fund(kAnn, 100);
    fund(kBen, 100);
    // The free game comes first because the ledgers carry over: type "0" leaves each player at
    // 100, then type "15" brings both to 85. In the other order the free round would find 85 where
    // it expects 100.
    for (const std::string type : {"0", "15"}) {
        SCOPED_TRACE(type);
        Device& ann = device(kAnn, type);
        ann.matchmaking->start();
        // Ben starts once Ann's searches have run out and her request stands, which fixes the
        // roles: she is the poster and he the claimant.
        ASSERT_TRUE(
            until([&] { return ann.matchmaking->state() == WaitingRoomState::awaitingGame; }));
        EXPECT_EQ(ann.matchmaking->searchAttempts(), live::kSearches);
        EXPECT_TRUE(ann.matchmaking->ownRequestPosted());

        Device& ben = device(kBen, type);
        ben.matchmaking->start();
        ASSERT_TRUE(until([&] { return ann.view.table && ben.view.table; }));
        EXPECT_EQ(ann.view.table->gameID, ben.view.table->gameID);
        EXPECT_EQ(ann.view.table->gameType, type);
        EXPECT_TRUE(ann.view.table->dealer);  // the poster deals
        EXPECT_FALSE(ben.view.table->dealer);
        EXPECT_EQ(ann.view.table->opponentName, kBen);
        EXPECT_EQ(ben.view.table->opponentName, kAnn);
        // The whole list is compared: one "entering", with no "waiting" or "declined" before or
        // after it.
        EXPECT_EQ(ann.view.shown, std::vector<std::string>{"entering"});
        EXPECT_EQ(ben.view.shown, std::vector<std::string>{"entering"});
        // Ann's request went with the claim, and Ben, who found it, left none of his own.
        EXPECT_TRUE(list(live::requestCollection(type)).empty());
        const long long stake = type == "0" ? 0 : 15;
        EXPECT_EQ(account::sumOfLedger(list(account::ledgerCollection(kAnn))), 100 - stake);
        EXPECT_EQ(account::sumOfLedger(list(account::ledgerCollection(kBen))), 100 - stake);
        // Ends both visits before the next game type; `ann` and `ben` refer to destroyed devices
        // from here on.
        devices.clear();
    }
}

TEST_F(Protocol, HomeWithdrawsTheOwnRequestAndAStoppedVisitDoesNothingMore) {
    Device& ann = device(kAnn, "0");
    ann.matchmaking->start();
    ASSERT_TRUE(until([&] { return ann.matchmaking->ownRequestPosted(); }));
    ann.matchmaking->home();
    ASSERT_TRUE(until([&] { return ann.view.homes == 1; }));
    // With Ann's request gone, the same check at the end of the test speaks for Ben alone.
    EXPECT_TRUE(list(live::requestCollection("0")).empty());

    // Stopped while searching: its answers and polls change nothing, and no request is posted.
    Device& ben = device(kBen, "0");
    ben.matchmaking->start();
    // No frame runs between start and stop, so the visit is cut off in its search; stopping leaves
    // the state at searching rather than setting it back to idle.
    ben.matchmaking->stop();
    // Here the timeout is the wanted outcome: the wait runs its full 40000 ms without a message or
    // a way home.
    ASSERT_FALSE(until([&] { return !ben.view.shown.empty() || ben.view.homes > 0; }, 40000));
    EXPECT_EQ(ben.matchmaking->state(), WaitingRoomState::searching);
    EXPECT_TRUE(list(live::requestCollection("0")).empty());
    // After a stop, the home button and a system event are ignored too, so `homes` stays 0.
    ben.matchmaking->home();
    ben.matchmaking->systemEvent();
    engine->advance(100);
    EXPECT_EQ(ben.view.homes, 0);
}

TEST_F(Protocol, AGameTypeWithoutAStakeOrAnAccountStaysIdle) {
    // The first two cases pair a good account with a bad game type, the last two a bad account
    // with the good type "0", so each has a single reason to stay idle. The first pair spells out
    // its type so that the braced ones after it can take it.
    for (const auto& [code, type] :
         {std::pair<std::string, std::string>{kAnn, "7"}, {kAnn, ""}, {"house", "0"}, {"", "0"}}) {
        SCOPED_TRACE(code + " / " + type);
        Device& d = device(code, type);
        d.matchmaking->start();
        // Checked before any frame runs: the refusal happens within `start` itself, and the time
        // advanced below shows that no search begins later.
        EXPECT_EQ(d.matchmaking->state(), WaitingRoomState::idle);
        engine->advance(30000);
        EXPECT_EQ(d.matchmaking->searchAttempts(), 0);
        EXPECT_TRUE(d.view.shown.empty());
    }
    EXPECT_TRUE(list(live::requestCollection("0")).empty());
}

}  // namespace
}  // namespace vesk::testing
