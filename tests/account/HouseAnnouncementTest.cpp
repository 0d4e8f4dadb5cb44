// The house's announcement: written at start and every 30 seconds by the house on an operator's
// server, read by players, and counted as the house being there while it is at most 90 seconds
// old by the reader's clock.
#include <gtest/gtest.h>

#include <optional>

#include "OperatorServer.h"
#include "account/HouseAnnouncement.h"
#include "support/TempDir.h"

namespace vesk::account {
namespace {

using nlohmann::json;

// Checks when a house counts as present, first on bodies built by hand and then through a server.
// HouseAnnouncer writes its body to one document through the house's store, and readHousePresence
// reads that document through a player's store and answers yes or no. The server test hands its
// own clock to both sides, so an announcement's age is plain arithmetic on that clock, while the
// engine's timers decide when the next write happens. Both have to be moved on together.
TEST(HouseAnnouncement, CountsAsFreshWithinNinetySecondsEitherSideOfTheReadersClock) {
    const std::int64_t now = 1'800'000'000'000;
    struct Case {
        json body;
        bool fresh;
    };
    // The limit itself still counts on both sides, and one millisecond beyond it does not. The
    // second argument of announcementBody varies without changing the result. A time given as
    // text, as a fraction or under another key is not fresh.
    for (const Case& c : std::vector<Case>{
             {announcementBody(now, now - 5000), true},
             {announcementBody(now - kAnnouncementFreshMs, now - 500000), true},
             {announcementBody(now - kAnnouncementFreshMs - 1, now - 500000), false},
             {announcementBody(now + kAnnouncementFreshMs, now), true},
             {announcementBody(now + kAnnouncementFreshMs + 1, now), false},
             {json{{"refreshedMs", std::to_string(now)}}, false},
             {json{{"refreshedMs", static_cast<double>(now) + 0.5}}, false},
             {json{{"refreshedTime", "2027-01-15T08:00:00.000Z"}}, false},
             {json::array(), false},
         }) {
        EXPECT_EQ(announcementFresh(c.body, now), c.fresh) << c.body.dump();
    }
}

class HouseAnnouncementOnServer : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!OperatorServer::available()) GTEST_SKIP() << "no CouchDB-protocol server here";
        engine::EngineConfig config;
        config.documentsDirectory = dir_.path();
        engine_ = std::make_unique<engine::Engine>(config);
        server_ = std::make_unique<OperatorServer>(OperatorServer{*engine_});
        ASSERT_TRUE(server_->setUp());
    }
    void TearDown() override {
        // The server was built on the engine, so it goes first. After a skipped SetUp both
        // pointers are still null and the resets do nothing.
        server_.reset();
        engine_.reset();
    }

    std::optional<bool> present(store::DocumentStore& store, std::int64_t now) {
        std::optional<bool> seen;
        readHousePresence(
            store, server_->database, [now] { return now; }, [&](bool p) { seen = p; });
        engine_->runUntil([&] { return seen.has_value(); }, 20000);
        // Stays empty when no answer came within the wait, so a silent store fails a comparison
        // with false as well as one with true.
        return seen;
    }

    testing::TempDir dir_;
    std::unique_ptr<engine::Engine> engine_;
    std::unique_ptr<OperatorServer> server_;
};

TEST_F(HouseAnnouncementOnServer, TheHouseAnnouncesAtStartAndEveryThirtySecondsAndPlayersSeeIt) {
    auto player = server_->player();
    std::int64_t clock = 1'800'000'000'000;
    EXPECT_EQ(present(*player.store, clock), false) << "no house has announced itself yet";

    // The clock is captured by reference, so moving it further down changes the time the next
    // announcement carries.
    HouseAnnouncer announcer(server_->house(), engine_->timers(), engine_->log(), server_->database,
                             [&clock] { return clock; });
    announcer.start();
    ASSERT_TRUE(engine_->runUntil([&] { return announcer.announced() == 1; }, 20000));
    EXPECT_EQ(present(*player.store, clock + 60000), true);
    EXPECT_EQ(present(*player.store, clock + kAnnouncementFreshMs + 1), false)
        << "a house that stopped is seen gone";

    // Thirty seconds on, the house writes again over the same document.
    clock += kAnnounceEveryMs;
    // The clock was moved first, so the write this timer sets off already carries the later time.
    engine_->advance(static_cast<double>(kAnnounceEveryMs));
    ASSERT_TRUE(engine_->runUntil([&] { return announcer.announced() == 2; }, 20000));
    // Measured from the first announcement this moment is 120 seconds on and would be stale. It is
    // fresh only if the second write replaced the first.
    EXPECT_EQ(present(*player.store, clock + kAnnouncementFreshMs), true);

    // A player's store is refused the same write.
    std::optional<bool> forged;
    player.store->mergeKeys(
        server_->database, kAnnouncementCollection, kAnnouncementId,
        announcementBody(clock + 10'000'000, clock), [&] { forged = true; },
        [&](const store::StoreFailure&) { forged = false; });
    ASSERT_TRUE(engine_->runUntil([&] { return forged.has_value(); }, 20000));
    EXPECT_FALSE(*forged);
    // Read at the very time the forged body claims. Had the write been stored the house would seem
    // present, while the true announcement is 10,000 seconds old by then.
    EXPECT_EQ(present(*player.store, clock + 10'000'000), false);
}

}  // namespace
}  // namespace vesk::account
