// Numbers as rows of digit images: the seven-place amounts, the percentages and the row helper.
#include <gtest/gtest.h>

#include "ScreenFixture.h"
#include "screens/Glyphs.h"
#include "screens/Statistics.h"

namespace vesk::testing {
namespace {

using screens::amountGlyphs;
using screens::percentGlyphs;

// Checks how numbers become rows of digit images, first as lists of file names and then as views
// in a group. The expected names come from `glyphFiles`, given a string in which an underscore is
// a blank place. The later tests use a small group with a background and a button, so that a row's
// position, stacking order and replacement can be seen. They also check the image sizes on which
// the row's widths depend.
TEST(AmountGlyphs, SevenPlacesBlanksForTheLeadingOnesAndACommaAfterTheThousands) {
    struct Case {
        long long value;
        const char* shown;
    };
    // The comma takes one of the seven places, which leaves six digits and a largest value of
    // 999,999. Below 1000 the comma's place is blank as well, as in "____999".
    for (Case c : {Case{0, "______0"}, Case{7, "______7"}, Case{10, "_____10"},
                   Case{999, "____999"}, Case{1000, "__1,000"}, Case{1234, "__1,234"},
                   Case{56789, "_56,789"}, Case{123456, "123,456"}, Case{999999, "999,999"},
                   // Beyond the seven places: the nearer end.
                   Case{-5, "______0"}, Case{1000000, "999,999"}}) {
        EXPECT_EQ(amountGlyphs(c.value), glyphFiles(c.shown)) << c.value;
    }
}

TEST(PercentGlyphs, EveryDigitComesFromTheShareRoundedToTenths) {
    struct Case {
        int won, started;
        const char* shown;
    };
    // Rounding must come before the number is split into digits: 19.96 becomes 20.0, whereas
    // rounding the last digit alone could not carry. 1 of 2000 is 0.05 and rounds up to 0.1; 1 of
    // 2001 is just below and gives 0.0. With nothing started the share is zero rather than a
    // division by zero.
    for (Case c : {Case{1, 3, "33.3"}, Case{2, 3, "66.7"}, Case{1, 8, "12.5"},
                   Case{1, 16, "_6.3"},      // 6.25, the half goes up
                   Case{3, 3, "100.0"},      // five glyphs
                   Case{499, 2500, "20.0"},  // 19.96: the carry reaches the tens
                   Case{2499, 2500, "100.0"}, Case{1, 2000, "_0.1"}, Case{1, 2001, "_0.0"},
                   Case{0, 0, "_0.0"},  // never started
                   Case{0, 5, "_0.0"}}) {
        EXPECT_EQ(percentGlyphs(screens::shareWon(c.won, c.started)), glyphFiles(c.shown))
            << c.won << " of " << c.started;
    }
    EXPECT_EQ(percentGlyphs(250.0), glyphFiles("100.0"));  // more won than started
}

// A scene-like group: the background, a view above it, and rows shown between them.
struct GlyphRow : ::testing::Test {
    engine::Group root;
    const double u = 5;

    void SetUp() override {
        root.addRect(640, 360, 1280, 720, {}, "background");
        root.addImage("Home.png", 1200, 640, 100, 100, "homeBtn");
    }

    // A digit 50 pixels wide becomes 0.08 * 5 * 50 = 20 on screen, and a comma of 24 pixels
    // becomes 9.6.
    double width(const std::string& file) {
        return screens::kGlyphScale * u * screens::imagePixelSize(file).width;
    }
};

TEST_F(GlyphRow, RunsLeftToRightWithoutGapsCentredAndJustAboveTheBackground) {
    const auto files = glyphFiles("__1,234");
    screens::showGlyphRow(root, files, "accountBalance", 320, 590, u);

    // Six glyphs of 20 and a comma of 9.6 make 129.6, so the row starts at 320 - 64.8 = 255.2.
    double total = 0;
    for (const auto& f : files)
        total += width(f);
    double left = 320 - total / 2;
    ASSERT_EQ(root.children().size(), 2 + files.size());
    EXPECT_EQ(root.children()[0]->id, "background");
    EXPECT_EQ(root.children().back()->id, "homeBtn");
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto* g = root.findAs<engine::Image>("accountBalance" + std::to_string(i + 1));
        ASSERT_NE(g, nullptr) << i;
        // Index 0 is the background, so the glyphs take 1 to 7 and the button stays above them.
        EXPECT_EQ(root.indexOf(*g), i + 1);
        EXPECT_EQ(g->file, files[i]);
        auto px = screens::imagePixelSize(files[i]);
        EXPECT_DOUBLE_EQ(g->width, 0.08 * u * px.width);
        EXPECT_DOUBLE_EQ(g->height, 0.08 * u * px.height);
        EXPECT_DOUBLE_EQ(g->y, 590);
        // A view's x is its centre, hence the half width. The tolerance absorbs rounding that
        // builds up as widths are added.
        EXPECT_NEAR(g->x - g->width / 2, left, 1e-9) << i;
        left += g->width;
    }
    EXPECT_NEAR(left, 320 + total / 2, 1e-9);
}

TEST_F(GlyphRow, ANewRowReplacesEveryGlyphOfTheOldOneHoweverMany) {
    // Twelve glyphs are more than an amount has, so clearing only the seven places would leave 8
    // to 12 behind.
    screens::showGlyphRow(root, glyphFiles("123456789012"), "accountBalance", 320, 590, u);
    root.addImage("x.png", 0, 0, 1, 1, "accountBalance");  // the prefix alone is no glyph
    screens::showAmountGlyphs(root, 7, "accountBalance", 320, 590, u);
    for (int i = 8; i <= 12; ++i)
        EXPECT_EQ(root.find("accountBalance" + std::to_string(i)), nullptr) << i;
    int glyphCount = 0;
    // The prefix has 14 characters, so asking for a longer id counts numbered glyphs and leaves
    // out the view named by the prefix alone.
    for (const auto& v : root.children())
        glyphCount += v->id.rfind("accountBalance", 0) == 0 && v->id.size() > 14;
    EXPECT_EQ(glyphCount, 7);
    EXPECT_NE(root.find("accountBalance"), nullptr);
    EXPECT_EQ(root.findAs<engine::Image>("accountBalance7")->file, "7L.png");
}

TEST_F(GlyphRow, TheGlyphImagesHaveTheirDesignedSizes) {
    // 0.08u per pixel: a digit is 4u x 6.4u on screen.
    for (int d = 0; d <= 9; ++d) {
        auto px = screens::imagePixelSize(screens::digitGlyph(d));
        EXPECT_EQ(px.width, 50) << d;
        EXPECT_EQ(px.height, 80) << d;
    }
    // A blank is as wide as a digit, so 7 and 10 give rows of equal width and the units digit
    // stays in place.
    EXPECT_EQ(screens::imagePixelSize("spaceL.png").width, 50);
    EXPECT_EQ(screens::imagePixelSize("commaL.png").width, 24);
    EXPECT_EQ(screens::imagePixelSize("decimalPointL.png").width, 24);
    EXPECT_EQ(screens::imagePixelSize("statisticsHeader.png").width, 2000);  // read from the file
}

// A missing image yields a size of zero instead of an error.
TEST_F(GlyphRow, AnImageThatIsNotThereHasNoSize) {
    auto px = screens::imagePixelSize("noSuchImage.png");
    EXPECT_EQ(px.width, 0);
    EXPECT_EQ(px.height, 0);
}

}  // namespace
}  // namespace vesk::testing
