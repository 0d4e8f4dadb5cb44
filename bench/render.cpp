// One software-rendered frame of a stage like the main menu at 1280 x 720: the background, the
// title between two card backs, 52 card views of seven children each, six faint circles with their
// icons, and a few rectangles and texts. Goal: at most 4 ms a frame (Release build).
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "engine/Engine.h"
#include "engine/Platform.h"
#include "engine/sdl/SdlVideo.h"

namespace {

using namespace vesk::engine;

constexpr double W = 1280;
constexpr double H = 720;
const double u = std::floor(H / 160 + 0.5);  // the screen unit: 4.5 goes up to 5

std::string rankName(int rank) {
    static const char* names[] = {"ace", "2", "3",  "4",    "5",     "6",   "7",
                                  "8",   "9", "10", "jack", "queen", "king"};
    return names[rank - 1];
}

// The card view: a group placed by the card's top-left corner, the back as its seventh child.
void addCard(Group& parent, int n, double left, double top) {
    static const char* suits[] = {"spades.png", "diamonds.png", "clubs.png", "hearts.png"};
    int suit = (n - 1) / 13;
    int rank = (n - 1) % 13 + 1;
    std::string suitImage = suits[suit];
    std::string corner = rankName(rank) + ((suit == 1 || suit == 3) ? "Red.png" : "Black.png");
    std::string centre = rank > 10 ? rankName(rank) + ".png" : suitImage;
    Group* card = parent.addGroup("cardNo" + std::to_string(n));
    card->x = left;
    card->y = top;
    card->addImage("cardBackground.png", 10 * u, 16 * u, 20 * u, 32 * u, "cardBackground");
    card->addImage(suitImage, 15 * u, 5 * u, 8 * u, 8 * u, "upperRightCorner");
    card->addImage(suitImage, 5 * u, 27 * u, 8 * u, 8 * u, "lowerLeftCorner")->rotation = 180;
    card->addImage(centre, 10 * u, 16 * u, 12 * u, 12 * u, "cardSymbol");
    card->addImage(corner, 5 * u, 5 * u, 8 * u, 8 * u, "upperLeftCorner");
    card->addImage(corner, 15 * u, 27 * u, 8 * u, 8 * u, "lowerRightCorner")->rotation = 180;
    card->addImage("cardBackside.png", 10 * u, 16 * u, 20 * u, 32 * u, "cardBackside")->alpha = 0;
}

void addButton(Group& stage, const std::string& id, const std::string& icon, double x, double y,
               double size, double iconY, double iconSize) {
    stage.addImage("whiteCircle.png", x, y, size * u, size * u, id + "Btn")->alpha = 0.1;
    stage.addImage(icon, x, iconY, iconSize * u, iconSize * u, id);
}

// The menu as it stands halfway through its fade: every card shows faintly.
void buildMenu(Group& stage, double cardAlpha) {
    stage.addImage("greenSquare.png", 0.5 * W, 0.5 * H, W, H, "background");
    stage.addImage("cardBackside.png", 0.25 * (W - 160 * u), 0.2 * H, 20 * u, 32 * u, "card1");
    stage.addImage("vesk.png", 0.5 * W, 0.2 * H, 160 * u, 40 * u, "titleLogo");
    stage.addImage("cardBackside.png", 0.75 * W + 40 * u, 0.2 * H, 20 * u, 32 * u, "card2")
        ->rotation = 180;
    for (int n = 1; n <= 52; ++n) {
        int s = (n - 1) / 13;
        int r = (n - 1) % 13 + 1;
        addCard(stage, n, 0.2 * s * W + 4 * r * u, 0.2 * H + 20 * u + 6 * (r - 1) * u);
        stage.children().back()->alpha = cardAlpha;
    }
    addButton(stage, "newGame", "starNewGame.png", 0.25 * W, 0.5 * H, 45, 0.49 * H, 42);
    addButton(stage, "resume", "arrowResume.png", 0.25 * W, 0.8 * H, 45, 0.8 * H, 32);
    addButton(stage, "statistics", "statistics.png", 0.5 * W, 0.5 * H, 50, 0.5 * H, 40);
    addButton(stage, "leaderboard", "leaderboard.png", 0.5 * W, 0.8 * H, 45, 0.78 * H, 40);
    addButton(stage, "settings", "settings.png", 0.75 * W, 0.5 * H, 45, 0.48 * H, 40);
    addButton(stage, "info", "info.png", 0.75 * W, 0.8 * H, 45, 0.8 * H, 40);
    // What the table adds: a translucent board, a turned marker, and texts in the game's style.
    stage.addRect(0.5 * W, 0.5 * H + 1.75 * u, W - 4 * u, 24 * u, Color{0, 0, 0, 255})->alpha = 0.5;
    stage.addRect(0.8 * W + 5 * u, 0.5 * H, 60 * u, 30 * u, Color{255, 255, 255, 40})->rotation = 8;
    std::string font = findFont({"Helvetica", "DroidSans"});
    const Color orange{255, 197, 107, 255};
    stage.addText("Draw a card from a pile (tap stock or discard)", font, 6.4 * u, 0.5 * W,
                  0.5 * H - 32 * u, orange);
    stage.addText("31", font, 6.4 * u, 0.4 * W, 0.5 * H - 22 * u, orange);
    stage.addText("1", font, 6.4 * u, 0.6 * W, 0.5 * H - 22 * u, orange);
    stage.addText("CPU", font, 6.4 * u, 0.5 * W, 29.6 * u, orange);
}

void report(benchmark::State& state, const vesk::engine::sdl::OffscreenVideo& video) {
    auto& stats = const_cast<vesk::engine::sdl::OffscreenVideo&>(video).canvas().stats();
    state.counters["viewsDrawn"] = static_cast<double>(stats.drawn);
    state.counters["imageFiles"] = static_cast<double>(stats.imagesLoaded);
}

// Arg: the cards' opacity in hundredths (15: the fade's peak, 0: after it).
void BM_MenuSoftwareFrame(benchmark::State& state) {
    Log log;
    vesk::engine::sdl::OffscreenVideo video(static_cast<int>(W), static_cast<int>(H), log);
    if (!video.ok()) {
        state.SkipWithError("no software renderer");
        return;
    }
    Group stage;
    buildMenu(stage, static_cast<double>(state.range(0)) / 100.0);
    video.present(stage);  // loads the images and rasterises the texts once
    for (auto _ : state)
        video.present(stage);
    report(state, video);
}
BENCHMARK(BM_MenuSoftwareFrame)
    ->Arg(15)
    ->Arg(100)
    ->Arg(0)
    ->ArgName("cardAlpha%")
    ->Unit(benchmark::kMillisecond);

// Update plus render: the engine's frame (the 52 cards fading in and out) and the software picture.
void BM_EngineFrameAndRender(benchmark::State& state) {
    EngineConfig config;
    config.documentsDirectory = std::filesystem::temp_directory_path() / "vesk-bench-render";
    Engine engine(config);
    buildMenu(engine.stage(), 0);
    engine.render();
    auto& cards = engine.stage().children();
    std::size_t next = 0;
    for (auto _ : state) {
        // One card starts a 100 ms fade every sixth frame, as in the menu.
        if (engine.frames() % 6 == 0) {
            View& card = *cards[4 + next % 52];
            engine.transitions().to(card, Tween{{}, {}, card.alpha > 0 ? 0.0 : 0.15, 100, {}});
            ++next;
        }
        engine.frame();
        engine.render();
    }
}
BENCHMARK(BM_EngineFrameAndRender)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
