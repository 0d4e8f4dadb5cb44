// The command line of the game, for people who run and test it.
#include <gtest/gtest.h>

#include "app/BuildSettings.h"
#include "app/Options.h"
#include "app/ScriptedTaps.h"
#include "engine/Engine.h"
#include "support/TempDir.h"

#include <cstdlib>
#include <fstream>

namespace vesk::app {
namespace {

// The first command line leaves out the game type and the time scale so that their defaults show;
// the second one sets them.
TEST(Options, ReadsEveryOption) {
    std::string error;
    auto o = parseOptions(
        {"--documents", "/tmp/d", "--store", "sqlite:/tmp/s", "--size", "1920x1080", "--headless",
         "--run-for", "1500", "--screenshot", "a.png", "--after", "3000"},
        &error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->documents, "/tmp/d");
    EXPECT_EQ(o->store, "sqlite:/tmp/s");
    EXPECT_EQ(o->width, 1920);
    EXPECT_EQ(o->height, 1080);
    EXPECT_TRUE(o->headless);
    EXPECT_EQ(o->runForMs, 1500);
    EXPECT_EQ(o->screenshot, "a.png");
    EXPECT_EQ(o->afterMs, 3000);
    EXPECT_EQ(o->gameType, "0");
    // Zero can only mean that the option was not given, because "--time-scale 0" is refused on the
    // command line.
    EXPECT_EQ(o->timeScale, 0);

    o = parseOptions({"--scene", "waitingRoom", "--game-type", "45", "--time-scale", "2.5"},
                     &error);
    ASSERT_TRUE(o) << error;
    EXPECT_EQ(o->scene, "waitingRoom");
    EXPECT_EQ(o->gameType, "45");
    EXPECT_EQ(o->timeScale, 2.5);
    EXPECT_NE(usage().find("--game-type"), std::string::npos);
    EXPECT_NE(usage().find("--time-scale"), std::string::npos);
}

TEST(Options, TheDefaultWindowIsOneWhoseScreenUnitIsExact) {
    // A caller that does not want the message may pass null for it, as here with a command line
    // that parses.
    auto o = parseOptions({}, nullptr);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->width, 1280);
    EXPECT_EQ(o->height, 800);
    EXPECT_EQ(o->height % 160, 0);  // u = 5 with nothing rounded
}

// A refusal has to name the option at fault, so that the person typing can find it in a long
// command line.
TEST(Options, BadCommandLinesSayWhatIsWrong) {
    struct Case {
        std::vector<std::string> args;
        const char* mentions;
    };
    // The rows cover an unknown option, a missing value, a value that cannot be read and one that
    // reads well but is not allowed: 10x10 has the right form for a size and is refused all the
    // same.
    const Case cases[] = {
        {{"--frobnicate"}, "--frobnicate"},      {{"--size", "big"}, "--size"},
        {{"--size", "10x10"}, "--size"},         {{"--run-for"}, "--run-for"},
        {{"--after", "-5"}, "--after"},          {{"--documents"}, "--documents"},
        {{"--game-type", "7"}, "--game-type"},   {{"--game-type", "cpu"}, "--game-type"},
        {{"--time-scale", "0"}, "--time-scale"}, {{"--time-scale", "x"}, "--time-scale"},
    };
    for (const auto& c : cases) {
        // The text is new for each row, so a message left from an earlier row cannot satisfy the
        // check.
        std::string error;
        EXPECT_FALSE(parseOptions(c.args, &error)) << c.mentions;
        EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
    }
}

TEST(BuildSettings, FileThenEnvironmentAndKeysAreChecked) {
    testing::TempDir dir;
    auto file = dir / "settings.json";
    // The stream is a temporary that closes at the end of this statement, so the whole text is on
    // disk before the settings are loaded.
    std::ofstream(file) << R"({"storeAddress": "https://store.example", "storeApiKey": 5,
                               "playGamesLeaderboardIds": {"cpu": "L1"}})";
    ::setenv("VESK_STORE_SECRET", std::string(64, 'f').c_str(), 1);
    std::vector<std::string> warnings;
    // Loading has to happen while the variable is set; it is removed straight after so that later
    // tests in the process do not see it.
    BuildSettings s = loadBuildSettings(file, &warnings);
    ::unsetenv("VESK_STORE_SECRET");
    EXPECT_EQ(s.storeAddress, "https://store.example");
    EXPECT_EQ(s.storeApiKey, "");  // not a text: ignored, and said so
    EXPECT_EQ(s.storeSecretKey, std::string(64, 'f'));
    // The file names the leaderboard by game type, and "cpu" takes the first place in the array.
    EXPECT_EQ(s.playGamesLeaderboardIds[0], "L1");
    EXPECT_FALSE(warnings.empty());
    // A key needs the full 64 characters, and the case of its letters matters: 64 of "a" pass, 64
    // of "A" and 63 of "a" do not.
    EXPECT_TRUE(validStoreKey(std::string(64, 'a')));
    EXPECT_FALSE(validStoreKey(std::string(64, 'A')));
    EXPECT_FALSE(validStoreKey(std::string(63, 'a')));
    // Only the key from the environment is listed; the API key that was ignored leaves no empty
    // entry.
    EXPECT_EQ(s.secrets(), std::vector<std::string>{std::string(64, 'f')});
}

}  // namespace
}  // namespace vesk::app

namespace vesk::app {
namespace {

TEST(Options, TapsAreReadInOrderAndABadOneIsRefused) {
    std::string error;
    auto o = parseOptions({"--tap", "50@2000", "--tap", "withdrawBalanceBtn@0", "--tap", "a@b@7.5"},
                          &error);
    ASSERT_TRUE(o) << error;
    ASSERT_EQ(o->taps.size(), 3u);
    EXPECT_EQ(o->taps[0].viewId, "50");
    EXPECT_EQ(o->taps[0].atMs, 2000);
    EXPECT_EQ(o->taps[1].viewId, "withdrawBalanceBtn");
    EXPECT_EQ(o->taps[2].viewId, "a@b");
    EXPECT_EQ(o->taps[2].atMs, 7.5);
    // In turn: no "@", no view, no moment, a negative moment and a moment that is not a number.
    for (const char* bad : {"50", "@200", "50@", "50@-1", "50@soon"}) {
        EXPECT_FALSE(parseOptions({"--tap", bad}, &error)) << bad;
        EXPECT_NE(error.find("--tap"), std::string::npos) << bad;
    }
    EXPECT_FALSE(parseOptions({"--tap"}, &error));
    EXPECT_NE(usage().find("--tap ID@MS"), std::string::npos);
}

// Each view's handler notes its id and the engine's time, so the test sees both where a tap landed
// and when. The two rectangles lie apart, so a tap on one cannot reach the other.
TEST(ScriptedTaps, EachTapLandsOnItsViewAtItsMoment) {
    engine::EngineConfig config;
    config.documentsDirectory = std::filesystem::temp_directory_path();
    engine::Engine e(config);
    std::vector<std::pair<std::string, double>> tapped;
    for (const char* id : {"a", "b"}) {
        auto* r = e.stage().addRect(id[0] == 'a' ? 100 : 300, 100, 50, 50, {}, id);
        r->setTapHandler([&tapped, &e](engine::View& v) { tapped.emplace_back(v.id, e.now()); });
    }
    e.advance(100);
    // Moments are points on the engine's clock, not delays from this call: the clock stands at 100
    // and the tap for 500 lands near 500, not 600. The list is out of order on purpose.
    scheduleTaps(e, {{"b", 500}, {"a", 250}, {"a", 50}, {"missing", 300}});
    e.advance(1000);
    ASSERT_EQ(tapped.size(), 3u);
    EXPECT_EQ(tapped[0].first, "a");  // its moment had passed: at once
    // The moment 50 is already past at 100, so the tap comes with the next frame, at 100 + 16.67.
    EXPECT_NEAR(tapped[0].second, 100 + 1000.0 / 60, 1e-6);
    EXPECT_EQ(tapped[1].first, "a");
    EXPECT_NEAR(tapped[1].second, 250, 1000.0 / 60);
    EXPECT_EQ(tapped[2].first, "b");
    EXPECT_NEAR(tapped[2].second, 500, 1000.0 / 60);
    // A tap on a view that does not exist is logged and dropped, and the later tap on "b" still
    // lands.
    EXPECT_TRUE(e.log().contains("scripted tap on 'missing'"));
}

}  // namespace
}  // namespace vesk::app
