// The banner-ad schedule, moved on by the turn timer's ticks.
#include <gtest/gtest.h>

#include "support/TableDevice.h"

namespace vesk::testing {
namespace {

using game::TurnPhase;
using Calls = std::vector<std::string>;

const std::string adMob = "AdMob ca-app-pub-0000000000000000/0000000000";

TEST(Ads, OnAndroidTheBannerComesAtTheSeventhTickOfTurnTimeAcrossGames) {
    TableDevice t({.platformName = "Android"});
    t.openGame();
    double start = t.untilPhase(TurnPhase::drawing);
    EXPECT_EQ(t.globals().adsCoordinator, 0);  // the deal is no turn time
    EXPECT_TRUE(t.ads->calls.empty());
    t.advance(start + 1000 - t.now());
    EXPECT_EQ(t.ads->calls, Calls{adMob});
    t.advance(2000);
    EXPECT_EQ(t.globals().adsCoordinator, 3);
    // Left after three ticks: the count waits for the next game.
    t.tap("homeBtn");
    t.advance(500);
    EXPECT_EQ(t.ads->calls, (Calls{adMob, "hide"}));
    t.openGame(false);
    EXPECT_EQ(t.ads->calls.size(), 2u);  // nothing to show yet
    double resumed = t.enteredAt();
    t.advance(resumed + 3980 - t.now());
    EXPECT_EQ(t.globals().adsCoordinator, 6);
    t.advance(20);
    EXPECT_EQ(t.ads->calls, (Calls{adMob, "hide", "show"}));
    EXPECT_EQ(t.globals().adsCoordinator, 8);
    t.advance(20000);
    EXPECT_EQ(t.globals().adsCoordinator, 8);
    // Once shown, every entry of the table shows it again at once, and every exit hides it.
    t.tap("homeBtn");
    t.advance(500);
    t.openGame(false);
    EXPECT_EQ(t.ads->calls, (Calls{adMob, "hide", "show", "hide", "show"}));
}

TEST(Ads, OnIosAnIAdFailureFallsBackToAdMob) {
    TableDevice t({.platformName = "iPhone OS"});
    ASSERT_TRUE(t.globals().ios);
    t.openGame();
    double start = t.untilPhase(TurnPhase::drawing);
    t.advance(start + 7000 - t.now());
    EXPECT_EQ(t.ads->calls, (Calls{"iAd 123456789 +listener", "show"}));
    ASSERT_TRUE(t.ads->listener);
    t.ads->listener({.isError = false});
    EXPECT_EQ(t.globals().adsCoordinator, 8);
    t.ads->listener({.isError = true});
    EXPECT_EQ(t.globals().adsCoordinator, 9);
    EXPECT_EQ(t.ads->calls.back(), "hide");
    t.advance(1000);  // the first tick after the failure starts AdMob
    EXPECT_EQ(t.ads->calls.back(), adMob);
    EXPECT_EQ(t.globals().adsCoordinator, 10);
    t.advance(4000);
    EXPECT_EQ(t.ads->calls.back(), adMob);
    t.advance(1000);  // the sixth: the banner again
    EXPECT_EQ(t.ads->calls.back(), "show");
    EXPECT_EQ(t.globals().adsCoordinator, 16);
    // A failure now leaves the schedule counting on without another banner.
    t.ads->listener({.isError = true});
    EXPECT_EQ(t.globals().adsCoordinator, 17);
    auto calls = t.ads->calls.size();
    t.advance(10000);
    EXPECT_EQ(t.globals().adsCoordinator, 27);
    EXPECT_EQ(t.ads->calls.size(), calls);
}

}  // namespace
}  // namespace vesk::testing
