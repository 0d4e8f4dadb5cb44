#pragma once
// Two devices at one live game in one test process on one clock, sharing one store: the embedded
// store (one SQLite file) or the loopback CouchDB-protocol server. The game document is made as
// the claimant makes it (with the start postings of a stake), then both tables open on it: the
// poster deals first, the claimant waits for its shuffles. A device only polls, as the timings of
// the stories count on, unless the story lets it listen to the store's change feed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Relay.h"
#include "account/Ledger.h"
#include "live/LiveGame.h"
#include "store/CouchServer.h"
#include "store/StoreFactory.h"
#include "support/FlakyStore.h"
#include "support/SharedClock.h"
#include "support/TableDevice.h"
#include "support/TempDir.h"
#include "table/GameParams.h"

namespace vesk::testing {

enum class Backend { embedded, couch };

inline std::string backendName(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::embedded ? "Embedded" : "Couch";
}

// The counters of a device's live link; both 0 while its table has no link.
inline live::LiveCounters countersOf(TableDevice& d) {
    auto* link = dynamic_cast<live::LiveGame*>(d.scene().liveLink());
    return link ? link->counters() : live::LiveCounters{};
}

// A fresh 12-digit account code, so that stories on one server never share a ledger.
inline std::string freshAccountCode() {
    static std::mt19937_64 rng(std::random_device{}());
    std::string code = std::to_string(1 + rng() % 9);
    while (code.size() < 12)
        code += std::to_string(rng() % 10);
    return code;
}

class LiveStory {
  public:
    std::string gameType;
    std::string gameID;
    std::unique_ptr<TableDevice> poster;
    std::unique_ptr<TableDevice> claimant;
    SharedClock clock;

    // Set before setUp: the device listens to the store's change feed (else it only polls).
    bool posterListens = false;
    bool claimantListens = false;

    // Between the devices and the server, when the story goes through one.
    std::unique_ptr<LoopbackRelay> relay;

    // False (with the test skipped or failed) when the server is not there. `throughRelay`:
    // the devices reach the server through a relay the story can cut.
    bool setUp(Backend backend, bool autoplay, bool throughRelay = false) {
        if (backend == Backend::couch) {
            auto& server = CouchServer::shared();
            if (!server.available()) {
                if (CouchServer::requiredHere()) {
                    ADD_FAILURE() << "CI needs the CouchDB-protocol server: " << server.problem();
                } else {
                    GTEST_LOG_(INFO) << "no CouchDB-protocol server here: " << server.problem();
                }
                return false;
            }
            settings_ = {server.address(), server.key(), server.secret()};
            if (throughRelay) {
                relay = std::make_unique<LoopbackRelay>(server.port());
                deviceAddress_ = "http://127.0.0.1:" + std::to_string(relay->port());
            }
        } else {
            settings_ = {"sqlite:" + (dir_ / "shared.sqlite").string(), "", ""};
        }
        poster = device(autoplay, posterListens);
        claimant = device(autoplay, claimantListens);
        clock.add(poster->engine());
        clock.add(claimant->engine());
        engine::EngineConfig config;
        config.headless = true;
        config.documentsDirectory = dir_ / "observer";
        observer_ = std::make_unique<engine::Engine>(config);
        std::string error;
        store_ = store::openDocumentStore(settings_, *observer_, observer_->http(),
                                          observer_->log(), &error);
        EXPECT_NE(store_, nullptr) << error;
        return store_ != nullptr;
    }

    std::unique_ptr<TableDevice> device(bool autoplay, bool listens = false) {
        TableDeviceOptions o;
        if (!listens) {
            o.wrapStore = [](std::unique_ptr<store::DocumentStore> inner, engine::Engine& loop) {
                return std::make_unique<FlakyStore>(std::move(inner), loop,
                                                    std::make_shared<FlakyStore::Control>());
            };
        }
        o.storeAddress = deviceAddress_.empty() ? settings_.address : deviceAddress_;
        o.storeApiKey = settings_.apiKey;
        o.storeSecretKey = settings_.secretKey;
        o.sceneOptions = [autoplay](table::GameSceneOptions& options) {
            options.autoplay = autoplay;
        };
        auto d = std::make_unique<TableDevice>(o);
        if (std::getenv("VESK_TEST_ECHO")) d->engine().log().setEcho(true);
        d->globals().accountCode = freshAccountCode();
        return d;
    }

    std::string collection() const { return live::gameCollection(gameType); }

    // The claimant's part in the waiting room: the game document, addressed to the poster and
    // accepted by it, and for a stake the start postings (unless the claimant is gone before).
    void createGame(const std::string& type, bool withStakes = true) {
        gameType = type;
        auto id = insert(collection(), {{"accountCode", claimant->globals().accountCode},
                                        {"opponentCode", poster->globals().accountCode},
                                        {"opponentReady", "YES"},
                                        {"statusIndex", 0}});
        ASSERT_TRUE(id);
        gameID = *id;
        int stake = game::stakeOf(type).value_or(0);
        if (stake > 0 && withStakes) {
            ASSERT_TRUE(insertPosting(-stake, claimant->globals().accountCode));
            ASSERT_TRUE(insertPosting(2 * stake, account::kHouseAccount));
            ASSERT_TRUE(insertPosting(-stake, poster->globals().accountCode));
        }
    }

    void openTable(TableDevice& d, bool dealer) {
        TableDevice& other = &d == poster.get() ? *claimant : *poster;
        d.app().gotoScene("game", table::GameParams{.gameType = gameType,
                                                    .gameID = gameID,
                                                    .dealer = dealer,
                                                    .opponentName = other.globals().accountCode}
                                      .toJson());
    }

    // Both tables open at once, as when the poster's acceptance is seen at the claimant at once.
    void openBoth() {
        openTable(*poster, true);
        openTable(*claimant, false);
        ASSERT_TRUE(
            clock.advanceUntil([&] { return poster->atTable() && claimant->atTable(); }, 2000));
    }

    // ---- Looking at the store behind the devices' backs ----

    std::optional<nlohmann::json> document() {
        std::optional<nlohmann::json> body;
        bool done = false;
        store_->fetchDocument(
            app::kDatabase, collection(), gameID,
            [&](const store::StoredDocument& d) {
                body = d.body;
                done = true;
            },
            [&](const store::StoreFailure&) { done = true; });
        observer_->runUntil([&] { return done; }, 20000);
        return body;
    }

    bool merge(const nlohmann::json& keys) {
        bool done = false, ok = false;
        store_->mergeKeys(
            app::kDatabase, collection(), gameID, keys,
            [&] {
                ok = true;
                done = true;
            },
            [&](const store::StoreFailure&) { done = true; });
        observer_->runUntil([&] { return done; }, 20000);
        return ok;
    }

    std::optional<std::string> insert(const std::string& coll, const nlohmann::json& body) {
        std::optional<std::string> id;
        bool done = false;
        store_->insertDocument(
            app::kDatabase, coll, body,
            [&](const store::StoredDocument& d) {
                id = d.documentId;
                done = true;
            },
            [&](const store::StoreFailure&) { done = true; });
        observer_->runUntil([&] { return done; }, 20000);
        return id;
    }

    std::vector<store::StoredDocument> list(const std::string& coll) {
        std::vector<store::StoredDocument> docs;
        bool done = false;
        store_->listDocuments(
            app::kDatabase, coll,
            [&](const std::vector<store::StoredDocument>& d) {
                docs = d;
                done = true;
            },
            [&](const store::StoreFailure&) { done = true; });
        observer_->runUntil([&] { return done; }, 20000);
        return docs;
    }

    bool insertPosting(std::int64_t amount, const std::string& account) {
        bool done = false, ok = false;
        account::LedgerAccess ledger{*store_, random_, nullptr};
        account::postTransaction(
            ledger, account::gamePosting(amount, account, gameID),
            [&] {
                ok = true;
                done = true;
            },
            [&](const std::string&) { done = true; });
        observer_->runUntil([&] { return done; }, 20000);
        return ok;
    }

    // The amounts of this game's postings in one ledger, in the order they were stored.
    std::vector<long long> gamePostings(const std::string& account) {
        std::vector<long long> amounts;
        bool done = false;
        store_->listDocuments(
            app::kDatabase, account::ledgerCollection(account),
            [&](const std::vector<store::StoredDocument>& docs) {
                for (const auto& d : docs) {
                    if (d.body.value("description", "") != account::gameDescription(gameID))
                        continue;
                    amounts.push_back(account::sumOfLedger({d}));
                }
                done = true;
            },
            [&](const store::StoreFailure&) { done = true; });
        observer_->runUntil([&] { return done; }, 20000);
        return amounts;
    }

  private:
    TempDir dir_;
    store::StoreSettings settings_;
    std::string deviceAddress_;
    std::unique_ptr<engine::Engine> observer_;
    std::unique_ptr<store::DocumentStore> store_;
    common::RandomGenerator random_;
};

// The two tables agree: each device's hand is the other's opponent hand, and the piles are the
// same card for card.
inline void expectSameTable(TableDevice& a, TableDevice& b, const std::string& when) {
    auto sorted = [](std::vector<game::CardNumber> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    const game::TableState& x = a.state();
    const game::TableState& y = b.state();
    EXPECT_EQ(sorted(x.myCards), sorted(y.opponentCards)) << when;
    EXPECT_EQ(sorted(x.opponentCards), sorted(y.myCards)) << when;
    EXPECT_EQ(x.stockPile, y.stockPile) << when;
    EXPECT_EQ(x.discardPile, y.discardPile) << when;
    EXPECT_EQ(x.myHandPoints, y.opponentHandPoints) << when;
    EXPECT_EQ(x.opponentHandPoints, y.myHandPoints) << when;
}

}  // namespace vesk::testing

namespace vesk::testing {

// The local player's turn by taps: a draw from a pile, then a card thrown with two taps or the
// knock button. Each waits for the table to be ready for the next tap.
inline void waitForPhase(LiveStory& s, TableDevice& d, game::TurnPhase phase) {
    ASSERT_TRUE(s.clock.advanceUntil(
        [&] {
            // The local player's phases wait for the move under way; the opponent's turn
            // begins with the local throw still marked as handled.
            return d.state().turnPhase == phase &&
                   (phase == game::TurnPhase::opponentsTurn || !d.state().tapCardBeingHandled);
        },
        120000))
        << "the phase " << game::turnPhaseName(phase) << " never came; it is "
        << game::turnPhaseName(d.state().turnPhase)
        << (d.state().tapCardBeingHandled ? " with a move under way" : "");
}

// Plays on until `done`, comparing the two tables each time a device's draw phase begins (the
// other device's move has then been replayed there). Gives the number of comparisons.
inline int playChecking(LiveStory& s, const std::function<bool()>& done, double limitMs) {
    int checks = 0;
    game::TurnPhase last[2] = {game::TurnPhase::pending, game::TurnPhase::pending};
    TableDevice* devices[2] = {s.poster.get(), s.claimant.get()};
    bool held = s.clock.advanceUntil(
        [&] {
            if (done()) return true;
            if (!devices[0]->atTable() || !devices[1]->atTable()) return false;
            for (int i = 0; i < 2; ++i) {
                game::TurnPhase p = devices[i]->state().turnPhase;
                if (p == game::TurnPhase::drawing && last[i] != game::TurnPhase::drawing) {
                    expectSameTable(*devices[i], *devices[1 - i],
                                    "at turn " + std::to_string(checks + 1));
                    ++checks;
                }
                last[i] = p;
            }
            return false;
        },
        limitMs);
    EXPECT_TRUE(held) << "the game did not reach its end in time";
    return checks;
}

inline void drawFrom(LiveStory& s, TableDevice& d, bool discardPile) {
    waitForPhase(s, d, game::TurnPhase::drawing);
    const auto& pile = discardPile ? d.state().discardPile : d.state().stockPile;
    ASSERT_TRUE(d.tapCard(pile.back()));
}

inline void throwCard(LiveStory& s, TableDevice& d, game::CardNumber card) {
    waitForPhase(s, d, game::TurnPhase::throwing);
    ASSERT_TRUE(d.tapCard(card));
    ASSERT_TRUE(s.clock.advanceUntil([&] { return !d.state().tapCardBeingHandled; }, 2000));
    ASSERT_TRUE(d.tapCard(card));

    waitForPhase(s, d, game::TurnPhase::opponentsTurn);
}

inline void knock(LiveStory& s, TableDevice& d) {
    waitForPhase(s, d, game::TurnPhase::throwing);
    s.clock.advance(600);  // the button has faded in
    ASSERT_TRUE(d.tap("knockBtn"));
}

}  // namespace vesk::testing
