// A peer that breaks off or cheats while two players meet: a claimant gone before its stakes or
// right after its claim, a game written for a poster by someone who never claimed its request, an
// old game set back to "NO", a poster gone while its request still stands. Whoever plays honestly
// is charged only for a game that is played, and a game pays nothing without its stakes.
#include "RoomStory.h"

#include "live/AcceptedGames.h"

namespace vesk::testing {
namespace {

using live::WaitingRoomState;
using nlohmann::json;

bool waitingWithRequest(LiveDevice& d) {
    return d.room() && d.state() == WaitingRoomState::awaitingGame && d.room()->ownRequestPosted();
}

// Has `d` stop for good (killed) as the operation first goes out to the store, which then fails
// it; the story's clock drops the device at the next frame.
struct Killer {
    bool now = false;
    void arm(LiveDevice& d, StoreOp op, const std::string& collection) {
        d.store->failWhen = [this, op, collection](StoreOp o, const std::string& c) {
            if (o == op && c == collection) now = true;
            return now;
        };
    }
};

TEST_P(WaitingRoomStory, AClaimantGoneBeforeItsStakesGetsNoAcceptanceAndThePosterPostsAgain) {
    LiveDevice& ann = device(kAnn);
    ann.enterRoom("5");
    ASSERT_TRUE(clock.advanceUntil([&] { return waitingWithRequest(ann); }));
    const std::string firstRequest = ann.room()->requestKey();
    LiveDevice& ben = device(kBen);
    Killer killer;
    killer.arm(ben, StoreOp::insert, account::ledgerCollection(kBen));
    ben.enterRoom("5");
    ASSERT_TRUE(clock.advanceUntil([&] { return killer.now; }, 20000));
    kill(ben);
    auto games = store().list("game-5");
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0].body[live::kRequestIdKey], firstRequest);

    // Ann finds the game that answers her request, but no stake of hers for it: she waits for it
    // as long as Ben would wait for her, and then posts again.
    clock.advance(150000);
    EXPECT_TRUE(ann.tablesOpened.empty());
    EXPECT_TRUE(ann.room()->requestGoneWaiting());
    ASSERT_TRUE(clock.advanceUntil([&] { return waitingWithRequest(ann); }, 10000));
    EXPECT_NE(ann.room()->requestKey(), firstRequest);
    EXPECT_EQ(ann.alpha("waitingRoomMessage"), 1);
    EXPECT_EQ(store().list("game-5")[0].body["opponentReady"], "NO");
    EXPECT_TRUE(store().postings(kAnn).empty());
    EXPECT_TRUE(store().postings("house").empty());
}

TEST_P(WaitingRoomStory, AClaimantGoneRightAfterItsClaimLeavesThePosterToPostAgainAndMeetItLater) {
    LiveDevice& ann = device(kAnn);
    ann.enterRoom("5");
    ASSERT_TRUE(clock.advanceUntil([&] { return waitingWithRequest(ann); }));
    LiveDevice& ben = device(kBen);
    Killer killer;
    killer.arm(ben, StoreOp::insert, "game-5");
    ben.enterRoom("5");
    ASSERT_TRUE(clock.advanceUntil([&] { return killer.now; }, 20000));
    kill(ben);
    EXPECT_TRUE(store().list("gameRequest-5").empty());
    EXPECT_TRUE(store().list("game-5").empty());

    // Her refresh finds the request gone; no game comes within the 31 polls, so she posts again,
    // and Ben, started again, meets her.
    ASSERT_TRUE(clock.advanceUntil([&] { return ann.room()->requestGoneWaiting(); }, 25000));
    ASSERT_TRUE(clock.advanceUntil([&] { return waitingWithRequest(ann); }, 170000));
    LiveDevice& benAgain = device(kBen);
    benAgain.enterRoom("5");
    ASSERT_TRUE(clock.advanceUntil(
        [&] { return !ann.tablesOpened.empty() && !benAgain.tablesOpened.empty(); }, 20000));
    EXPECT_EQ(ann.tablesOpened[0]["gameID"], benAgain.tablesOpened[0]["gameID"]);
    EXPECT_EQ(store().postings(kAnn), std::vector<long long>{-5});
    EXPECT_EQ(store().postings(kBen), std::vector<long long>{-5});
    EXPECT_EQ(store().postings("house"), std::vector<long long>{10});
}

TEST_P(WaitingRoomStory, AGameWrittenForAPosterWithoutClaimingItsRequestIsNeverAccepted) {
    LiveDevice& ann = device(kAnn);
    ann.enterRoom("5");
    ASSERT_TRUE(clock.advanceUntil([&] { return waitingWithRequest(ann); }));
    // Cid reads her request and writes a game answering it, without claiming it or paying.
    const std::string forged =
        store().insert("game-5", {{"accountCode", kCid},
                                  {"opponentCode", kAnn},
                                  {"opponentReady", "NO"},
                                  {"statusIndex", 0},
                                  {live::kRequestIdKey, ann.room()->requestKey()}});
    clock.advance(12000);
    EXPECT_TRUE(ann.tablesOpened.empty());
    EXPECT_TRUE(ann.room()->ownRequestPosted());

    LiveDevice& ben = device(kBen);
    ben.enterRoom("5");
    ASSERT_TRUE(clock.advanceUntil(
        [&] { return !ann.tablesOpened.empty() && !ben.tablesOpened.empty(); }, 20000));
    EXPECT_EQ(ann.tablesOpened[0]["gameID"], ben.tablesOpened[0]["gameID"]);
    EXPECT_NE(ann.tablesOpened[0]["gameID"], forged);
    EXPECT_EQ(store().list("game-5")[0].body["opponentReady"], "NO");
    EXPECT_EQ(store().postings(kAnn), std::vector<long long>{-5});
    EXPECT_EQ(store().postings(kCid), std::vector<long long>{});
    EXPECT_EQ(store().postings("house"), std::vector<long long>{10});
}

TEST_P(WaitingRoomStory, AnOldGameSetBackToNoIsNeverAcceptedAgain) {
    LiveDevice& ann = device(kAnn);
    LiveDevice& ben = device(kBen);
    ann.enterRoom("5");
    ASSERT_TRUE(clock.advanceUntil([&] { return waitingWithRequest(ann); }));
    ben.enterRoom("5");
    ASSERT_TRUE(clock.advanceUntil(
        [&] { return !ann.tablesOpened.empty() && !ben.tablesOpened.empty(); }, 20000));
    const std::string old = ann.tablesOpened[0]["gameID"];

    // Back in the room, Ann waits again. Ben sets the old game back to "NO", names her new
    // request in it and claims that request: the game looks like a fresh one, with her stake.
    ann.app().gotoScene("menu");
    clock.advance(600);
    ann.enterRoom("5");
    ASSERT_TRUE(clock.advanceUntil([&] { return waitingWithRequest(ann); }));
    store().remove("gameRequest-5", ann.room()->requestId());
    store().merge("game-5", old,
                  {{"opponentReady", "NO"}, {live::kRequestIdKey, ann.room()->requestKey()}});
    clock.advance(30000);
    EXPECT_EQ(ann.tablesOpened.size(), 1u);
    EXPECT_EQ(store().list("game-5")[0].body["opponentReady"], "NO");
    EXPECT_EQ(store().postings(kAnn), std::vector<long long>{-5});
}

TEST_P(WaitingRoomStory, APosterStaysClaimableForAsLongAsItWaits) {
    LiveDevice& ann = device(kAnn);
    ann.enterRoom("5");
    ASSERT_TRUE(clock.advanceUntil([&] { return waitingWithRequest(ann); }));
    clock.advance(130000);
    LiveDevice& ben = device(kBen);
    ben.enterRoom("5");
    ASSERT_TRUE(clock.advanceUntil(
        [&] { return !ann.tablesOpened.empty() && !ben.tablesOpened.empty(); }, 20000));
    EXPECT_EQ(ben.tablesOpened[0]["opponentName"], kAnn);
}

TEST_P(WaitingRoomStory, APosterGoneWhileWaitingIsNotChargedByALaterClaimant) {
    LiveDevice& ann = device(kAnn);
    ann.enterRoom("5");
    ASSERT_TRUE(clock.advanceUntil([&] { return waitingWithRequest(ann); }));
    LiveDevice& ben = device(kBen);
    kill(ann);
    clock.advance(61000);

    ben.enterRoom("5");
    ASSERT_TRUE(clock.advanceUntil([&] { return waitingWithRequest(ben); }));
    // Ann's request is passed over: Ben waits with his own beside it.
    EXPECT_EQ(store().list("gameRequest-5").size(), 2u);
    EXPECT_TRUE(store().list("game-5").empty());
    clock.advance(200000);
    EXPECT_TRUE(store().postings(kAnn).empty());
    EXPECT_TRUE(store().postings(kBen).empty());
    EXPECT_TRUE(ben.tablesOpened.empty());
}

TEST_P(WaitingRoomStory, APlayerWhoseGameBeginsLeavesNoRequestAnywhere) {
    LiveDevice& ann = device(kAnn);
    LiveDevice& ben = device(kBen);
    ann.enterRoom("5");
    ASSERT_TRUE(clock.advanceUntil([&] { return waitingWithRequest(ann); }));
    // Requests of theirs in other rooms, as an earlier run of each, or another device of the
    // same player, might have left them while they were here.
    store().insert("gameRequest-15", {{"accountCode", kAnn}});
    store().insert("gameRequest-0", {{"accountCode", kBen}});
    store().insert("gameRequest-0", {{"accountCode", kCid}});
    ben.enterRoom("5");
    ASSERT_TRUE(clock.advanceUntil(
        [&] { return !ann.tablesOpened.empty() && !ben.tablesOpened.empty(); }, 20000));
    clock.advance(1000);
    for (const char* type : {"0", "5", "15", "45", "100"})
        for (const auto& r : store().list(live::requestCollection(type)))
            EXPECT_EQ(r.body["accountCode"], kCid) << type;
    EXPECT_EQ(store().list("gameRequest-0").size(), 1u);
}

// The way home is there at every moment of the room, and it always leads home.
TEST_P(WaitingRoomStory, HomeLeadsHomeAtEveryMomentOfTheRoom) {
    struct Case {
        const char* name;
        // Brings the room of the player who taps to the moment; gives that player.
        std::function<LiveDevice*(const std::string& type)> toMoment;
        int taps = 1;  // a tap that finds the own request just claimed says so and stays
    };
    int n = 0;
    auto code = [&n](int who) { return std::to_string(700000000000LL + 1000LL * n + who); };
    const Case cases[] = {
        {"posting, the store refusing the request",
         [&](const std::string& type) {
             LiveDevice& a = device(code(1));
             a.store->failWhen = [type](StoreOp op, const std::string& c) {
                 return op == StoreOp::insert && c == live::requestCollection(type);
             };
             a.enterRoom(type);
             until([&] { return a.room() && a.state() == WaitingRoomState::posting; });
             return &a;
         }},
        {"waiting with a request",
         [&](const std::string& type) {
             LiveDevice& a = device(code(1));
             a.enterRoom(type);
             until([&] { return waitingWithRequest(a); });
             return &a;
         }},
        {"the request just claimed, the game on its way",
         [&](const std::string& type) {
             LiveDevice& a = device(code(1));
             a.enterRoom(type);
             until([&] { return waitingWithRequest(a); });
             LiveDevice& b = device(code(2));
             Killer killer;
             killer.arm(b, StoreOp::insert, live::gameCollection(type));
             b.enterRoom(type);
             until([&] { return killer.now; });
             kill(b);
             return &a;
         },
         2},
        {"the request gone, no game yet",
         [&](const std::string& type) {
             LiveDevice& a = device(code(1));
             a.enterRoom(type);
             until([&] { return waitingWithRequest(a); });
             store().remove(live::requestCollection(type), a.room()->requestId());
             until([&] { return a.room()->requestGoneWaiting(); }, 25000);
             return &a;
         }},
        {"the claimant settling, the house's stake refused",
         [&](const std::string& type) {
             LiveDevice& a = device(code(1));
             a.enterRoom(type);
             until([&] { return waitingWithRequest(a); });
             LiveDevice& b = device(code(2));
             b.store->failWhen = [](StoreOp op, const std::string& c) {
                 return op == StoreOp::insert && c == "transactions-house";
             };
             b.enterRoom(type);
             until([&] { return b.room() && b.state() == WaitingRoomState::settling; });
             return &b;
         }},
        {"the claimant waiting for the acceptance, the poster failing to accept",
         [&](const std::string& type) {
             LiveDevice& a = device(code(1));
             a.store->failWhen = [type](StoreOp op, const std::string& c) {
                 return op == StoreOp::merge && c == live::gameCollection(type);
             };
             a.enterRoom(type);
             until([&] { return waitingWithRequest(a); });
             LiveDevice& b = device(code(2));
             b.enterRoom(type);
             until([&] { return a.room() && a.state() == WaitingRoomState::idle; }, 30000);
             EXPECT_EQ(b.state(), WaitingRoomState::awaitingAcceptance);
             return &b;
         }},
        {"the decline shown",
         [&](const std::string& type) {
             store().insert(live::requestCollection(type), {{"accountCode", code(1)}});
             LiveDevice& b = device(code(2));
             b.enterRoom(type);
             until([&] { return b.room() && b.state() == WaitingRoomState::declined; }, 200000);
             return &b;
         }},
    };
    const char* types[] = {"0", "5", "15", "45", "100", "0", "5"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string type = types[n];
        LiveDevice* d = c.toMoment(type);
        ASSERT_NE(d, nullptr);
        if (HasFatalFailure()) return;
        clock.advance(500);  // taps count once the room has faded in
        for (int t = 0; t < c.taps; ++t) {
            ASSERT_EQ(d->alpha("homeBtn"), 0.25) << "tap " << t + 1;
            ASSERT_TRUE(d->tap("homeBtn")) << "tap " << t + 1;
            clock.advance(700);
        }
        ASSERT_TRUE(clock.advanceUntil([&] { return d->scene() == "menu"; }, 2000));
        clock.advance(500);
        // Nothing of that player is left to claim.
        for (const auto& r : store().list(live::requestCollection(type)))
            EXPECT_NE(r.body["accountCode"], d->code());
        ++n;
    }
}

// A listening poster takes its game as soon as it is made, and for a stake as soon as its stake
// is stored, long before its next poll is due.
TEST_P(WaitingRoomStory, AListeningPosterTakesItsGameBeforeItsPollIsDue) {
    struct Case {
        const char* type;
        double takenWithinMs;  // of her posting; the poll that would find it comes later
    };
    int n = 0;
    for (const Case& c : {Case{"0", 8000}, Case{"5", 14000}}) {
        const std::string type = c.type;
        SCOPED_TRACE("game type " + type);
        LiveDevice& ann = device(std::to_string(810000000000LL + n), true);
        ann.enterRoom(type);
        ASSERT_TRUE(clock.advanceUntil([&] { return waitingWithRequest(ann); }));
        const double posted = clock.now();
        // Ben comes just after Ann's first poll: polling only, she would find his game at the
        // second, 10 s after posting.
        clock.advance(5100);
        LiveDevice& ben = device(std::to_string(820000000000LL + n++));
        // The house's stake is refused three times and sent again 0.5, 1 and 2 s later: Ann's
        // stake, posted after it, comes some 6 s after the game, between her polls at 10 s and
        // 15 s.
        auto refusals = std::make_shared<int>(3);
        ben.store->failWhen = [refusals](StoreOp op, const std::string& collection) {
            return op == StoreOp::insert && collection == "transactions-house" && (*refusals)-- > 0;
        };
        ben.enterRoom(type);
        // The feed answers in real time: the clock runs no faster than the wall clock meanwhile.
        ASSERT_TRUE(clock.advanceInRealTimeUntil([&] { return !ann.tablesOpened.empty(); }, 10000));
        EXPECT_LT(clock.now() - posted, c.takenWithinMs);
        ASSERT_TRUE(clock.advanceUntil([&] { return !ben.tablesOpened.empty(); }, 10000));
        EXPECT_EQ(ann.tablesOpened[0]["gameID"], ben.tablesOpened[0]["gameID"]);
    }
}

// A listening claimant enters its game as soon as the poster has accepted it, not at its next
// poll of the game (5 s after making it, or after its stakes).
TEST_P(WaitingRoomStory, AListeningClaimantEntersAsSoonAsThePosterAccepts) {
    int n = 0;
    for (const char* t : {"0", "5"}) {
        const std::string type = t;
        SCOPED_TRACE("game type " + type);
        LiveDevice& ann = device(std::to_string(830000000000LL + n), true);
        ann.enterRoom(type);
        ASSERT_TRUE(clock.advanceUntil([&] { return waitingWithRequest(ann); }));
        LiveDevice& ben = device(std::to_string(840000000000LL + n++), true);
        ben.enterRoom(type);
        // The feed answers in real time: the clock runs no faster than the wall clock meanwhile.
        ASSERT_TRUE(clock.advanceInRealTimeUntil([&] { return !ann.tablesOpened.empty(); }, 20000));
        const double accepted = clock.now();
        ASSERT_TRUE(clock.advanceInRealTimeUntil([&] { return !ben.tablesOpened.empty(); }, 10000));
        EXPECT_LT(clock.now() - accepted, 1500);
        EXPECT_EQ(ann.tablesOpened[0]["gameID"], ben.tablesOpened[0]["gameID"]);
    }
}

// The record of accepted games is one of the local files: damaged, it is kept aside and the game
// goes on with an empty record.
TEST(AcceptedGamesFile, KeepsItsGamesAndSetsADamagedFileAside) {
    TempDir dir;
    engine::DocumentFiles files(dir.path());
    engine::Log log;
    live::AcceptedGames record(files, log);
    EXPECT_FALSE(record.contains("g1"));
    ASSERT_TRUE(record.add("g1"));
    ASSERT_TRUE(record.add("g2"));
    EXPECT_TRUE(live::AcceptedGames(files, log).contains("g1"));
    EXPECT_FALSE(record.contains("g3"));

    for (const char* damaged : {"{not json", "[1,2]", R"({"games":[1]})", R"({"games":"g1"})"}) {
        SCOPED_TRACE(damaged);
        ASSERT_TRUE(files.write(live::kAcceptedGamesFile, damaged));
        EXPECT_FALSE(record.contains("g1"));
        EXPECT_FALSE(files.exists(live::kAcceptedGamesFile));
        ASSERT_TRUE(record.add("g4"));
        EXPECT_TRUE(record.contains("g4"));
    }
    int kept = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        kept += e.path().filename().string().find(".broken-") != std::string::npos;
    EXPECT_EQ(kept, 4);
}

}  // namespace
}  // namespace vesk::testing
