// The claimant whose poster never accepts: thirty polls five seconds apart, then the game is
// declined in its favour and the prize paid; an acceptance that comes at the last moment wins.
#include "RoomStory.h"

namespace vesk::testing {
namespace {

using live::WaitingRoomState;
using nlohmann::json;

TEST_P(WaitingRoomStory, APosterThatNeverAcceptsLosesTheGameOnTheThirtyFirstTick) {
    struct Case {
        std::string type;
        std::string poster, claimant;
        std::vector<long long> posterLedger, claimantLedger, houseLedger;
    };
    const Case cases[] = {
        {"15", kAnn, kBen, {-15}, {-15, 27}, {30, -27}},
        {"0", kCid, "444444444444", {}, {0}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("game type " + c.type);
        const auto houseBefore = store().postings("house");
        // The poster's request stands, but its device has gone.
        store().insert(live::requestCollection(c.type), {{"accountCode", c.poster}});
        LiveDevice& ben = device(c.claimant);
        ben.enterRoom(c.type);
        ASSERT_TRUE(clock.advanceUntil(
            [&] { return ben.room() && ben.state() == WaitingRoomState::awaitingAcceptance; }));
        const double waitingSince = clock.now();
        const std::string gameID = ben.room()->gameID();

        clock.advance(152000);
        EXPECT_EQ(ben.state(), WaitingRoomState::awaitingAcceptance);
        EXPECT_EQ(ben.room()->readyPolls(), 30);
        EXPECT_EQ(ben.store->count(StoreOp::fetch, live::gameCollection(c.type)), 30);
        // A system event is ignored while a game document is known.
        ben.engine().emitSystemEvent(engine::SystemEvent::ApplicationSuspend);

        ASSERT_TRUE(
            clock.advanceUntil([&] { return ben.state() == WaitingRoomState::declined; }, 10000));
        EXPECT_NEAR(clock.now() - waitingSince, 155000, 100);
        auto game = store().list(live::gameCollection(c.type)).at(0);
        EXPECT_EQ(game.documentId, gameID);
        EXPECT_EQ(game.body["opponentReady"], "DECLINED");
        EXPECT_EQ(game.body["winner"], c.claimant);
        EXPECT_EQ(ben.text("opponentDeclinedMessage"), live::kDeclineMessage);
        EXPECT_EQ(ben.alpha("waitingRoomMessage"), 0);
        EXPECT_EQ(ben.alpha("enteringGame"), 0);
        EXPECT_EQ(ben.alpha("homeBtn"), 0.25);
        clock.advance(1000);
        EXPECT_EQ(store().postings(c.poster), c.posterLedger);
        EXPECT_EQ(store().postings(c.claimant), c.claimantLedger);
        auto house = store().postings("house");
        house.erase(house.begin(), house.begin() + static_cast<long>(houseBefore.size()));
        EXPECT_EQ(house, c.houseLedger);
        for (const auto& d : store().list(account::ledgerCollection(c.claimant)))
            EXPECT_EQ(d.body["description"], "Game ID: " + gameID);
        EXPECT_TRUE(ben.tablesOpened.empty());

        // With the game declined, a system event takes the player home.
        ben.engine().emitSystemEvent(engine::SystemEvent::ApplicationResume);
        ASSERT_TRUE(clock.advanceUntil([&] { return ben.scene() == "menu"; }, 2000));
    }
}

TEST_P(WaitingRoomStory, AnAcceptanceStoredAfterTheLastPollIsNotOverwritten) {
    store().insert("gameRequest-0", {{"accountCode", kAnn}});
    LiveDevice& ben = device(kBen);
    ben.enterRoom("0");
    ASSERT_TRUE(
        clock.advanceUntil([&] { return ben.room() && ben.room()->readyPolls() == 30; }, 200000));
    clock.advance(1000);
    const std::string gameID = ben.room()->gameID();
    // The poster accepts between the thirtieth poll and the tick that would decline.
    store().merge("game-0", gameID, {{"opponentReady", "YES"}});

    ASSERT_TRUE(clock.advanceUntil([&] { return !ben.tablesOpened.empty(); }, 10000));
    EXPECT_EQ(ben.tablesOpened[0], json({{"newGame", true},
                                         {"gameType", "0"},
                                         {"gameID", gameID},
                                         {"dealer", false},
                                         {"opponentName", kAnn}}));
    auto game = store().list("game-0").at(0).body;
    EXPECT_EQ(game["opponentReady"], "YES");
    EXPECT_FALSE(game.contains("winner"));
    EXPECT_EQ(ben.store->count(StoreOp::merge, "game-0"), 0);
    EXPECT_TRUE(store().list("transactions-" + kBen).empty());
}

}  // namespace
}  // namespace vesk::testing
