// The command line of the game, for people who run and test it.
#include <gtest/gtest.h>

#include "app/BuildSettings.h"
#include "app/Options.h"
#include "support/TempDir.h"

#include <cstdlib>
#include <fstream>

namespace vesk::app {
namespace {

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

TEST(Options, BadCommandLinesSayWhatIsWrong) {
    struct Case {
        std::vector<std::string> args;
        const char* mentions;
    };
    const Case cases[] = {
        {{"--frobnicate"}, "--frobnicate"},      {{"--size", "big"}, "--size"},
        {{"--size", "10x10"}, "--size"},         {{"--run-for"}, "--run-for"},
        {{"--after", "-5"}, "--after"},          {{"--documents"}, "--documents"},
        {{"--game-type", "7"}, "--game-type"},   {{"--game-type", "cpu"}, "--game-type"},
        {{"--time-scale", "0"}, "--time-scale"}, {{"--time-scale", "x"}, "--time-scale"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(parseOptions(c.args, &error)) << c.mentions;
        EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
    }
}

TEST(BuildSettings, FileThenEnvironmentAndKeysAreChecked) {
    testing::TempDir dir;
    auto file = dir / "settings.json";
    std::ofstream(file) << R"({"storeAddress": "https://store.example", "storeApiKey": 5,
                               "playGamesLeaderboardIds": {"cpu": "L1"}})";
    ::setenv("VESK_STORE_SECRET", std::string(64, 'f').c_str(), 1);
    std::vector<std::string> warnings;
    BuildSettings s = loadBuildSettings(file, &warnings);
    ::unsetenv("VESK_STORE_SECRET");
    EXPECT_EQ(s.storeAddress, "https://store.example");
    EXPECT_EQ(s.storeApiKey, "");  // not a text: ignored, and said so
    EXPECT_EQ(s.storeSecretKey, std::string(64, 'f'));
    EXPECT_EQ(s.playGamesLeaderboardIds[0], "L1");
    EXPECT_FALSE(warnings.empty());
    EXPECT_TRUE(validStoreKey(std::string(64, 'a')));
    EXPECT_FALSE(validStoreKey(std::string(64, 'A')));
    EXPECT_FALSE(validStoreKey(std::string(63, 'a')));
    EXPECT_EQ(s.secrets(), std::vector<std::string>{std::string(64, 'f')});
}

}  // namespace
}  // namespace vesk::app
