// Two players meet in the waiting room: one posts a request and waits, the other claims it, makes
// the game and its stakes, and both open the table on the same game document.
#include "RoomStory.h"

namespace vesk::testing {
namespace {

using live::WaitingRoomState;
using nlohmann::json;

TEST_P(WaitingRoomStory, AFreeGameFromTheMenuPairsTwoDevicesAtTheSameTable) {
    LiveDevice& ann = device(kAnn);
    ann.app().gotoScene("gameMenu");
    clock.advance(600);
    ASSERT_TRUE(ann.tap("freeGameBtn"));
    ASSERT_TRUE(clock.advanceUntil([&] { return ann.room(); }, 2000));
    // A fresh room: the waiting image, the home button dimmed, the entering image hidden.
    EXPECT_EQ(ann.room()->gameType(), "0");
    EXPECT_EQ(ann.alpha("waitingRoomMessage"), 1);
    EXPECT_EQ(ann.alpha("enteringGame"), 0);
    EXPECT_EQ(ann.alpha("homeBtn"), 0.25);

    // Five searches of an empty room, back to back, then her own request.
    ASSERT_TRUE(clock.advanceUntil([&] { return ann.state() == WaitingRoomState::awaitingGame; }));
    EXPECT_EQ(ann.room()->searchAttempts(), 5);
    EXPECT_EQ(ann.store->count(StoreOp::list, "gameRequest-0"), 5);
    EXPECT_TRUE(ann.room()->ownRequestPosted());
    auto requests = store().list("gameRequest-0");
    ASSERT_EQ(requests.size(), 1u);
    // Her code, the id she gave it and when she last showed she is there.
    json request = requests[0].body;
    EXPECT_EQ(request.value("accountCode", ""), kAnn);
    EXPECT_EQ(request.value(live::kRequestIdKey, ""), ann.room()->requestKey());
    EXPECT_LE(clock.wallMs() - request.value(live::kRefreshedTimeKey, 0LL), 20000);
    EXPECT_EQ(request.size(), 3u);
    EXPECT_EQ(ann.room()->requestId(), requests[0].documentId);

    clock.advance(7000);
    LiveDevice& ben = device(kBen);
    ben.enterRoom("0");
    ASSERT_TRUE(clock.advanceUntil([&] { return ben.room() && !ben.room()->gameID().empty(); }));
    // Ben claimed the request by removing it and made the game addressed to Ann.
    EXPECT_TRUE(store().list("gameRequest-0").empty());
    EXPECT_EQ(ben.alpha("enteringGame"), 1);
    EXPECT_EQ(ben.alpha("waitingRoomMessage"), 0);
    EXPECT_EQ(ben.alpha("homeBtn"), 0.25);
    auto games = store().list("game-0");
    ASSERT_EQ(games.size(), 1u);
    const std::string gameID = games[0].documentId;
    EXPECT_EQ(ben.room()->gameID(), gameID);
    EXPECT_EQ(games[0].body, json({{"accountCode", kBen},
                                   {"opponentCode", kAnn},
                                   {"opponentReady", "NO"},
                                   {"statusIndex", 0},
                                   {live::kRequestIdKey, ann.room()->requestKey()}}));

    ASSERT_TRUE(clock.advanceUntil(
        [&] { return !ann.tablesOpened.empty() && !ben.tablesOpened.empty(); }, 20000));
    EXPECT_EQ(ann.tablesOpened[0], json({{"newGame", true},
                                         {"gameType", "0"},
                                         {"gameID", gameID},
                                         {"dealer", true},
                                         {"opponentName", kBen}}));
    EXPECT_EQ(ben.tablesOpened[0], json({{"newGame", true},
                                         {"gameType", "0"},
                                         {"gameID", gameID},
                                         {"dealer", false},
                                         {"opponentName", kAnn}}));
    EXPECT_EQ(store().list("game-0")[0].body["opponentReady"], "YES");
    // A free game moves no money, and nothing is left in the room.
    EXPECT_TRUE(store().list("transactions-house").empty());
    clock.advance(1000);
    EXPECT_TRUE(store().list("gameRequest-0").empty());

    // Back in the room after the game: everything starts afresh (seen on the frame it opens).
    ann.enterRoom("0");
    for (int i = 0; i < 60 && !ann.room(); ++i)
        ann.engine().frame();
    ASSERT_NE(ann.room(), nullptr);
    EXPECT_EQ(ann.room()->searchAttempts(), 0);
    EXPECT_TRUE(ann.room()->requestId().empty());
    EXPECT_TRUE(ann.room()->gameID().empty());
    EXPECT_TRUE(ann.room()->opponentName().empty());
    EXPECT_FALSE(ann.room()->gameFound());
    EXPECT_FALSE(ann.room()->ownRequestPosted());
    EXPECT_EQ(ann.alpha("waitingRoomMessage"), 1);
    EXPECT_EQ(ann.alpha("enteringGame"), 0);
    EXPECT_EQ(ann.alpha("homeBtn"), 0.25);
}

TEST_P(WaitingRoomStory, AStakeOf15TakesBothStakesForTheHouseBeforeThePosterAccepts) {
    LiveDevice& ann = device(kAnn);
    ann.enterRoom("15");
    ASSERT_TRUE(clock.advanceUntil([&] { return ann.room() && ann.room()->ownRequestPosted(); }));
    LiveDevice& ben = device(kBen);
    ben.enterRoom("15");
    ASSERT_TRUE(clock.advanceUntil(
        [&] { return ben.room() && ben.state() == WaitingRoomState::awaitingAcceptance; }));
    // Ben's device posted Ben -15, the house +30 and Ann -15, each once the one before was
    // stored, before Ann has accepted.
    const std::string gameID = ben.room()->gameID();
    EXPECT_EQ(store().list("game-15")[0].body["opponentReady"], "NO");
    std::vector<std::string> ledgers;
    for (const auto& c : ben.store->calls)
        if (c.op == StoreOp::insert && c.collection.rfind("transactions-", 0) == 0)
            ledgers.push_back(c.collection);
    EXPECT_EQ(ledgers, (std::vector<std::string>{"transactions-" + kBen, "transactions-house",
                                                 "transactions-" + kAnn}));
    EXPECT_EQ(store().postings(kBen), std::vector<long long>{-15});
    EXPECT_EQ(store().postings("house"), std::vector<long long>{30});
    EXPECT_EQ(store().postings(kAnn), std::vector<long long>{-15});
    for (const std::string& who : {kAnn, kBen, std::string("house")}) {
        auto doc = store().list(account::ledgerCollection(who)).at(0).body;
        EXPECT_EQ(doc["description"], "Game ID: " + gameID);
        EXPECT_EQ(doc["payerEmailID"], "EmailID");
        EXPECT_EQ(doc["paymentID"], "PaymentID");
    }
    // While the game is being settled and waited for, a system event keeps the player here.
    ben.engine().emitSystemEvent(engine::SystemEvent::ApplicationSuspend);

    ASSERT_TRUE(clock.advanceUntil(
        [&] { return !ann.tablesOpened.empty() && !ben.tablesOpened.empty(); }, 20000));
    EXPECT_EQ(ann.tablesOpened[0]["gameID"], gameID);
    EXPECT_EQ(ann.tablesOpened[0]["gameType"], "15");
    EXPECT_EQ(ben.tablesOpened[0]["dealer"], false);
    EXPECT_EQ(store().balance("house"), 30);
}

INSTANTIATE_TEST_SUITE_P(Stores, WaitingRoomStory,
                         ::testing::Values(Backend::embedded, Backend::couch), backendName);

}  // namespace
}  // namespace vesk::testing
