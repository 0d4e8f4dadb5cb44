// Pictures of the screens for a look by eye, not a test: run test_screens with
// VESK_PICTURE_DIR=/tmp/pictures, --gtest_also_run_disabled_tests and
// --gtest_filter='ScreenPictures.*'
// and open the PNGs (settings with a balance, statistics with figures, help pages 1 and 17, the
// game-type menu, at 1280 x 720 and on a small 854 x 480 screen).
#include <gtest/gtest.h>

#include <cstdlib>

#include "ScreenFixture.h"

namespace vesk::testing {
namespace {

struct ScreenPictures : ScreenFixture {
    std::filesystem::path out;

    void SetUp() override {
        const char* where = std::getenv("VESK_PICTURE_DIR");
        out = where && *where ? where : std::filesystem::temp_directory_path() / "vesk-pictures";
        std::filesystem::create_directories(out);
    }

    void picture(const std::string& name) {
        const std::string file = (out / (name + ".png")).string();
        ASSERT_TRUE(engine().screenshot(file)) << file;
        std::cout << "picture: " << file << "\n";
    }

    void allScreens(int height) {
        startDevice({}, height);
        const std::string size = std::to_string(height);
        app::Globals& g = d->globals();
        g.cpuGamesPlayedCount = 37;
        g.cpuGamesWonCount = 21;
        g.freeGamesPlayedCount = 1234;
        g.freeGamesWonCount = 617;
        g.level1GamesPlayedCount = 16;
        g.level1GamesWonCount = 1;
        g.level2GamesPlayedCount = 3;
        g.level2GamesWonCount = 3;
        g.level3GamesPlayedCount = 2500;
        g.level3GamesWonCount = 2499;
        postToOwnLedger(1250);
        postToOwnLedger(-15);

        go("gameMenu");
        picture("gameMenu-" + size);
        go("settings");
        engine().advance(500);
        picture("settings-" + size);
        go("statistics");
        picture("statistics-" + size);
        go("info");
        picture("help1-" + size);
        for (int i = 0; i < 16; ++i) {
            engine().tapView("nextPage");
            engine().advance(600);
        }
        picture("help17-" + size);
    }
};

TEST_F(ScreenPictures, DISABLED_EveryScreen) {
    allScreens(720);
    allScreens(480);
}

}  // namespace
}  // namespace vesk::testing
