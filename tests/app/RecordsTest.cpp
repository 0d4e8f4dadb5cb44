// The player's records in the statistics file: beside the twelve counters, read leniently, and an
// older file without them reads as zeros.
#include "app/DocumentsFixture.h"
#include "app/LocalFiles.h"

namespace vesk::testing {
namespace {

using json = nlohmann::json;
using Records = DocumentsFixture;

// Settings with a readable account code keep start-up from drawing a new one, so that only the
// statistics file varies between these tests.
const char* const kSettings = R"({"soundOn":true,"accountCode":"987654321098","accountBalance":0})";

TEST_F(Records, AnOlderFileReadsAsZerosAndKeepsItsCounters) {
    writeFile("gameSettings.json", kSettings);
    writeFile("gameStatistics.json", R"({"cpuGamesPlayedCount": 4, "cpuGamesWonCount": 2})");
    auto d = device();
    d->app().start();
    EXPECT_TRUE(d->globals().records.empty());
    EXPECT_EQ(d->globals().cpuGamesPlayedCount, 4);
    // Recording a hand also writes the statistics file, which is why it can be read back at once
    // without a separate save.
    app::recordHand(d->app().localFiles(), "cpu.hard", {.won = true, .knocked = true});
    json s = readJson("gameStatistics.json");
    EXPECT_EQ(s["cpuGamesPlayedCount"], 4);
    EXPECT_EQ(s["cpuGamesWonCount"], 2);
    EXPECT_EQ(s["records"]["cpu.hard"]["handsPlayed"], 1);
    EXPECT_EQ(s["records"]["cpu.hard"]["knocks"], 1);
    // A key under which nothing was recorded is left out of the file instead of being written as
    // zeros.
    EXPECT_FALSE(s["records"].contains("cpu.normal"));
}

// A mix of hands and games is recorded on one device and compared as a whole on a second one, so
// both the sums and the way through the file are checked.
TEST_F(Records, HandsAndGamesAddUpAndHoldAfterARestart) {
    writeFile("gameSettings.json", kSettings);
    {
        auto d = device();
        d->app().start();
        const app::LocalFiles& f = d->app().localFiles();
        app::recordHand(f, "cpu.easy", {.won = true, .wentVesk = true});
        app::recordHand(f, "cpu.easy", {.won = false, .knocked = true, .undercutTaken = true});
        app::recordHand(f, "cpu.easy", {.won = true, .undercutGiven = true});
        // Won 104 to 40, won 100 to 90, lost, won 101 to 99: streaks 1, 2, 0, 1.
        app::recordGame(f, "cpu.easy", {true, 104, 40});
        // The best game is the widest winning margin: 104 - 40 = 64 stands against 100 - 90 = 10
        // and 101 - 99 = 2.
        app::recordGame(f, "cpu.easy", {true, 100, 90});
        // The loss sets the current streak back to 0 but leaves the longest at 2, and its margin
        // of 40 is not a candidate for the best game.
        app::recordGame(f, "cpu.easy", {false, 60, 100});
        app::recordGame(f, "cpu.easy", {true, 101, 99});
        // A game type that is none changes nothing.
        app::recordHand(f, "cpu", {.won = true});
        // "cpu" without a level is no record key, and neither is "7", so the map still has a
        // single entry after the restart.
        app::recordGame(f, "7", {true, 100, 0});
    }
    auto d = device();
    d->app().start();
    ASSERT_EQ(d->globals().records.size(), 1u);
    app::PlayerRecord expected{.handsPlayed = 3,
                               .handsWon = 2,
                               .knocks = 1,
                               .veskHands = 1,
                               .undercutsGiven = 1,
                               .undercutsTaken = 1,
                               .bestGame = 64,
                               .currentStreak = 1,
                               .longestStreak = 2};
    EXPECT_EQ(d->globals().records.at("cpu.easy"), expected);
}

// Damage is judged field by field: -2, "5" and 2.5 each read as zero, while the good 30 in the
// same record is kept. An entry under an unknown key, or one that is not an object, is dropped
// whole.
TEST_F(Records, DamagedRecordsReadAsZerosWithoutTouchingTheCounters) {
    writeFile("gameSettings.json", kSettings);
    writeFile("gameStatistics.json",
              R"({"cpuGamesPlayedCount": 3, "records": {"cpu.normal": {"handsPlayed": -2,
                  "handsWon": "5", "knocks": 2.5, "bestGame": 30}, "cpu.expert": {"handsPlayed": 9},
                  "0": [1, 2]}})");
    auto d = device();
    d->app().start();
    const auto& records = d->globals().records;
    EXPECT_EQ(d->globals().cpuGamesPlayedCount, 3);
    ASSERT_EQ(records.count("cpu.normal"), 1u);
    EXPECT_EQ(records.at("cpu.normal"), (app::PlayerRecord{.bestGame = 30}));
    EXPECT_EQ(records.count("cpu.expert"), 0u);
    EXPECT_EQ(records.count("0"), 0u);
}

// The level becomes part of the key only for games against the cpu; for game type "15" it is
// passed and has no effect.
TEST(RecordKeys, ByGameTypeAndCpuLevel) {
    EXPECT_EQ(app::recordKeyOf("cpu", game::CpuLevel::hard), "cpu.hard");
    EXPECT_EQ(app::recordKeyOf("15", game::CpuLevel::hard), "15");
    EXPECT_EQ(app::recordKeys().size(), 8u);
}

}  // namespace
}  // namespace vesk::testing
