/*
 * Checks that the table's scene parameters survive the trip through JSON and that bad input costs
 * only the key it concerns. A set is written with toJson, damaged in some tests, and read back
 * with fromJson, which reports to a log instead of failing. Each test looks at both the fields and
 * the log, since a silent default would hide a broken caller.
 */
#include <gtest/gtest.h>
#include "table/GameParams.h"

namespace vesk::table {

// Every value sent differs from its default, so a key lost on either side shows up as a mismatch.
TEST(GameParams, RoundTripsEveryKey) {
    GameParams sent{
        .newGame = false, .gameType = "50", .gameID = "g1", .dealer = true, .opponentName = "Ann"};
    engine::Log log;
    GameParams got = GameParams::fromJson(sent.toJson(), log);
    EXPECT_FALSE(got.newGame);
    EXPECT_EQ(got.gameType, "50");
    EXPECT_EQ(got.gameID, "g1");
    EXPECT_TRUE(got.dealer);
    EXPECT_EQ(got.opponentName, "Ann");
    EXPECT_TRUE(log.lines().empty());
}

TEST(GameParams, BadKeyKeepsItsDefaultAndIsLogged) {
    struct Case {
        const char* key;
        engine::SceneParams value;  // null: the key is left out
        const char* logged;
    };
    // Values are not converted: a 1 for dealer must give the default false, where a conversion
    // would give true.
    const Case cases[] = {
        {"newGame", nullptr, "no parameter newGame"},
        {"newGame", "yes", "parameter newGame is string"},
        {"gameType", 0, "parameter gameType is number"},
        {"gameID", nullptr, "no parameter gameID"},
        {"dealer", 1, "parameter dealer is number"},
        {"opponentName", false, "parameter opponentName is boolean"},
    };
    for (const Case& c : cases) {
        engine::SceneParams params = GameParams{.newGame = false,
                                                .gameType = "0",
                                                .gameID = "g",
                                                .dealer = true,
                                                .opponentName = "Ben"}
                                         .toJson();
        if (c.value.is_null())
            params.erase(c.key);
        else
            params[c.key] = c.value;
        engine::Log log;
        GameParams got = GameParams::fromJson(params, log);
        // Expected values come from a fresh object, so this test follows a changed default;
        // NotAnObjectGivesTheDefaults pins the literal ones.
        GameParams defaults;
        const std::string key = c.key;
        EXPECT_EQ(got.newGame, key == "newGame" ? defaults.newGame : false) << key;
        EXPECT_EQ(got.gameType, key == "gameType" ? defaults.gameType : "0") << key;
        EXPECT_EQ(got.gameID, key == "gameID" ? defaults.gameID : "g") << key;
        EXPECT_EQ(got.dealer, key == "dealer" ? defaults.dealer : true) << key;
        EXPECT_EQ(got.opponentName, key == "opponentName" ? defaults.opponentName : "Ben") << key;
        EXPECT_TRUE(log.contains(c.logged)) << key;
        // Exactly one line: the four intact keys must not be reported.
        EXPECT_EQ(log.lines().size(), 1u) << key;
    }
}

TEST(GameParams, NotAnObjectGivesTheDefaults) {
    engine::Log log;
    GameParams got = GameParams::fromJson(engine::SceneParams::array(), log);
    EXPECT_TRUE(got.newGame);
    EXPECT_EQ(got.gameType, "cpu");
    EXPECT_EQ(got.gameID, "");
    EXPECT_FALSE(got.dealer);
    EXPECT_EQ(got.opponentName, "CPU");
    // One line for each of the five keys, not a single one for the wrong container.
    EXPECT_EQ(log.lines().size(), 5u);
}

}  // namespace vesk::table
