// The statistics screen: the counters of `globals` as glyph rows in a table of six columns.
#include <gtest/gtest.h>

#include "ScreenFixture.h"

namespace vesk::testing {
namespace {

struct Statistics : ScreenFixture {
    void SetUp() override { startDevice(); }
};

TEST_F(Statistics, EachGameTypeShowsStartedWonAndTheShareWonInItsColumn) {
    app::Globals& g = d->globals();
    g.cpuGamesPlayedCount = 3;
    g.cpuGamesWonCount = 1;
    g.freeGamesPlayedCount = 2500;
    g.freeGamesWonCount = 499;
    g.level1GamesPlayedCount = 16;
    g.level1GamesWonCount = 1;
    g.level3GamesPlayedCount = 123456;
    g.level3GamesWonCount = 56789;
    g.level4GamesPlayedCount = 3;
    g.level4GamesWonCount = 3;
    go("statistics");

    struct Column {
        const char* prefix;
        double centre;  // from the table's left edge, in units
        const char* started;
        const char* won;
        const char* share;
    };
    const double u = 5, x0 = (1280 - 200 * u) / 2, y0 = (720 - 103 * u) / 2;
    for (Column c : {Column{"cpuGames", 43, "______3", "______1", "33.3"},
                     Column{"freeGames", 71, "__2,500", "____499", "20.0"},
                     Column{"level1Games", 100, "_____16", "______1", "_6.3"},
                     Column{"level2Games", 128, "______0", "______0", "_0.0"},
                     Column{"level3Games", 157, "123,456", "_56,789", "46.0"},
                     Column{"level4Games", 185, "______3", "______3", "100.0"}}) {
        const std::string p = c.prefix;
        EXPECT_EQ(glyphs(p + "PlayedCount"), glyphFiles(c.started)) << p;
        EXPECT_EQ(glyphs(p + "WonCount"), glyphFiles(c.won)) << p;
        EXPECT_EQ(glyphs(p + "WonPer"), glyphFiles(c.share)) << p;
        struct Row {
            const char* suffix;
            double y;
        };
        for (Row r : {Row{"PlayedCount", 31}, Row{"WonCount", 61}, Row{"WonPer", 91}}) {
            auto* first = view(p + r.suffix + "1");
            auto* last = view(p + r.suffix + std::to_string(glyphs(p + r.suffix).size()));
            ASSERT_TRUE(first && last);
            EXPECT_DOUBLE_EQ(first->y, y0 + r.y * u) << p << r.suffix;
            double left = first->x - first->width / 2, right = last->x + last->width / 2;
            EXPECT_NEAR((left + right) / 2, x0 + c.centre * u, 1e-9) << p << r.suffix;
        }
    }
}

TEST_F(Statistics, TheScreenIsBuiltFromTheCountersOfEachEntry) {
    go("statistics");
    EXPECT_EQ(glyphs("cpuGamesPlayedCount"), glyphFiles("______0"));
    const auto& kids = view("background")->parent()->children();
    EXPECT_EQ(kids.front()->id, "background");
    EXPECT_EQ(kids.back()->id, "homeBtn");
    EXPECT_DOUBLE_EQ(view("homeBtn")->alpha, 0.5);
    auto* header = d->stage().findAs<engine::Image>("headerText");
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->file, "statisticsHeader.png");

    ASSERT_TRUE(engine().tapView("homeBtn"));
    engine().advance(600);
    EXPECT_EQ(current(), "menu");
    d->globals().cpuGamesPlayedCount = 1234;
    go("statistics");
    EXPECT_EQ(glyphs("cpuGamesPlayedCount"), glyphFiles("__1,234"));
}

}  // namespace
}  // namespace vesk::testing
