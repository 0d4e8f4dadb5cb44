// The store failing at each step of the meeting: searches count the failure, polls try again at
// the next tick, a failed claim searches again, a failed creation puts the request back, postings
// are sent again until stored, and a step that cannot go on leaves the room waiting, never broken.
#include "RoomStory.h"

namespace vesk::testing {
namespace {

using live::WaitingRoomState;
using nlohmann::json;

// Fails the first `n` calls of one operation on one collection (all of them with n < 0).
std::function<bool(StoreOp, const std::string&)> failFirst(int n, StoreOp op,
                                                           const std::string& collection) {
    auto left = std::make_shared<int>(n);
    return [=](StoreOp o, const std::string& c) {
        if (o != op || c != collection) return false;
        if (*left < 0) return true;
        if (*left == 0) return false;
        --*left;
        return true;
    };
}

bool atTables(LiveDevice& a, LiveDevice& b) {
    return !a.tablesOpened.empty() && !b.tablesOpened.empty();
}

TEST_P(WaitingRoomStory, StepsThatFailAWhileStillEndWithBothAtTheTable) {
    struct Case {
        const char* name;
        bool onPoster;  // else on the claimant
        int times;
        StoreOp op;
        const char* collection;
    };
    const Case cases[] = {
        {"every search fails", true, -1, StoreOp::list, "gameRequest-5"},
        {"the own request is refused three times", true, 3, StoreOp::insert, "gameRequest-5"},
        {"two game polls fail", true, 2, StoreOp::find, "game-5"},
        {"the claim fails once", false, 1, StoreOp::remove, "gameRequest-5"},
        {"the creation fails once", false, 1, StoreOp::insert, "game-5"},
        {"the house's stake is refused three times", false, 3, StoreOp::insert,
         "transactions-house"},
        {"three ready polls fail", false, 3, StoreOp::fetch, "game-5"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case with players and a house of its own.
        LiveDevice& poster = device(std::to_string(511111111100 + n));
        LiveDevice& claimant = device(std::to_string(611111111100 + n++));
        (c.onPoster ? poster : claimant).store->failWhen = failFirst(c.times, c.op, c.collection);
        poster.enterRoom("5");
        ASSERT_TRUE(clock.advanceUntil(
            [&] { return poster.room() && poster.state() == WaitingRoomState::awaitingGame; }));
        claimant.enterRoom("5");
        ASSERT_TRUE(clock.advanceUntil([&] { return atTables(poster, claimant); }, 120000));
        EXPECT_EQ(poster.tablesOpened[0]["gameID"], claimant.tablesOpened[0]["gameID"]);
        // Each stake exactly once, whatever was sent again.
        EXPECT_EQ(store().postings(poster.code()), std::vector<long long>{-5});
        EXPECT_EQ(store().postings(claimant.code()), std::vector<long long>{-5});
        EXPECT_TRUE(store().list("gameRequest-5").empty());
        clock.remove(poster.engine());
        clock.remove(claimant.engine());
    }
    // Seven games, each of which gave the house its 10 once.
    EXPECT_EQ(store().balance("house"), 70);
}

TEST_P(WaitingRoomStory, ACreationThatCannotBeUndoneLeavesTheClaimantOnlyTheWayHome) {
    store().insert("gameRequest-0", {{"accountCode", kAnn}});
    LiveDevice& ben = device(kBen);
    ben.store->failWhen = [](StoreOp op, const std::string& c) {
        return op == StoreOp::insert && (c == "game-0" || c == "gameRequest-0");
    };
    ben.enterRoom("0");
    ASSERT_TRUE(
        clock.advanceUntil([&] { return ben.room() && ben.state() == WaitingRoomState::idle; }));
    EXPECT_EQ(ben.alpha("waitingRoomMessage"), 1);
    EXPECT_EQ(ben.alpha("enteringGame"), 0);
    EXPECT_EQ(ben.alpha("homeBtn"), 0.25);
    EXPECT_TRUE(ben.room()->opponentName().empty());
    clock.advance(20000);
    EXPECT_EQ(ben.state(), WaitingRoomState::idle);
    ASSERT_TRUE(ben.tap("homeBtn"));
    ASSERT_TRUE(clock.advanceUntil([&] { return ben.scene() == "menu"; }, 2000));
}

TEST_P(WaitingRoomStory, AFailedAcceptanceOrDeclineStopsThereAndPaysNothingMore) {
    LiveDevice& ann = device(kAnn);
    LiveDevice& ben = device(kBen);
    ann.store->failWhen = failFirst(-1, StoreOp::merge, "game-15");
    ben.store->failWhen = failFirst(-1, StoreOp::merge, "game-15");
    ann.enterRoom("15");
    ASSERT_TRUE(clock.advanceUntil([&] { return ann.room() && ann.room()->ownRequestPosted(); }));
    ben.enterRoom("15");
    ASSERT_TRUE(clock.advanceUntil(
        [&] { return ann.room() && ann.state() == WaitingRoomState::idle; }, 30000));
    // Ann found her game but could not accept it: she stays, entering, with only the way home.
    EXPECT_EQ(ann.alpha("enteringGame"), 1);
    EXPECT_EQ(ann.alpha("homeBtn"), 0.25);
    ann.engine().emitSystemEvent(engine::SystemEvent::ApplicationSuspend);

    ASSERT_TRUE(clock.advanceUntil(
        [&] { return ben.room() && ben.state() == WaitingRoomState::idle; }, 200000));
    // Ben's decline was not stored: no prize, no message.
    clock.advance(2000);
    EXPECT_EQ(ben.text("opponentDeclinedMessage"), "<none>");
    EXPECT_EQ(store().postings(kBen), std::vector<long long>{-15});
    EXPECT_EQ(store().postings("house"), std::vector<long long>{30});
    EXPECT_EQ(store().list("game-15").at(0).body["opponentReady"], "NO");
    EXPECT_EQ(ann.scene(), "waitingRoom");
    EXPECT_TRUE(ann.tablesOpened.empty());
    EXPECT_TRUE(ben.tablesOpened.empty());
}

TEST_P(WaitingRoomStory, WithNoStoreAtAllThePlayerWaitsAndCanStillGoHome) {
    store::StoreSettings nowhere = where();
    if (GetParam() == Backend::couch)
        nowhere.address = "http://127.0.0.1:" + std::to_string(freeLoopbackPort());
    else
        nowhere.address = "sqlite:/dev/null/store.sqlite";
    LiveDevice ann(nowhere, kAnn);
    clock.add(ann.engine());
    // The request is sent again at once after every refusal, so there is always one under way:
    // the clock waits for none of them.
    clock.answerTimeoutMs = 5;
    ann.enterRoom("0");
    clock.advance(3000);
    EXPECT_EQ(ann.state(), WaitingRoomState::posting);
    EXPECT_EQ(ann.room()->searchAttempts(), 5);
    EXPECT_FALSE(ann.room()->ownRequestPosted());
    ASSERT_TRUE(ann.tap("homeBtn"));
    ASSERT_TRUE(clock.advanceUntil([&] { return ann.scene() == "menu"; }, 2000));
    clock.remove(ann.engine());
}

}  // namespace
}  // namespace vesk::testing
