// A friend's table: one player opens a private table of a game type and is told its code, a
// friend types the code and the two meet through the same documents as in the open room, with
// the stakes; a stranger's search passes over the private table, and a code that leads nowhere
// says so.
#include <cctype>

#include "LiveStory.h"
#include "RoomStory.h"
#include "app/TableCode.h"

namespace vesk::testing {
namespace {

using live::WaitingRoomState;
using nlohmann::json;

// The code as the opener's room shows it: "Your private table's code is XXXXXX: ...".
std::string shownCode(LiveDevice& d) {
    const std::string text = d.text("waitingWhere");
    const std::string before = "code is ";
    auto at = text.find(before);
    return at == std::string::npos ? "" : text.substr(at + before.size(), 6);
}

void typeCode(LiveDevice& d, const std::string& code) {
    for (char c : code)
        d.engine().text(std::string(1, static_cast<char>(std::tolower(c))));
    d.engine().key({.key = "return"});
}

TEST_P(WaitingRoomStory, AFriendJoinsAPrivateTableByItsCodeAndAStrangerPassesItOver) {
    LiveDevice& ann = device(kAnn);
    ann.app().gotoScene("gameMenu");
    clock.advance(600);
    ASSERT_TRUE(ann.tap("privateTableBtn"));
    clock.advance(300);
    EXPECT_EQ(ann.text("privateTable"), "Private table: choose its game");
    ASSERT_TRUE(ann.tap("Game5Btn"));
    until([&] { return ann.room() && ann.state() == WaitingRoomState::awaitingGame; });
    // Straight to its own request: a private table never searches the room.
    EXPECT_EQ(ann.store->count(StoreOp::list, "gameRequest-5"), 0);
    const std::string code = shownCode(ann);
    ASSERT_TRUE(app::isTableCode(code)) << ann.text("waitingWhere");
    auto requests = store().list("gameRequest-5");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body["accountCode"], kAnn);
    EXPECT_EQ(requests[0].body["tableCode"], code);

    // A stranger in the same room passes over it, when searching and when it relists.
    LiveDevice& cid = device(kCid);
    cid.enterRoom("5");
    until([&] { return cid.room() && cid.state() == WaitingRoomState::awaitingGame; });
    EXPECT_TRUE(cid.room()->ownRequestPosted());
    EXPECT_EQ(cid.room()->searchAttempts(), 5);
    clock.advance(35000);
    EXPECT_EQ(cid.state(), WaitingRoomState::awaitingGame);
    EXPECT_TRUE(cid.room()->ownRequestPosted());
    EXPECT_EQ(ann.state(), WaitingRoomState::awaitingGame);

    // The friend types the code on the game-type menu (in lower case) and joins.
    LiveDevice& ben = device(kBen);
    ben.app().gotoScene("gameMenu");
    clock.advance(600);
    ASSERT_TRUE(ben.tap("joinTableBtn"));
    clock.advance(300);
    typeCode(ben, code);
    until([&] { return !ann.tablesOpened.empty() && !ben.tablesOpened.empty(); });
    const std::string gameID = ann.tablesOpened[0]["gameID"];
    EXPECT_EQ(ann.tablesOpened[0], json({{"newGame", true},
                                         {"gameType", "5"},
                                         {"gameID", gameID},
                                         {"dealer", true},
                                         {"opponentName", kBen}}));
    EXPECT_EQ(ben.tablesOpened[0]["gameID"], gameID);
    EXPECT_EQ(ben.tablesOpened[0]["gameType"], "5");
    EXPECT_EQ(ben.tablesOpened[0]["opponentName"], kAnn);
    // The stakes of the type, as in the open room.
    EXPECT_EQ(store().postings(kBen), (std::vector<long long>{-5}));
    EXPECT_EQ(store().postings(kAnn), (std::vector<long long>{-5}));
    EXPECT_EQ(store().postings(account::kHouseAccount), (std::vector<long long>{10}));
    // The stranger still waits on its own request, which is all the room holds now.
    EXPECT_EQ(cid.state(), WaitingRoomState::awaitingGame);
    requests = store().list("gameRequest-5");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body["accountCode"], kCid);
}

TEST_P(WaitingRoomStory, ACodeThatLeadsNowhereSaysSoAndTheWayHomeStays) {
    LiveDevice& ben = device(kBen);
    // Joins from the menu, and says what the room tells when it has given up; home again then.
    auto join = [&](const std::string& code) {
        ben.app().gotoScene("waitingRoom", {{"newGame", true}, {"tableCode", code}});
        until([&] { return ben.room() && ben.state() == WaitingRoomState::idle; });
        clock.advance(600);
        std::string said = ben.text("tableCodeProblem");
        EXPECT_EQ(ben.alpha("homeBtn"), 0.25);
        EXPECT_EQ(ben.alpha("waitingRoomMessage"), 0);
        EXPECT_TRUE(ben.tap("homeBtn"));
        until([&] { return ben.scene() == "menu"; });
        clock.advance(600);
        return said;
    };
    // No table has ever had this code.
    EXPECT_EQ(join("ACDEFG"), "No open table has the code ACDEFG");

    // A table its opener has left: the request went with the opener.
    LiveDevice& ann = device(kAnn);
    ann.app().gotoScene("waitingRoom",
                        {{"newGame", true}, {"gameType", "0"}, {"privateTable", true}});
    until([&] { return ann.room() && ann.state() == WaitingRoomState::awaitingGame; });
    const std::string code = shownCode(ann);
    clock.advance(600);  // the room has faded in
    ASSERT_TRUE(ann.tap("homeBtn"));
    until([&] { return ann.scene() == "menu"; });
    EXPECT_TRUE(store().list("gameRequest-0").empty());
    EXPECT_EQ(join(code), "No open table has the code " + code);

    // A table whose opener has gone without withdrawing it: its request is a minute old.
    store().insert("gameRequest-45", {{"accountCode", kAnn},
                                      {"tableCode", "RTUVWX"},
                                      {live::kRefreshedTimeKey, clock.wallMs() - 61000}});
    EXPECT_EQ(join("RTUVWX"), "The table RTUVWX is no longer open");
    EXPECT_EQ(store().list("gameRequest-45").size(), 1u);  // nothing claimed

    // A table taken by another friend first: the claim fails, and the table is no longer open.
    store().insert("gameRequest-15", {{"accountCode", kAnn}, {"tableCode", "HJKMNP"}});
    ben.store->failWhen = [](StoreOp op, const std::string& c) {
        return op == StoreOp::remove && c == "gameRequest-15";
    };
    EXPECT_EQ(join("HJKMNP"), "The table HJKMNP is no longer open");
}

}  // namespace
}  // namespace vesk::testing

namespace vesk::testing {
namespace {

class FriendAtTheTable : public ::testing::TestWithParam<Backend> {};

// The whole way with the real tables: the opener's code, typed by the friend, ends in one game
// dealt alike on both devices, each naming the other.
TEST_P(FriendAtTheTable, TheCodeTypedByTheFriendEndsInOneGameDealtAlike) {
    LiveStory s;
    if (!s.setUp(GetParam(), false)) GTEST_SKIP();
    s.gameType = "0";
    s.poster->globals().displayName = "Ann";
    s.poster->app().gotoScene("waitingRoom",
                              {{"newGame", true}, {"gameType", "0"}, {"privateTable", true}});
    std::string code;
    ASSERT_TRUE(s.clock.advanceUntil(
        [&] {
            auto* room =
                dynamic_cast<live::WaitingRoom*>(s.poster->engine().scenes().currentScene());
            if (!room || !room->matchmaking().ownRequestPosted()) return false;
            auto* where = dynamic_cast<engine::Text*>(s.poster->view("waitingWhere"));
            auto at = where ? where->text.find("code is ") : std::string::npos;
            if (at != std::string::npos) code = where->text.substr(at + 8, 6);
            return !code.empty();
        },
        20000));
    ASSERT_TRUE(app::isTableCode(code));

    s.claimant->app().gotoScene("gameMenu");
    s.clock.advance(600);
    ASSERT_TRUE(s.claimant->tap("joinTableBtn"));
    s.clock.advance(300);
    for (char c : code)
        s.claimant->engine().text(std::string(1, c));
    s.claimant->engine().key({.key = "return"});
    ASSERT_TRUE(
        s.clock.advanceUntil([&] { return s.poster->atTable() && s.claimant->atTable(); }, 60000));
    EXPECT_EQ(s.poster->state().gameID, s.claimant->state().gameID);
    EXPECT_EQ(s.claimant->state().opponentName, "Ann");
    EXPECT_EQ(s.poster->state().opponentName, s.claimant->globals().accountCode);
    // The first turn comes to the friend once the opener's shuffles are dealt from.
    ASSERT_TRUE(s.clock.advanceUntil(
        [&] { return s.claimant->state().turnPhase == game::TurnPhase::drawing; }, 60000));
    expectSameTable(*s.poster, *s.claimant, "after the first deal");
}

INSTANTIATE_TEST_SUITE_P(Stores, FriendAtTheTable,
                         ::testing::Values(Backend::embedded, Backend::couch), backendName);

}  // namespace
}  // namespace vesk::testing
