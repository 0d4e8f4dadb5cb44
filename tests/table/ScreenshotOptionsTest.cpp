// The command-line options that take `vesk --screenshot` to a table: --scene, --seed, --autoplay.
#include <gtest/gtest.h>

#include "app/Options.h"

namespace vesk::testing {
namespace {

std::optional<app::Options> parse(std::vector<std::string> args, std::string* error = nullptr) {
    return app::parseOptions(args, error);
}

TEST(ScreenshotOptions, TakeTheGameSceneASeedAndAutoplay) {
    auto o = parse({"--scene", "game", "--seed", "4294967295", "--autoplay", "--screenshot",
                    "t.png", "--after", "160000"});
    ASSERT_TRUE(o);
    EXPECT_EQ(o->scene, "game");
    // This is 2^32 - 1, the largest seed accepted; one more is refused in the next test.
    EXPECT_EQ(o->seed, 4294967295u);
    EXPECT_TRUE(o->autoplay);
    auto plain = parse({});
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->scene.empty());
    EXPECT_FALSE(plain->seed);
    EXPECT_FALSE(plain->autoplay);
}

TEST(ScreenshotOptions, RefuseSeedsThatAreNoWholeNumberOfThirtyTwoBits) {
    // C's strtoul would skip the space in " 7", wrap "-1" round and stop quietly at the "x" of
    // "7x", so these cases demand a stricter parse.
    for (const char* bad : {"", "-1", "4294967296", "7x", "1.5", " 7"}) {
        // Fresh for each value, so a message left by an earlier one cannot satisfy the search for
        // "--seed".
        std::string error;
        EXPECT_FALSE(parse({"--seed", bad}, &error)) << bad;
        EXPECT_NE(error.find("--seed"), std::string::npos) << bad;
    }
    std::string error;
    EXPECT_FALSE(parse({"--seed"}, &error));
    EXPECT_FALSE(parse({"--scene"}, &error));
    // An empty scene is how the options show that none was given, so it cannot be asked for by
    // name.
    EXPECT_FALSE(parse({"--scene", ""}, &error));
}

}  // namespace
}  // namespace vesk::testing
