// Display names between two devices: each table names the opponent by the name that player
// chose, carried by the request and the game; a name from the other side that fails the check
// shows as that player's code. The documents stay keyed by the codes.
#include <gtest/gtest.h>

#include "LiveStory.h"
#include "RoomStory.h"

namespace vesk::testing {
namespace {

using nlohmann::json;

class LiveNames : public ::testing::TestWithParam<Backend> {};

TEST_P(LiveNames, EachTableShowsTheNameTheOtherPlayerChose) {
    LiveStory s;
    if (!s.setUp(GetParam(), true)) GTEST_SKIP();
    s.gameType = "0";
    s.poster->globals().displayName = "Ann";
    s.claimant->globals().displayName = "Zoë Lee-Smith";
    s.poster->app().gotoScene("waitingRoom", {{"newGame", true}, {"gameType", "0"}});
    ASSERT_TRUE(s.clock.advanceUntil(
        [&] {
            auto* room =
                dynamic_cast<live::WaitingRoom*>(s.poster->engine().scenes().currentScene());
            return room && room->matchmaking().ownRequestPosted();
        },
        20000));
    auto request = s.list(live::requestCollection("0"));
    std::erase_if(request, [&](const store::StoredDocument& r) {
        return r.body.value("accountCode", "") != s.poster->globals().accountCode;
    });
    ASSERT_EQ(request.size(), 1u);
    EXPECT_EQ(request[0].body.value("accountCode", ""), s.poster->globals().accountCode);
    EXPECT_EQ(request[0].body.value("accountName", ""), "Ann");

    s.claimant->app().gotoScene("waitingRoom", {{"newGame", true}, {"gameType", "0"}});
    ASSERT_TRUE(
        s.clock.advanceUntil([&] { return s.poster->atTable() && s.claimant->atTable(); }, 60000));
    // The server may hold games of other stories: this one is the claimant's.
    auto games = s.list(s.collection());
    std::erase_if(games, [&](const store::StoredDocument& g) {
        return g.body.value("accountCode", "") != s.claimant->globals().accountCode;
    });
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0].body["opponentCode"], s.poster->globals().accountCode);
    EXPECT_EQ(games[0].body["accountName"], "Zoë Lee-Smith");

    EXPECT_EQ(s.poster->state().opponentName, "Zoë Lee-Smith");
    EXPECT_EQ(s.claimant->state().opponentName, "Ann");
    // The name stands over the opponent's row once the deal is done.
    auto shows = [&](TableDevice& d, const std::string& name) {
        auto* t = dynamic_cast<engine::Text*>(d.view("Opponent"));
        return t && t->text == name;
    };
    EXPECT_TRUE(s.clock.advanceUntil(
        [&] { return shows(*s.claimant, "Ann") && shows(*s.poster, "Zoë Lee-Smith"); }, 60000));
}

INSTANTIATE_TEST_SUITE_P(Stores, LiveNames, ::testing::Values(Backend::embedded, Backend::couch),
                         backendName);

TEST_P(WaitingRoomStory, ANameFromTheOtherSideThatFailsTheCheckShowsAsTheirCode) {
    struct Case {
        json name;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"Ann\u202e", "a right-to-left override"},
        {"Ann\tLee", "a control character"},
        {"Seventeen letters", "seventeen characters"},
        {"", "empty"},
        {42, "not a text"},
    };
    LiveDevice& ben = device(kBen);
    for (const Case& c : cases) {
        std::string request =
            store().insert("gameRequest-0", {{"accountCode", kAnn}, {"accountName", c.name}});
        ben.tablesOpened.clear();
        ben.enterRoom("0");
        until([&] { return ben.room() && !ben.room()->gameID().empty(); });
        store().merge("game-0", ben.room()->gameID(), {{"opponentReady", "YES"}});
        until([&] { return !ben.tablesOpened.empty(); });
        EXPECT_EQ(ben.tablesOpened[0]["opponentName"], kAnn) << c.why;
        ben.app().gotoScene("menu");
        clock.advance(600);
    }
    // A name that passes is shown, not the code.
    store().insert("gameRequest-0", {{"accountCode", kAnn}, {"accountName", "Ann"}});
    ben.tablesOpened.clear();
    ben.enterRoom("0");
    until([&] { return ben.room() && !ben.room()->gameID().empty(); });
    store().merge("game-0", ben.room()->gameID(), {{"opponentReady", "YES"}});
    until([&] { return !ben.tablesOpened.empty(); });
    EXPECT_EQ(ben.tablesOpened[0]["opponentName"], "Ann");
}

}  // namespace
}  // namespace vesk::testing
