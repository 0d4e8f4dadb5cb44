// Wins reported to Google Play Games: its own ids, a sign-in first when the player is signed out.
#include <gtest/gtest.h>

#include "screens/Leaderboards.h"
#include "support/TestApp.h"

namespace vesk::testing {
namespace {

TEST(ReportWin, AndroidSignsInFirstAndSendsTheCounterOfTheWonType) {
    TempDir dir;
    auto net = std::make_shared<FakeGameNetwork::Shared>();
    engine::EngineConfig config;
    config.documentsDirectory = dir / "docs";
    config.platformName = "Android";
    engine::Engine engine(config);
    app::BuildSettings settings;
    settings.storeAddress = "sqlite:" + (dir / "store.sqlite").string();
    settings.playGamesLeaderboardIds = {"Lcpu", "L0", "L5", "L15", "L45", "L100"};
    settings.playGamesAchievementIds = {"Acpu", "A0", "A5", "A15", "A45", "A100"};
    app::App game(engine, settings, std::make_unique<FakeGameNetwork>(net));
    game.start();

    screens::reportWin(game, "cpu");  // the network has not started: nothing at all
    EXPECT_EQ(net->calls, std::vector<std::string>{"start"});

    net->startListener(app::GameNetworkAnswer{false, false});
    game.globals().level2GamesWonCount = 4;
    screens::reportWin(game, "15");
    EXPECT_EQ(net->calls, (std::vector<std::string>{"start", "score L15 4", "unlock A15"}));

    net->calls.clear();
    net->signedIn = false;
    screens::reportWin(game, "15");
    ASSERT_EQ(net->calls, std::vector<std::string>{"signIn"});
    net->signInListener(app::GameNetworkAnswer{true, false});  // a failed sign-in drops the report
    EXPECT_EQ(net->calls.size(), 1u);

    game.globals().level2GamesWonCount = 5;
    screens::reportWin(game, "15");
    net->signInListener(app::GameNetworkAnswer{false, false});
    EXPECT_EQ(net->calls,
              (std::vector<std::string>{"signIn", "signIn", "score L15 5", "unlock A15"}));
}

}  // namespace
}  // namespace vesk::testing
