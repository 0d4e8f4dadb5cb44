// Who claims whom: the request a searching device takes, the game a waiting poster accepts, three
// devices racing for one request, two posters that entered together, and leaving the room.
#include "RoomStory.h"

namespace vesk::testing {
namespace {

using live::WaitingRoomState;
using nlohmann::json;

bool settled(LiveDevice& d) {
    auto* r = d.room();
    return r && (r->state() == WaitingRoomState::awaitingGame ||
                 r->state() == WaitingRoomState::awaitingAcceptance);
}

// The bodies as a story compares them: a request's refresh time and its own id left out.
std::vector<json> bodies(const std::vector<store::StoredDocument>& docs) {
    std::vector<json> out;
    for (const auto& d : docs) {
        json b = d.body;
        if (d.body.contains("accountCode") && !d.body.contains("opponentCode")) {
            b.erase(live::kRefreshedTimeKey);
            b.erase(live::kRequestIdKey);
        }
        out.push_back(b);
    }
    return out;
}

TEST_P(WaitingRoomStory, ASearchClaimsTheFirstRequestOfAnotherPlayer) {
    struct Case {
        const char* name;
        std::vector<json> requests;  // in the store before Ann comes in
        std::string claimed;         // "": Ann posts a request of her own
        std::vector<json> left;
    };
    const json own{{"accountCode", kAnn}}, ben{{"accountCode", kBen}}, cid{{"accountCode", kCid}};
    const json house{{"accountCode", "house"}}, number{{"accountCode", 222222222222}},
        junk{{"accountCode", "22222222222x"}};
    // Refreshed 61 s and 59 s before Ann looks (a time below 0 here counts back from the moment
    // the request is stored): the first one's poster has gone.
    const json staleBen{{"accountCode", kBen}, {live::kRefreshedTimeKey, -61000}};
    const json freshBen{{"accountCode", kBen}, {live::kRefreshedTimeKey, -59000}};
    const json oddTime{{"accountCode", kBen}, {live::kRefreshedTimeKey, "yesterday"}};
    const Case cases[] = {
        // Her old request is a leftover: removed, and a fresh one of hers stands instead.
        {"own old request only", {own}, "", {own}},
        {"own, then another player's", {own, ben}, kBen, {}},
        {"two of other players", {ben, cid}, kBen, {cid}},
        {"nobody's requests are passed over",
         {house, number, junk, cid},
         kCid,
         {house, number, junk}},
        {"a request not refreshed for a minute is passed over",
         {staleBen, oddTime, cid},
         kCid,
         {{{"accountCode", kBen}}, {{"accountCode", kBen}}}},
        {"one refreshed within the minute is claimed", {freshBen, cid}, kBen, {cid}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string type = std::to_string(std::vector<int>{0, 5, 15, 45, 100, 0}[n++]);
        for (json r : c.requests) {
            if (r.contains(live::kRefreshedTimeKey) && r[live::kRefreshedTimeKey].is_number())
                r[live::kRefreshedTimeKey] = clock.wallMs() + r[live::kRefreshedTimeKey].get<int>();
            store().insert(live::requestCollection(type), r);
        }
        LiveDevice& ann = device(kAnn);
        ann.enterRoom(type);
        ASSERT_TRUE(clock.advanceUntil([&] { return settled(ann); }));
        EXPECT_EQ(bodies(store().list(live::requestCollection(type))), c.left);
        EXPECT_EQ(ann.room()->opponentName(), c.claimed);
        EXPECT_EQ(ann.room()->ownRequestPosted(), c.claimed.empty());
        if (c.claimed.empty()) {
            EXPECT_EQ(ann.room()->searchAttempts(), 5);
            EXPECT_EQ(store().list(live::requestCollection(type)).at(0).documentId,
                      ann.room()->requestId());
            // Home takes the new one away too.
            clock.advance(500);  // taps count once the room has faded in
            ASSERT_TRUE(ann.tap("homeBtn"));
            ASSERT_TRUE(clock.advanceUntil([&] { return ann.scene() == "menu"; }, 1000));
            clock.advance(500);
            EXPECT_TRUE(store().list(live::requestCollection(type)).empty());
        } else {
            EXPECT_EQ(ann.room()->searchAttempts(), 0);
            auto games = store().list(live::gameCollection(type));
            ASSERT_EQ(games.size(), 1u);
            EXPECT_EQ(games[0].body["opponentCode"], c.claimed);
        }
        ann.app().gotoScene("menu");
        clock.advance(600);
        for (const auto& r : store().list(live::requestCollection(type)))
            store().remove(live::requestCollection(type), r.documentId);
    }
}

TEST_P(WaitingRoomStory, APosterAcceptsOnlyAGameThatStillWaitsForIt) {
    LiveDevice& ann = device(kAnn);
    ann.enterRoom("0");
    ASSERT_TRUE(clock.advanceUntil([&] { return ann.room() && ann.room()->ownRequestPosted(); }));
    const json declined{{"accountCode", kBen},
                        {"opponentCode", kAnn},
                        {"opponentReady", "DECLINED"},
                        {"winner", kBen},
                        {"statusIndex", 0}};
    const json accepted{{"accountCode", kBen},
                        {"opponentCode", kAnn},
                        {"opponentReady", "YES"},
                        {"statusIndex", 0}};
    const json forCid{
        {"accountCode", kBen}, {"opponentCode", kCid}, {"opponentReady", "NO"}, {"statusIndex", 0}};
    // Waiting for her, but answering no request of hers, or one of another visit.
    const json noRequest{
        {"accountCode", kBen}, {"opponentCode", kAnn}, {"opponentReady", "NO"}, {"statusIndex", 0}};
    json otherRequest = noRequest;
    otherRequest[live::kRequestIdKey] = "an-older-request";
    // Naming her request, made by someone who never claimed it: it still stands.
    json unclaimed = noRequest;
    unclaimed[live::kRequestIdKey] = ann.room()->requestKey();
    const std::vector<json> wrong{declined, accepted, forCid, noRequest, otherRequest, unclaimed};
    for (const json& g : wrong)
        store().insert("game-0", g);
    clock.advance(20000);
    EXPECT_EQ(ann.state(), WaitingRoomState::awaitingGame);
    EXPECT_TRUE(ann.tablesOpened.empty());
    EXPECT_EQ(bodies(store().list("game-0")), wrong);
    EXPECT_GE(ann.store->count(StoreOp::find, "game-0"), 4);
    EXPECT_TRUE(ann.room()->ownRequestPosted());

    // Cid claims her request and makes the game that answers it.
    store().remove("gameRequest-0", ann.room()->requestId());
    const std::string mine =
        store().insert("game-0", {{"accountCode", kCid},
                                  {"opponentCode", kAnn},
                                  {"opponentReady", "NO"},
                                  {"statusIndex", 0},
                                  {live::kRequestIdKey, ann.room()->requestKey()}});
    ASSERT_TRUE(clock.advanceUntil([&] { return !ann.tablesOpened.empty(); }, 10000));
    // The one made without a claim is never taken, though it names her request and comes first.
    EXPECT_EQ(ann.tablesOpened[0]["gameID"], mine);
    EXPECT_EQ(store().list("game-0")[5].body["opponentReady"], "NO");
    EXPECT_EQ(ann.tablesOpened[0]["opponentName"], kCid);
    EXPECT_EQ(ann.tablesOpened[0]["dealer"], true);
    EXPECT_EQ(store().list("game-0").back().body["opponentReady"], "YES");
}

TEST_P(WaitingRoomStory, OfThreeDevicesOnlyOneClaimsTheRequestAndTheOtherWaitsInItsPlace) {
    LiveDevice& ann = device(kAnn);
    ann.enterRoom("0");
    ASSERT_TRUE(clock.advanceUntil([&] { return ann.room() && ann.room()->ownRequestPosted(); }));
    LiveDevice& ben = device(kBen);
    LiveDevice& cid = device(kCid);
    ben.enterRoom("0");
    cid.enterRoom("0");
    ASSERT_TRUE(clock.advanceUntil([&] {
        return !ann.tablesOpened.empty() &&
               (!ben.tablesOpened.empty() || !cid.tablesOpened.empty());
    }));
    LiveDevice& winner = ben.tablesOpened.empty() ? cid : ben;
    LiveDevice& loser = ben.tablesOpened.empty() ? ben : cid;
    EXPECT_EQ(ann.tablesOpened[0]["opponentName"], winner.code());
    EXPECT_EQ(winner.tablesOpened[0]["gameID"], ann.tablesOpened[0]["gameID"]);
    // Both tried; the one that lost searched on and now waits with its own request.
    EXPECT_EQ(ben.store->count(StoreOp::remove, "gameRequest-0"), 1);
    EXPECT_EQ(cid.store->count(StoreOp::remove, "gameRequest-0"), 1);
    EXPECT_EQ(store().list("game-0").size(), 1u);
    EXPECT_EQ(loser.state(), WaitingRoomState::awaitingGame);
    EXPECT_TRUE(loser.room()->ownRequestPosted());
    EXPECT_EQ(bodies(store().list("gameRequest-0")),
              (std::vector<json>{{{"accountCode", loser.code()}}}));
}

TEST_P(WaitingRoomStory, TwoPlayersWhoEnterTogetherMeetOnceTheYoungerRequestGivesWay) {
    LiveDevice& ann = device(kAnn);
    LiveDevice& ben = device(kBen);
    ann.enterRoom("5");
    ben.enterRoom("5");
    ASSERT_TRUE(clock.advanceUntil([&] {
        return ann.room() && ann.room()->ownRequestPosted() && ben.room() &&
               ben.room()->ownRequestPosted();
    }));
    const double posted = clock.now();
    auto requests = store().list("gameRequest-5");
    ASSERT_EQ(requests.size(), 2u);
    // Whose request is the older is the store's order (on a server, the two clients' clocks).
    const bool annFirst = requests[0].body["accountCode"] == kAnn;
    LiveDevice& older = annFirst ? ann : ben;
    LiveDevice& younger = annFirst ? ben : ann;
    clock.advance(25000);
    EXPECT_TRUE(ann.tablesOpened.empty());
    EXPECT_TRUE(ben.tablesOpened.empty());

    ASSERT_TRUE(clock.advanceUntil(
        [&] { return !ann.tablesOpened.empty() && !ben.tablesOpened.empty(); }, 60000));
    EXPECT_GE(clock.now() - posted, 30000);
    EXPECT_EQ(older.tablesOpened[0]["dealer"], true);
    EXPECT_EQ(younger.tablesOpened[0]["dealer"], false);
    EXPECT_EQ(younger.tablesOpened[0]["opponentName"], older.code());
    EXPECT_EQ(older.store->count(StoreOp::remove, "gameRequest-5"), 0);
    EXPECT_TRUE(store().list("gameRequest-5").empty());
    // The younger made the game and took both stakes, once.
    EXPECT_EQ(store().postings(kBen), std::vector<long long>{-5});
    EXPECT_EQ(store().postings(kAnn), std::vector<long long>{-5});
    EXPECT_EQ(store().postings("house"), std::vector<long long>{10});
}

TEST_P(WaitingRoomStory, HomeAfterTheClaimKeepsThePosterWaitingForItsGame) {
    LiveDevice& ann = device(kAnn);
    ann.enterRoom("0");
    ASSERT_TRUE(clock.advanceUntil([&] { return ann.room() && ann.room()->ownRequestPosted(); }));
    LiveDevice& ben = device(kBen);
    ben.enterRoom("0");
    ASSERT_TRUE(clock.advanceUntil([&] { return ben.room() && !ben.room()->gameID().empty(); }));
    ASSERT_FALSE(ann.room()->gameFound());

    // The request has gone: the game is on its way, and the way home stays.
    ASSERT_TRUE(ann.tap("homeBtn"));
    ASSERT_TRUE(clock.advanceUntil([&] { return ann.alpha("enteringGame") == 1; }, 2000));
    EXPECT_EQ(ann.scene(), "waitingRoom");
    EXPECT_EQ(ann.alpha("homeBtn"), 0.25);
    EXPECT_EQ(ann.alpha("waitingRoomMessage"), 0);

    ASSERT_TRUE(clock.advanceUntil(
        [&] { return !ann.tablesOpened.empty() && !ben.tablesOpened.empty(); }, 20000));
    EXPECT_EQ(ann.tablesOpened[0]["gameID"], ben.tablesOpened[0]["gameID"]);
}

TEST_P(WaitingRoomStory, LeavingBeforeAnyGameTakesTheOwnRequestAway) {
    LiveDevice& ann = device(kAnn);
    for (const char* how : {"system event", "home button"}) {
        SCOPED_TRACE(how);
        ann.enterRoom("0");
        ASSERT_TRUE(
            clock.advanceUntil([&] { return ann.room() && ann.room()->ownRequestPosted(); }));
        ASSERT_EQ(store().list("gameRequest-0").size(), 1u);
        if (std::string(how) == "system event")
            ann.engine().emitSystemEvent(engine::SystemEvent::ApplicationSuspend);
        else {
            clock.advance(500);
            ASSERT_TRUE(ann.tap("homeBtn"));
        }
        ASSERT_TRUE(clock.advanceUntil([&] { return ann.scene() == "menu"; }, 2000));
        clock.advance(500);
        EXPECT_TRUE(store().list("gameRequest-0").empty());
    }
    // A system event after the room is left does nothing more.
    ann.engine().emitSystemEvent(engine::SystemEvent::ApplicationResume);
    clock.advance(1000);
    EXPECT_EQ(ann.scene(), "menu");
}

TEST_P(WaitingRoomStory, WithoutAnAccountOrAKnownGameTypeTheRoomOnlyOffersTheWayHome) {
    struct Case {
        std::string code, type;
    };
    for (const Case& c : {Case{"", "0"}, Case{"house", "5"}, Case{kAnn, "7"}, Case{kAnn, "cpu"}}) {
        SCOPED_TRACE(c.code + " / " + c.type);
        LiveDevice& d = device(kAnn);
        d.app().globals().accountCode = c.code;
        d.enterRoom(c.type);
        clock.advance(6000);
        EXPECT_EQ(d.state(), WaitingRoomState::idle);
        EXPECT_EQ(d.store->count(StoreOp::list, live::requestCollection(c.type)), 0);
        ASSERT_TRUE(d.tap("homeBtn"));
        ASSERT_TRUE(clock.advanceUntil([&] { return d.scene() == "menu"; }, 2000));
    }
}

TEST_P(WaitingRoomStory, LeavingWhileAStepIsUnderWayLeavesNobodyWaitingForNothing) {
    struct Case {
        const char* name;
        StoreOp op;
        const char* collection;
        bool annWaits;  // Ann's request stands before Ben comes
        std::vector<json> requestsLeft;
        const char* gameLeft;  // the state of a game document made meanwhile; "": none
    };
    const json ann{{"accountCode", kAnn}};
    const Case cases[] = {
        {"while claiming", StoreOp::remove, "gameRequest-", true, {ann}, ""},
        {"while making the game", StoreOp::insert, "game-", true, {ann}, "DECLINED"},
        {"while posting the own request", StoreOp::insert, "gameRequest-", false, {}, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string type = std::to_string(std::vector<int>{0, 5, 15}[n++]);
        if (c.annWaits) store().insert(live::requestCollection(type), ann);
        LiveDevice& ben = device(kBen);
        // The player leaves (the app is suspended) just as the step goes out to the store.
        ben.store->failWhen = [&ben, &c, type](StoreOp op, const std::string& collection) {
            if (op == c.op && collection == c.collection + type && ben.room())
                ben.engine().emitSystemEvent(engine::SystemEvent::ApplicationSuspend);
            return false;
        };
        ben.enterRoom(type);
        ASSERT_TRUE(clock.advanceUntil([&] { return ben.scene() == "menu"; }, 20000));
        clock.advance(1000);
        EXPECT_EQ(bodies(store().list(live::requestCollection(type))), c.requestsLeft);
        auto games = store().list(live::gameCollection(type));
        if (*c.gameLeft) {
            ASSERT_EQ(games.size(), 1u);
            EXPECT_EQ(games[0].body["opponentReady"], c.gameLeft);
        } else {
            EXPECT_TRUE(games.empty());
        }
        EXPECT_TRUE(store().list("transactions-" + kBen).empty());
    }
}

}  // namespace
}  // namespace vesk::testing
