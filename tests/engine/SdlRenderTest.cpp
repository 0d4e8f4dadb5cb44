// The tree as it comes out in pixels, drawn by the software renderer into memory.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "SdlTestSupport.h"
#include "engine/Platform.h"
#include "engine/sdl/MeasureText.h"
#include "engine/sdl/SoftwareCanvas.h"

namespace vesk::engine {
namespace {

using sdltest::ScratchDir;

// Builds small view trees, draws them into a 160 by 120 canvas in memory and checks the result by
// single pixels, by the canvas's counters and by lines in the log. The fixture gives each test a
// fresh log, scratch folder, canvas and empty stage; a test writes its pictures, adds views, calls
// draw and reads pixels back, often changing a view and drawing again. Blending is compared both
// with a formula and with SDL's own software renderer. The text tests build on the same fixture
// and are skipped where no font is found.
constexpr Color kRed{255, 0, 0, 255};
constexpr Color kBlue{0, 0, 255, 255};
constexpr Color kWhite{255, 255, 255, 255};

// Packed as 0xAARRGGBB, the order writePng stores, so the same values serve to write pictures and
// to check a saved one.
constexpr std::uint32_t kOpaqueRed = 0xffff0000;
constexpr std::uint32_t kOpaqueGreen = 0xff00ff00;
constexpr std::uint32_t kOpaqueBlue = 0xff0000ff;
constexpr std::uint32_t kOpaqueWhite = 0xffffffff;

class CanvasTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sdltest::useDummyDrivers();
        // The dummy drivers are named before the canvas is made, because SDL reads these
        // environment variables when a subsystem starts.
        canvas = std::make_unique<sdl::SoftwareCanvas>(160, 120, log, dir.resolver());
        // A fatal failure in SetUp keeps the test body from running, so no test draws on a canvas
        // that is not ok.
        ASSERT_TRUE(canvas->ok());
        stage = std::make_shared<Group>();
    }

    // Each render starts again from black. ImageOpacityAndItsOwnTransparency relies on it: white
    // at half opacity reads 128 there only because the white of the draw before is gone.
    void draw() { canvas->render(*stage); }
    Color at(int x, int y) const { return canvas->pixel(x, y); }

    // Pictures for the image tests, in the canvas's asset folder.
    void picture(const std::string& name, int w, int h,
                 const std::function<std::uint32_t(int, int)>& argb) {
        // A failed write marks the test as failed but leaves only this helper; the test body goes
        // on.
        ASSERT_TRUE(sdltest::writePng(dir / name, w, h, argb));
    }

    // Members are destroyed in reverse order, so the canvas goes before the log it reports to and
    // before the folder its pictures come from.
    Log log;
    ScratchDir dir;
    std::unique_ptr<sdl::SoftwareCanvas> canvas;
    std::shared_ptr<Group> stage;
};

// Alpha is not compared. The differences are taken as int, so 0 against 255 gives -255 and its
// absolute value, not a wrapped byte.
bool sameColour(Color c, Color want, int tolerance = 2) {
    return std::abs(c.r - want.r) <= tolerance && std::abs(c.g - want.g) <= tolerance &&
           std::abs(c.b - want.b) <= tolerance;
}

::testing::AssertionResult colourIs(Color c, Color want, int tolerance = 2) {
    if (sameColour(c, want, tolerance)) return ::testing::AssertionSuccess();
    // The casts to int make the channels print as numbers; a byte streamed as it is would come out
    // as a character.
    return ::testing::AssertionFailure()
           << "got (" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << "), want ("
           << int(want.r) << ", " << int(want.g) << ", " << int(want.b) << ")";
}

constexpr Color kBlack{0, 0, 0, 255};

TEST_F(CanvasTest, RectFillsExactlyTheBoxAroundItsCentre) {
    stage->addRect(50, 40, 20, 10, kRed);
    draw();
    // The box spans x 40..60 and y 35..45: pixels 40..59 and 35..44.
    for (auto [x, y] : {std::pair{40, 35}, {59, 35}, {40, 44}, {59, 44}, {50, 40}})
        EXPECT_TRUE(colourIs(at(x, y), kRed)) << x << "," << y;
    // One pixel beyond each of the four edges, where a box rounded outwards would show, and two
    // far corners of the canvas.
    for (auto [x, y] : {std::pair{39, 40}, {60, 40}, {50, 34}, {50, 45}, {0, 0}, {159, 119}})
        EXPECT_TRUE(colourIs(at(x, y), kBlack)) << x << "," << y;
}

TEST_F(CanvasTest, GroupsCarryTheOriginOfTheirChildren) {
    Group* outer = stage->addGroup();
    outer->x = 30;
    outer->y = 20;
    Group* inner = outer->addGroup();
    inner->x = 10;
    inner->y = 10;
    inner->addRect(5, 5, 2, 2, kRed);
    draw();
    // The origins add up: x is 30 + 10 + 5 = 45 and y is 20 + 10 + 5 = 35. A 2 by 2 box around
    // that point covers pixels 44 and 45 across, 34 and 35 down.
    EXPECT_TRUE(colourIs(at(44, 34), kRed));
    EXPECT_TRUE(colourIs(at(45, 35), kRed));
    EXPECT_TRUE(colourIs(at(46, 35), kBlack));
    EXPECT_TRUE(colourIs(at(4, 4), kBlack));  // where the rect would be without its groups
}

TEST_F(CanvasTest, LaterViewsLieOnTop) {
    stage->addRect(50, 50, 20, 20, kRed);
    stage->addRect(55, 50, 20, 20, kBlue);
    draw();
    // Red spans x 40..60 and blue 45..65, so x 42 is red alone while x 50 lies in both and shows
    // whichever was drawn last.
    EXPECT_TRUE(colourIs(at(42, 50), kRed));
    EXPECT_TRUE(colourIs(at(50, 50), kBlue));
    // The front of children() is the view drawn first, here the red one. toFront makes it the last
    // to be drawn, which turns the shared pixel red.
    stage->children().front()->toFront();
    draw();
    EXPECT_TRUE(colourIs(at(50, 50), kRed));
}

// One row of the opacity table. The expected red is 255 times the three opacities, with the view's
// and the group's first held to 0..1, as it shows over black.
struct AlphaCase {
    double viewAlpha;
    double groupAlpha;
    std::uint8_t fillAlpha;
    int expectedRed;
};

class CanvasAlpha : public CanvasTest, public ::testing::WithParamInterface<AlphaCase> {};

TEST_P(CanvasAlpha, OpacityMultipliesDownTheTree) {
    const AlphaCase c = GetParam();
    Group* g = stage->addGroup();
    g->alpha = c.groupAlpha;
    Rect* r = g->addRect(80, 60, 40, 40, Color{255, 0, 0, c.fillAlpha});
    r->alpha = c.viewAlpha;
    draw();
    Color p = at(80, 60);
    EXPECT_NEAR(p.r, c.expectedRed, 2);
    EXPECT_EQ(p.g, 0);
}

// For example 0.5 * 0.5 * 255 is 63.75, so 64, and half of a fill alpha of 128 is 64 as well. The
// last two rows hold the limits: 1.7 counts as 1 and -1 as 0.
INSTANTIATE_TEST_SUITE_P(Table, CanvasAlpha,
                         ::testing::Values(AlphaCase{1, 1, 255, 255}, AlphaCase{0.5, 1, 255, 128},
                                           AlphaCase{0.5, 0.5, 255, 64}, AlphaCase{1, 1, 128, 128},
                                           AlphaCase{0.5, 1, 128, 64}, AlphaCase{1, 0, 255, 0},
                                           AlphaCase{0, 1, 255, 0}, AlphaCase{1.7, 1, 255, 255},
                                           AlphaCase{-1, 1, 255, 0}));

TEST_F(CanvasTest, ImageIsScaledToTheViewsSize) {
    // Four quarters: red, green / blue, white.
    picture("quarters.png", 2, 2, [](int x, int y) {
        return y == 0 ? (x == 0 ? kOpaqueRed : kOpaqueGreen)
                      : (x == 0 ? kOpaqueBlue : kOpaqueWhite);
    });
    stage->addImage("quarters.png", 80, 60, 40, 40);
    draw();
    // The image covers x 60..100 and y 40..80, 20 canvas pixels for each picture pixel. The
    // samples lie near the outer corners, away from the middle where smooth scaling runs the
    // colours together; the wide tolerance allows for what is left of that.
    EXPECT_TRUE(colourIs(at(63, 43), kRed, 40));
    EXPECT_TRUE(colourIs(at(96, 43), Color{0, 255, 0, 255}, 40));
    EXPECT_TRUE(colourIs(at(63, 76), kBlue, 40));
    EXPECT_TRUE(colourIs(at(96, 76), kWhite, 40));
    EXPECT_TRUE(colourIs(at(58, 60), kBlack));
    EXPECT_TRUE(colourIs(at(101, 60), kBlack));
    EXPECT_EQ(canvas->stats().imagesLoaded, 1u);
}

struct TurnCase {
    double rotation;
    // Which of the picture's colours shows above, right of, below and left of the centre.
    Color top, right, bottom, left;
};

class CanvasRotation : public CanvasTest, public ::testing::WithParamInterface<TurnCase> {};

TEST_P(CanvasRotation, ImagesTurnClockwiseAboutTheirCentre) {
    // The top half green, the bottom half blue, a red stripe down the left edge.
    picture("halves.png", 8, 8, [](int x, int y) {
        // The stripe is tested first so that it runs through both halves. Two of eight columns
        // become 10 of the 40 pixels on the canvas.
        if (x < 2) return kOpaqueRed;
        return y < 4 ? kOpaqueGreen : kOpaqueBlue;
    });
    Image* img = stage->addImage("halves.png", 80, 60, 40, 40);
    img->rotation = GetParam().rotation;
    draw();
    // Four points a quarter turn apart around the centre, each well inside one colour.
    const TurnCase& c = GetParam();
    // From the centre (80, 60) the points lie at (4, -16), (16, 4), (-4, 16) and (-16, -4), each
    // the one before turned by 90 degrees. The shift of 4 keeps the left and right points off the
    // line between green and blue.
    EXPECT_TRUE(colourIs(at(84, 44), c.top, 60)) << "top";
    EXPECT_TRUE(colourIs(at(96, 64), c.right, 60)) << "right";
    EXPECT_TRUE(colourIs(at(76, 76), c.bottom, 60)) << "bottom";
    EXPECT_TRUE(colourIs(at(64, 56), c.left, 60)) << "left";
}

constexpr Color kGreen{0, 255, 0, 255};

// Half a turn swaps top with bottom and right with left, so green, blue, blue, red becomes blue,
// red, green, blue. The rows for 360, -180 and 540 check that whole turns and the sign of a half
// turn change nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, CanvasRotation,
    ::testing::Values(
        TurnCase{0, kGreen, kBlue, kBlue, kRed}, TurnCase{360, kGreen, kBlue, kBlue, kRed},
        TurnCase{180, kBlue, kRed, kGreen, kBlue}, TurnCase{-180, kBlue, kRed, kGreen, kBlue},
        TurnCase{540, kBlue, kRed, kGreen, kBlue},
        // A quarter turn clockwise: the top half goes to the right.
        TurnCase{90, kRed, kGreen, kBlue, kBlue}, TurnCase{-90, kBlue, kBlue, kRed, kGreen}));

TEST_F(CanvasTest, TurnedRectStandsUpright) {
    Rect* r = stage->addRect(80, 60, 40, 10, kRed);
    r->rotation = 90;
    draw();
    // Turned, the 40 by 10 rect covers x 75..85 and y 40..80. The first two points lie only in the
    // turned box, the last two only in the unturned one, x 60..100 and y 55..65.
    EXPECT_TRUE(colourIs(at(80, 43), kRed));
    EXPECT_TRUE(colourIs(at(80, 77), kRed));
    EXPECT_TRUE(colourIs(at(65, 60), kBlack));
    EXPECT_TRUE(colourIs(at(95, 60), kBlack));
}

TEST_F(CanvasTest, ImageOpacityAndItsOwnTransparency) {
    // Left half clear, right half red, over a white card.
    picture("halfClear.png", 4, 4, [](int x, int) { return x < 2 ? 0x00000000u : kOpaqueRed; });
    // The card covers the whole canvas, so a pixel the image leaves alone reads white. The image
    // spans x 40..120 and changes from clear to red at x 80.
    stage->addRect(80, 60, 160, 120, kWhite);
    Image* img = stage->addImage("halfClear.png", 80, 60, 80, 80);
    draw();
    EXPECT_TRUE(colourIs(at(50, 60), kWhite));
    EXPECT_TRUE(colourIs(at(110, 60), kRed));

    img->alpha = 0.5;
    draw();
    EXPECT_TRUE(colourIs(at(50, 60), kWhite));
    // Red at half over white keeps red at 255 and leaves half of the white, 128, in green and
    // blue.
    EXPECT_TRUE(colourIs(at(110, 60), Color{255, 128, 128, 255}, 3));

    // The stage's own opacity counts too: the card shows at half, the red at a quarter over it.
    stage->alpha = 0.5;
    draw();
    EXPECT_TRUE(colourIs(at(50, 60), Color{128, 128, 128, 255}, 2));
    // The card is 128 by now and the red counts 0.5 * 0.5 = 0.25. Red becomes 0.25 * 255 + 0.75 *
    // 128, about 160, and green and blue 0.75 * 128 = 96.
    EXPECT_TRUE(colourIs(at(110, 60), Color{160, 96, 96, 255}, 3));
}

TEST_F(CanvasTest, EdgesOfImagesDoNotDarken) {
    // Transparent black next to opaque red: smooth scaling must not mix the black in.
    picture("edge.png", 2, 1, [](int x, int) { return x == 0 ? 0x00000000u : kOpaqueRed; });
    stage->addRect(80, 60, 160, 120, kWhite);
    stage->addImage("edge.png", 80, 60, 100, 20);
    draw();
    // Red over white has a red channel of 255 at any opacity, so a dip can only come from the
    // black. Mixing colour and alpha separately would give red 128 at half opacity midway, about
    // 191 over the card.
    for (int x = 30; x < 130; ++x)
        EXPECT_GE(at(x, 60).r, 245) << x;
}

TEST_F(CanvasTest, MissingImageDrawsNothingAndIsLoggedOnce) {
    stage->addRect(80, 60, 20, 20, kRed);
    stage->addImage("noSuchPicture.png", 80, 60, 40, 40);
    // Several draws, because the failed load has to be remembered: trying and reporting it again
    // on each frame would fill the log.
    for (int i = 0; i < 3; ++i)
        draw();
    EXPECT_TRUE(colourIs(at(80, 60), kRed));
    EXPECT_EQ(sdltest::countLines(log, "noSuchPicture.png"), 1);
}

TEST_F(CanvasTest, UnreadableImageDrawsNothingAndIsLoggedOnce) {
    {
        // The inner block closes the stream, so the text is on disk before the canvas opens the
        // file. The resolver does find this file, so the failure comes at decoding, later than for
        // a missing one.
        std::ofstream bad(dir / "broken.png");
        bad << "not a picture";
    }
    stage->addImage("broken.png", 80, 60, 40, 40);
    draw();
    draw();
    EXPECT_TRUE(colourIs(at(80, 60), kBlack));
    EXPECT_EQ(sdltest::countLines(log, "broken.png"), 1);
}

TEST_F(CanvasTest, ViewsWithoutAreaOrPlaceAreSkipped) {
    stage->addRect(80, 60, 0, 20, kRed);
    stage->addRect(80, 60, -5, 20, kRed);
    Rect* lost = stage->addRect(80, 60, 20, 20, kRed);
    // A position that is not a number is set after adding, since addRect is given a usable one.
    lost->x = std::nan("");
    draw();
    EXPECT_TRUE(colourIs(at(80, 60), kBlack));
    // The black pixel alone would not tell a skipped view from one drawn somewhere else; the
    // counter does.
    EXPECT_EQ(canvas->stats().drawn, 0u);
}

TEST_F(CanvasTest, SavedPictureHasTheCanvasSizeAndPixels) {
    stage->addRect(40, 30, 20, 20, kRed);
    draw();
    auto file = dir / "shot.png";
    ASSERT_TRUE(canvas->savePng(file.string()));
    SDL_Surface* loaded = IMG_Load(file.string().c_str());
    ASSERT_NE(loaded, nullptr);
    // The loaded PNG may come in another pixel layout, so it is converted before px reads it as
    // 32-bit ARGB.
    SDL_Surface* argb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(loaded);
    ASSERT_NE(argb, nullptr);
    EXPECT_EQ(argb->w, 160);
    EXPECT_EQ(argb->h, 120);
    // The pitch counts bytes and may include padding, so the row is found with a byte pointer and
    // only then indexed in pixels.
    auto px = [&](int x, int y) {
        return reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(argb->pixels) +
                                                y * argb->pitch)[x];
    };
    EXPECT_EQ(px(40, 30), kOpaqueRed);
    // Where nothing was drawn the file holds opaque black, not transparency.
    EXPECT_EQ(px(100, 100), 0xff000000u);
    SDL_FreeSurface(argb);
}

TEST_F(CanvasTest, SavingWhereNoFileCanBeIsRefused) {
    draw();
    // None of these folders exists. The caller learns of it from the return value, and the log
    // gets a line too.
    EXPECT_FALSE(canvas->savePng((dir / "no" / "such" / "folder" / "x.png").string()));
    EXPECT_TRUE(log.contains("screenshot not saved"));
}

// ---- the software blending against its formula and against SDL's own -----------------------

class CanvasBlending : public CanvasTest, public ::testing::WithParamInterface<double> {};

TEST_P(CanvasBlending, EveryPixelOfARowFollowsTheFormula) {
    // Nine pixels (four at a time and then one by one) of red at many opacities over grey.
    const std::uint32_t alphas[9] = {0, 1, 64, 127, 128, 200, 254, 255, 30};
    picture("ramp.png", 9, 1, [&](int x, int) { return (alphas[x] << 24) | 0xff0000u; });
    stage->addRect(80, 60, 160, 120, Color{100, 100, 100, 255});
    // A width of 9 centred on 24.5 covers x 20..29 exactly, and a height of 1 centred on 10.5 is
    // row 10. Each picture pixel lands on one canvas pixel, with no smoothing to blur the figures.
    Image* ramp = stage->addImage("ramp.png", 20 + 4.5, 10.5, 9, 1);
    ramp->alpha = GetParam();
    // The same opacities as plain rectangles, one pixel each.
    for (int i = 0; i < 9; ++i) {
        Rect* r = stage->addRect(20 + i + 0.5, 20.5, 1, 1, Color{255, 0, 0, 255});
        r->alpha = GetParam() * alphas[i] / 255.0;
    }
    draw();
    const auto mod = static_cast<std::uint32_t>(std::lround(GetParam() * 255));
    for (int i = 0; i < 9; ++i) {
        // Whole-number rounding: adding 127 before dividing by 255 rounds to the nearest. At
        // opacity 0.5, mod is 128, and a picture alpha of 128 gives (16384 + 127) / 255 = 64. Red
        // is then 139 and grey 75.
        const std::uint32_t a = (alphas[i] * mod + 127) / 255;
        const auto red = static_cast<int>(std::lround((255.0 * a + 100.0 * (255 - a)) / 255));
        const auto grey = static_cast<int>(std::lround(100.0 * (255 - a) / 255));
        EXPECT_NEAR(at(20 + i, 10).r, red, 1) << i;
        EXPECT_NEAR(at(20 + i, 10).g, grey, 1) << i;
        // The rectangles get their opacity as a fraction and not as two rounded bytes, so they may
        // differ by one step.
        EXPECT_NEAR(at(20 + i, 20).r, red, 1) << "rect " << i;
        EXPECT_EQ(at(20 + i, 10).a, 255);  // the picture stays opaque
    }
}

INSTANTIATE_TEST_SUITE_P(Opacities, CanvasBlending, ::testing::Values(1.0, 0.5, 0.15));

TEST_F(CanvasTest, BlendsAsSdlsOwnRendererDoes) {
    picture("blob.png", 30, 30, [](int x, int y) {
        int dx = x - 15;
        int dy = y - 15;
        // A soft round spot: alpha falls by 2 for each unit of squared distance and reaches 0 a
        // little over 11 pixels from the middle. The clamp is needed at the corners, where 255 -
        // 900 would wrap when made unsigned.
        auto a = static_cast<std::uint32_t>(std::clamp(255 - (dx * dx + dy * dy) * 2, 0, 255));
        return (a << 24) | (static_cast<std::uint32_t>(x * 8) << 16) |
               (static_cast<std::uint32_t>(y * 8) << 8) | 0x40u;
    });
    stage->addRect(80, 60, 120, 80, Color{20, 160, 60, 255});
    // Five groups side by side, fading in from 0.3 to 0.9, each with a turned image, a stretched
    // and faded one and a half-clear rect, so placement, turning, scaling and opacity are compared
    // together.
    for (int i = 0; i < 5; ++i) {
        Group* g = stage->addGroup();
        g->x = 20 + 27 * i;
        g->y = 30;
        g->alpha = 0.3 + 0.15 * i;
        g->addImage("blob.png", 0, 0, 30, 30)->rotation = 90 * i;
        g->addImage("blob.png", 0, 40, 60, 20)->alpha = 0.5;
        g->addRect(0, 70, 16, 9, Color{200, 30, 250, 180});
    }
    draw();

    // The same tree through SDL's software renderer.
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormat(0, 160, 120, 32, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(surface, nullptr);
    SDL_Renderer* renderer = SDL_CreateSoftwareRenderer(surface);
    ASSERT_NE(renderer, nullptr);
    {
        // The inner scope ends the tree renderer before the SDL renderer it draws with is
        // destroyed.
        sdl::TreeRenderer viaSdl(renderer, log, dir.resolver());
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        viaSdl.draw(*stage);
        // SDL may queue its drawing; the flush carries it out before the surface's pixels are read
        // directly.
        SDL_RenderFlush(renderer);
    }
    int worst = 0;
    for (int y = 0; y < 120; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(
            static_cast<const std::uint8_t*>(surface->pixels) + y * surface->pitch);
        for (int x = 0; x < 160; ++x) {
            Color mine = at(x, y);
            std::uint32_t p = row[x];
            // One figure for the whole picture: the largest difference in any channel of any
            // pixel.
            worst = std::max({worst, std::abs(mine.r - static_cast<int>((p >> 16) & 0xff)),
                              std::abs(mine.g - static_cast<int>((p >> 8) & 0xff)),
                              std::abs(mine.b - static_cast<int>(p & 0xff))});
        }
    }
    // SDL truncates where the canvas rounds, which shows on faded soft edges by a few steps;
    // anything in the wrong place or at the wrong opacity is far more.
    EXPECT_LE(worst, 8);
    // The renderer goes first, because it draws into the surface.
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
}

// ---- texts ------------------------------------------------------------------------------------

class TextTest : public CanvasTest {
  protected:
    void SetUp() override {
        CanvasTest::SetUp();
        font = findFont({});
        // Skipping in SetUp also skips the test body, so the tests below can count on a usable
        // font path.
        if (font.empty()) GTEST_SKIP() << "no font on this machine";
    }
    // The box around every lit pixel.
    struct Box {
        // The box starts inside out, so the first lit pixel sets all four sides. A right side
        // still at -1 therefore means no pixel was found.
        int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;
        bool empty() const { return right < 0; }
    };
    // The threshold is on the sum of the three channels. The default passes over the faintest
    // glyph edges; a threshold of 1 counts every pixel that is not black.
    Box litBox(int threshold = 60) const {
        Box b;
        for (int y = 0; y < canvas->height(); ++y) {
            for (int x = 0; x < canvas->width(); ++x) {
                Color c = at(x, y);
                if (c.r + c.g + c.b < threshold) continue;
                b.left = std::min(b.left, x);
                b.right = std::max(b.right, x);
                b.top = std::min(b.top, y);
                b.bottom = std::max(b.bottom, y);
            }
        }
        return b;
    }
    std::string font;
};

TEST_F(TextTest, MeasuredSizeGrowsWithTheTextAndTheFont) {
    Text t;
    t.font = font;
    t.fontSize = 20;
    t.text = "Knock";
    measureText(t);
    double five = t.width;
    EXPECT_GT(five, 20);
    EXPECT_GE(t.height, 20);
    EXPECT_LT(t.height, 40);

    t.text = "Knock knock";
    measureText(t);
    // The longer text is the word twice with a space between; 1.8 leaves room for the small k
    // being narrower than the capital.
    EXPECT_GT(t.width, 1.8 * five);

    t.text = "Knock";
    t.fontSize = 40;
    measureText(t);
    EXPECT_NEAR(t.width, 2 * five, 4);

    t.text.clear();
    measureText(t);
    EXPECT_EQ(t.width, 0);
    EXPECT_GT(t.height, 0);  // an empty line is still a line high
}

TEST_F(TextTest, MeasuringWithoutAFontLeavesTheSizeAlone) {
    Text t;
    t.text = "Vesk";
    t.width = 12;
    t.height = 7;
    // An empty font name and a path to no file are the two ways to have no font. The odd size of
    // 12 by 7 would not survive any measuring.
    for (std::string f : {std::string(), (dir / "missing.ttf").string()}) {
        t.font = f;
        measureText(t);
        EXPECT_EQ(t.width, 12);
        EXPECT_EQ(t.height, 7);
    }
}

TEST_F(TextTest, TextIsDrawnCentredInItsMeasuredBoxAndInItsColour) {
    Text* t = stage->addText("Vesk 31", font, 24, 70, 50, Color{255, 0, 0, 255});
    draw();
    // Drawing gave the view the size it shows at, the same measureText gives.
    Text copy;
    copy.font = font;
    copy.fontSize = 24;
    copy.text = "Vesk 31";
    measureText(copy);
    EXPECT_EQ(t->width, copy.width);
    EXPECT_EQ(t->height, copy.height);

    Box lit = litBox();
    ASSERT_FALSE(lit.empty());
    EXPECT_GE(lit.left, 70 - t->width / 2 - 1);
    EXPECT_LE(lit.right, 70 + t->width / 2 + 1);
    EXPECT_GE(lit.top, 50 - t->height / 2 - 1);
    EXPECT_LE(lit.bottom, 50 + t->height / 2 + 1);
    // The ink is centred on the view's x (glyph side bearings leave a pixel or two).
    EXPECT_NEAR((lit.left + lit.right) / 2.0, 70, 3);
    // Red only: the glyphs are tinted, not drawn white.
    for (int y = lit.top; y <= lit.bottom; ++y)
        for (int x = lit.left; x <= lit.right; ++x) {
            // Exactly 0 holds for the soft edges too, as they are red mixed with black.
            EXPECT_EQ(at(x, y).g, 0);
            EXPECT_EQ(at(x, y).b, 0);
        }
}

TEST_F(TextTest, TextIsRasterisedOnlyWhenItChanges) {
    Text* t = stage->addText("12", font, 20, 80, 60, kWhite);
    for (int i = 0; i < 5; ++i)
        draw();
    // The counter runs on over all draws, so five frames with one rasterisation prove that the
    // picture was kept.
    EXPECT_EQ(canvas->stats().textsRasterised, 1u);

    // Moving and fading reuse the picture of the glyphs.
    t->x = 40;
    t->alpha = 0.5;
    draw();
    EXPECT_EQ(canvas->stats().textsRasterised, 1u);
    // The text is at half opacity now, so the lowest threshold is used to find all of it.
    Box lit = litBox(1);
    ASSERT_FALSE(lit.empty());
    EXPECT_NEAR((lit.left + lit.right) / 2.0, 40, 3);

    t->text = "13";
    draw();
    draw();
    EXPECT_EQ(canvas->stats().textsRasterised, 2u);

    // A second view with the same words and colour shares the picture.
    stage->addText("13", font, 20, 120, 60, kWhite);
    draw();
    EXPECT_EQ(canvas->stats().textsRasterised, 2u);
}

TEST_F(TextTest, ANewColourShowsAtOnce) {
    Text* t = stage->addText("88", font, 30, 80, 60, kWhite);
    draw();
    t->color = kBlue;
    draw();
    Box lit = litBox(1);
    ASSERT_FALSE(lit.empty());
    for (int y = lit.top; y <= lit.bottom; ++y)
        for (int x = lit.left; x <= lit.right; ++x) {
            // A picture kept from the first draw would be white and show up here as red and green.
            EXPECT_EQ(at(x, y).r, 0);
            EXPECT_EQ(at(x, y).g, 0);
        }
}

// Three ways to be invisible: no characters, a view opacity of 0 and a fully clear colour. The
// counter shows that they are passed over before any glyphs are made.
TEST_F(TextTest, HiddenOrEmptyTextsDrawNothing) {
    stage->addText("", font, 20, 80, 60, kWhite);
    Text* hidden = stage->addText("hidden", font, 20, 80, 60, kWhite);
    hidden->alpha = 0;
    stage->addText("see-through", font, 20, 80, 60, Color{255, 255, 255, 0});
    draw();
    EXPECT_TRUE(litBox(1).empty());
    EXPECT_EQ(canvas->stats().textsRasterised, 0u);
}

TEST_F(TextTest, AMissingFontDrawsNothingAndIsLoggedOnce) {
    // The path lies in the test's own scratch folder, where nothing was written, so the font is
    // missing on every machine.
    stage->addText("lost", (dir / "gone.ttf").string(), 20, 80, 60, kWhite);
    draw();
    draw();
    EXPECT_TRUE(litBox(1).empty());
    EXPECT_EQ(sdltest::countLines(log, "gone.ttf"), 1);
}

}  // namespace
}  // namespace vesk::engine
