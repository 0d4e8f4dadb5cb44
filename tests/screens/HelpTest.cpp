// The help pages: seventeen pages turned by two arrows with a cross-fade, page 1 on every entry.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "ScreenFixture.h"
#include "screens/Help.h"

namespace vesk::testing {
namespace {

struct Help : ScreenFixture {
    double alpha(int page) { return view("infoPage" + std::to_string(page))->alpha; }

    // The one page fully shown, every other one transparent; 0 when that is not so.
    int shownPage() {
        int shown = 0;
        for (int p = 1; p <= screens::kHelpPages; ++p) {
            if (alpha(p) == 1) {
                if (shown) return 0;
                shown = p;
            } else if (alpha(p) != 0) {
                return 0;
            }
        }
        return shown;
    }

    void tap(const char* arrow, int times = 1) {
        for (int i = 0; i < times; ++i) {
            engine().tapView(arrow);
            engine().advance(600);
        }
    }
};

TEST_F(Help, TheUnitIsTheHeightOver160RoundedDown) {
    struct Case {
        int height;
        double m;
    };
    for (Case c : {Case{480, 3}, Case{720, 4}}) {
        startDevice({}, c.height);
        go("info");
        const double W = c.height * 16 / 9;
        auto* page = view("infoPage1");
        EXPECT_DOUBLE_EQ(page->width, 200 * c.m) << c.height;  // 600 x 450 on 480, 800 x 600 on 720
        EXPECT_DOUBLE_EQ(page->height, 150 * c.m) << c.height;
        EXPECT_DOUBLE_EQ(page->x, W / 2);
        auto* next = view("nextPage");
        EXPECT_DOUBLE_EQ(next->x, W - 16 * c.m);
        EXPECT_DOUBLE_EQ(next->width, 32 * c.m);
        EXPECT_DOUBLE_EQ(next->rotation, 180);
        EXPECT_DOUBLE_EQ(view("previousPage")->y, 16 * c.m);
        auto* home = view("homeBtn");
        EXPECT_DOUBLE_EQ(home->x, W - 15 * c.m);
        EXPECT_DOUBLE_EQ(home->width, 30 * c.m);
        EXPECT_DOUBLE_EQ(home->alpha, 0.5);
    }
}

TEST_F(Help, ArrowsTurnOnePageAtATimeAndDoNotWrap) {
    startDevice();
    go("info");
    EXPECT_EQ(shownPage(), 1);
    struct Step {
        const char* arrow;
        int taps;
        int page;
    };
    for (Step s : {Step{"previousPage", 1, 1}, Step{"nextPage", 1, 2}, Step{"nextPage", 3, 5},
                   Step{"previousPage", 2, 3}, Step{"nextPage", 20, 17}, Step{"nextPage", 1, 17},
                   Step{"previousPage", 16, 1}, Step{"previousPage", 1, 1}}) {
        tap(s.arrow, s.taps);
        EXPECT_EQ(shownPage(), s.page) << s.arrow << " x" << s.taps;
    }
}

TEST_F(Help, TurningCrossFadesBothPagesAtOnce) {
    startDevice();
    go("info");
    engine().tapView("nextPage");
    engine().advance(250);
    EXPECT_NEAR(alpha(1), 0.5, 0.02);
    EXPECT_NEAR(alpha(2), 0.5, 0.02);
    engine().advance(260);
    EXPECT_EQ(shownPage(), 2);
}

TEST_F(Help, ATapDuringACrossFadeMovesOnAtOnceAndThePagePassedOverEndsTransparent) {
    startDevice();
    go("info");
    engine().tapView("nextPage");
    engine().advance(200);
    const double halfShown = alpha(2);
    ASSERT_GT(halfShown, 0);
    ASSERT_LT(halfShown, 1);
    engine().tapView("nextPage");
    engine().advance(50);
    EXPECT_LT(alpha(2), halfShown);  // page 2 turns back from where it stood
    EXPECT_GT(alpha(3), 0);
    engine().advance(600);
    EXPECT_EQ(shownPage(), 3);
}

TEST_F(Help, EveryEntryStartsOnPageOne) {
    startDevice();
    go("info");
    tap("nextPage", 4);
    ASSERT_EQ(shownPage(), 5);
    ASSERT_TRUE(engine().tapView("homeBtn"));
    engine().advance(600);
    EXPECT_EQ(current(), "menu");
    EXPECT_EQ(view("infoPage1"), nullptr);
    go("info");
    EXPECT_EQ(shownPage(), 1);
    EXPECT_EQ(engine().transitions().size(), 0u);
}

// The words of a page as the player reads them: the drawing's tags left out, lines joined.
std::string pageWords(int page) {
    std::ifstream in(std::string(VESK_SOURCE_DIR) + "/assets/help/infoPage" + std::to_string(page) +
                     ".svg.part");
    std::string svg((std::istreambuf_iterator<char>(in)), {});
    std::string words;
    bool inTag = false;
    for (char c : svg) {
        if (c == '<') inTag = true;
        if (!inTag) words += c == '\n' ? ' ' : c;
        if (c == '>') inTag = false;
    }
    return words;
}

TEST(HelpTexts, NameTheMenuButtonsByWhatTheyShow) {
    // The main menu's buttons are pictures (a star, an arrow, a trophy...): no page may send the
    // player looking for a word that is not on the screen.
    for (int page = 1; page <= screens::kHelpPages; ++page) {
        std::string words = pageWords(page);
        ASSERT_FALSE(words.empty()) << page;
        for (const char* unseen : {"New Game", "Resume", "leaderboard button"})
            EXPECT_EQ(words.find(unseen), std::string::npos) << "page " << page << ": " << unseen;
    }
    EXPECT_NE(pageWords(14).find("star"), std::string::npos);
    EXPECT_NE(pageWords(12).find("turning arrow"), std::string::npos);
}

}  // namespace
}  // namespace vesk::testing
