// The statistics screen: the counters of `globals` as glyph rows in a table of six columns.
#include <gtest/gtest.h>

#include "ScreenFixture.h"
#include "screens/Statistics.h"

namespace vesk::testing {
namespace {

// Puts counters and records into `globals`, opens the statistics screen and compares the glyph
// images and text lines it builds. The values have to be set before go("statistics"), because
// entering the screen is what turns them into views. Figures are compared as lists of glyph files,
// with `_` filling the unused places on the left. Positions are worked out from the table's own
// units.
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
    // The table is 200 by 103 units of 5 pixels, centred on a stage of 1280 by 720: 1000 by 515
    // pixels with its top left corner at (140, 102.5).
    const double u = 5, x0 = (1280 - 200 * u) / 2, y0 = (720 - 103 * u) / 2;
    // Shares are percentages rounded to one place: 499 of 2500 is 19.96 and shows 20.0, 1 of 16 is
    // 6.25 and shows 6.3. The level 2 counters are left untouched, so that column checks that 0 of
    // 0 gives 0.0 and not a division by zero.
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
        // Every figure of a column ends at one right edge: that of a count of seven places
        // without thousands centred on the column (28u wide), whatever its digits.
        for (Row r : {Row{"PlayedCount", 31}, Row{"WonCount", 61}, Row{"WonPer", 91}}) {
            auto* first = view(p + r.suffix + "1");
            // Glyph ids are numbered from 1, so the number of glyphs in the row is also the suffix
            // of its last one.
            auto* last = view(p + r.suffix + std::to_string(glyphs(p + r.suffix).size()));
            ASSERT_TRUE(first && last);
            EXPECT_DOUBLE_EQ(first->y, y0 + r.y * u) << p << r.suffix;
            // x is the middle of a glyph, so half its width leads to the right edge. For the first
            // column that is 140 + (43 + 14) * 5 = 425 pixels.
            EXPECT_NEAR(last->x + last->width / 2, x0 + (c.centre + 14) * u, 1e-9) << p << r.suffix;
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
    // The counter changes while the menu is showing, so a screen kept from the first visit would
    // still show 0 here.
    d->globals().cpuGamesPlayedCount = 1234;
    go("statistics");
    EXPECT_EQ(glyphs("cpuGamesPlayedCount"), glyphFiles("__1,234"));
}

TEST_F(Statistics, TheRecordsStandUnderTheTableOneLineForEachCpuLevelAndOneForLiveGames) {
    app::Globals& g = d->globals();
    g.records["cpu.hard"] = {.handsPlayed = 12,
                             .handsWon = 7,
                             .knocks = 5,
                             .veskHands = 1,
                             .undercutsGiven = 2,
                             .undercutsTaken = 1,
                             .bestGame = 57,
                             .currentStreak = 1,
                             .longestStreak = 3};
    g.records["5"] = {.handsPlayed = 4, .handsWon = 1, .bestGame = 10};
    g.records["100"] = {.handsPlayed = 2, .handsWon = 2, .bestGame = 30};
    go("statistics");
    auto line = [&](int n) {
        auto* text = dynamic_cast<engine::Text*>(view("record" + std::to_string(n)));
        return text ? text->text : std::string("(none)");
    };
    EXPECT_EQ(line(1), screens::recordLine("CPU Easy", {}));
    EXPECT_EQ(line(3),
              "CPU Hard: hands 7 won of 12, knocks 5, Vesk 1, undercuts 2 given, 1 taken, best "
              "game +57, streak 1 (longest 3)");
    EXPECT_EQ(line(4),
              "Live: hands 3 won of 6, knocks 0, Vesk 0, undercuts 0 given, 0 taken, best game "
              "+30, streak 0 (longest 0)");
    const double u = 5, y0 = (720 - 103 * u) / 2;
    // The table ends at 102.5 + 515 = 617.5, so the four lines have to fit between there and the
    // stage's lower edge at 720.
    EXPECT_GT(view("record1")->y, y0 + 103 * u);
    EXPECT_LT(view("record4")->y + view("record4")->height / 2, 720);
}

}  // namespace
}  // namespace vesk::testing
