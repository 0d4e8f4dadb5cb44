// The menus' home buttons at every screen size the game is played at: the whole ring inside the
// screen, clear of its edges, where no corner can cut it.
#include <gtest/gtest.h>

#include "ScreenFixture.h"

namespace vesk::testing {
namespace {

struct ScreenEdges : ScreenFixture {};

TEST_F(ScreenEdges, TheHomeButtonStandsInsideTheScreenAtEverySize) {
    struct Size {
        int w, h;
    };
    for (Size size :
         {Size{1280, 800}, Size{1920, 1080}, Size{1024, 640}, Size{2436, 1125}, Size{854, 480}}) {
        width = size.w;
        startDevice({}, size.h);
        const double u = app::screenUnitOf(size.h);
        for (const char* scene : {"settings", "statistics", "gameMenu"}) {
            SCOPED_TRACE(std::string(scene) + " at " + std::to_string(size.w) + "x" +
                         std::to_string(size.h));
            go(scene);
            engine::View* home = view("homeBtn");
            ASSERT_NE(home, nullptr);
            EXPECT_GE(home->x - home->width / 2, u);
            EXPECT_GE(home->y - home->height / 2, u);
            EXPECT_LE(home->x + home->width / 2, size.w - u);
            EXPECT_LE(home->y + home->height / 2, size.h - u);
            ASSERT_TRUE(engine().tapView("homeBtn"));
            engine().advance(600);
            EXPECT_EQ(current(), "menu");
        }
    }
}

}  // namespace
}  // namespace vesk::testing
