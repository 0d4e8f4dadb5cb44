// The desktop's input as the engine hands it on: clicks, double clicks, drags and hovering from a
// mouse, keys, and the window's remembered place. Events go in through the engine's own entry
// points, as the window backend sends them.
#include <gtest/gtest.h>

#include "engine/Engine.h"
#include "support/TempDir.h"

namespace vesk::engine {
namespace {

struct Pointer : ::testing::Test {
    testing::TempDir docs;
    std::unique_ptr<Engine> e;
    std::vector<std::string> heard;
    Rect* card = nullptr;
    Rect* other = nullptr;

    void SetUp() override {
        EngineConfig c;
        c.documentsDirectory = docs.path();
        e = std::make_unique<Engine>(c);
        card = target("card", 200, 200);
        other = target("other", 600, 200);
    }
    Rect* target(const std::string& name, double x, double y) {
        Rect* r = e->stage().addRect(x, y, 100, 100, {}, name);
        r->setTapHandler([this, name](View&) { heard.push_back(name + ":tap"); });
        return r;
    }
    void click(double x, double y) {
        e->pointerDown(x, y);
        e->pointerUp(x, y);
    }
};

TEST_F(Pointer, AClickLetGoNearWhereItWentDownIsATapAndTwoMakeADoubleTapOnlyWhereOneIsTaken) {
    e->pointerDown(200, 200);
    e->pointerUp(210, 215);  // a shaky hand still clicks
    e->pointerDown(200, 200);
    e->pointerMove(300, 200);
    e->pointerUp(300, 200);  // moved away: nothing, there is no drag handler
    EXPECT_EQ(heard, (std::vector<std::string>{"card:tap"}));

    // Without a double-tap handler a quick second click is another tap.
    heard.clear();
    e->advance(1000);
    click(200, 200);
    click(200, 200);
    EXPECT_EQ(heard, (std::vector<std::string>{"card:tap", "card:tap"}));

    card->setDoubleTapHandler([this](View&) { heard.push_back("card:double"); });
    heard.clear();
    e->advance(1000);
    click(200, 200);
    e->advance(300);
    click(205, 200);  // the second click of a double click
    click(200, 200);  // a third one starts anew
    e->advance(500);
    click(200, 200);
    e->advance(450);
    click(200, 200);  // too late to be the second of a pair
    click(200, 200);
    click(600, 200);  // another view: never the second of a pair
    EXPECT_EQ(heard, (std::vector<std::string>{"card:tap", "card:double", "card:tap", "card:tap",
                                               "card:tap", "card:double", "other:tap"}));
}

TEST_F(Pointer, APressMovedOnADraggableViewDragsItAndIsNoTap) {
    bool accept = false;
    card->setDragHandler(DragHandler{
        .begin =
            [&](View& v, double x, double y) {
                heard.push_back("begin " + v.id + " " + std::to_string(static_cast<int>(x)) + "," +
                                std::to_string(static_cast<int>(y)));
                return accept;
            },
        .move = [&](double x, double) { heard.push_back("move " + std::to_string(int(x))); },
        .drop = [&](double x, double) { heard.push_back("drop " + std::to_string(int(x))); },
        .cancel = [&] { heard.push_back("cancel"); }});

    // Refused: the press is nothing at all.
    e->pointerDown(190, 200);
    e->pointerMove(200, 200);  // within the slop: not yet
    e->pointerMove(260, 200);
    e->pointerMove(300, 200);
    e->pointerUp(300, 200);
    EXPECT_EQ(heard, (std::vector<std::string>{"begin card 190,200"}));

    heard.clear();
    accept = true;
    e->pointerDown(190, 200);
    e->pointerMove(260, 200);
    e->pointerMove(600, 200);  // over another view: still this drag
    e->pointerUp(610, 200);
    click(200, 200);  // a plain click afterwards is a tap again
    EXPECT_EQ(heard, (std::vector<std::string>{"begin card 190,200", "move 260", "move 600",
                                               "drop 610", "card:tap"}));

    // A drag under way when the scene's views go is called off.
    heard.clear();
    e->pointerDown(190, 200);
    e->pointerMove(300, 200);
    e->cancelPointer();
    e->pointerUp(300, 200);
    EXPECT_EQ(heard, (std::vector<std::string>{"begin card 190,200", "move 300", "cancel"}));
}

TEST_F(Pointer, HoveringTellsAViewWhenThePointerComesAndGoes) {
    auto listen = [this](View& v) {
        v.setHoverHandler([this](View& view, bool inside) {
            heard.push_back(view.id + (inside ? " in" : " out"));
        });
    };
    listen(*card);
    listen(*other);
    e->pointerMove(200, 200);
    e->pointerMove(220, 210);  // still over it: nothing new
    e->pointerMove(600, 200);
    e->pointerMove(400, 400);  // over nothing
    e->pointerMove(600, 200);
    e->pointerLeft();
    // A hidden view is not hovered, as it takes no taps.
    other->alpha = 0;
    e->pointerMove(600, 200);
    EXPECT_EQ(heard, (std::vector<std::string>{"card in", "card out", "other in", "other out",
                                               "other in", "other out"}));
}

// A scene that takes the keys it knows.
struct KeyScene final : Scene {
    std::vector<std::string>& heard;
    explicit KeyScene(std::vector<std::string>& h) : heard(h) {}
    void enter(SceneContext& ctx, const SceneParams&) override {
        Rect* home = ctx.view().addRect(10, 10, 20, 20, {}, "homeBtn");
        home->setTapHandler([this](View&) { heard.push_back("home"); });
    }
    void exit(SceneContext&) override {}
    bool key(SceneContext&, const KeyPress& press) override {
        if (press.key != "k") return false;
        heard.push_back("scene k");
        return true;
    }
};

TEST_F(Pointer, KeysGoToTheSceneEscTakesTheWayBackAndCtrlQQuits) {
    e->scenes().registerScene("s", [this] { return std::make_unique<KeyScene>(heard); });
    ASSERT_TRUE(e->scenes().gotoScene("s", {}, 0));
    EXPECT_TRUE(e->key({.key = "k"}));
    EXPECT_FALSE(e->key({.key = "x"}));
    EXPECT_TRUE(e->key({.key = "escape"}));
    // The way back only while it is offered, as its tap would have it.
    e->stage().find("homeBtn")->alpha = 0;
    EXPECT_FALSE(e->key({.key = "escape"}));
    // Headless, full screen is nothing, and says so.
    EXPECT_TRUE(e->key({.key = "f11"}));
    EXPECT_FALSE(e->fullscreen());
    EXPECT_FALSE(e->quitting());
    EXPECT_FALSE(e->key({.key = "q"}) && e->quitting());
    EXPECT_TRUE(e->key({.key = "q", .ctrl = true}));
    EXPECT_TRUE(e->quitting());
    EXPECT_EQ(heard, (std::vector<std::string>{"scene k", "home"}));
}

TEST(WindowPlacementFile, ReadsWhatItWritesAndNothingOdd) {
    WindowPlacement p{.x = -40, .y = 30, .width = 1100, .height = 700, .fullscreen = true};
    auto back = parseWindowPlacement(windowPlacementText(p));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->x, -40);
    EXPECT_EQ(back->y, 30);
    EXPECT_EQ(back->width, 1100);
    EXPECT_EQ(back->height, 700);
    EXPECT_TRUE(back->fullscreen);

    for (const char* odd : {
             "",
             "[]",
             R"({"x":0,"y":0,"width":100,"height":700,"fullscreen":false})",     // too small
             R"({"x":0,"y":0,"width":1100,"height":20000,"fullscreen":false})",  // too large
             R"({"x":2e6,"y":0,"width":1100,"height":700,"fullscreen":false})",  // not whole
             R"({"x":0,"y":-200000,"width":1100,"height":700,"fullscreen":false})",
             R"({"x":0,"y":0,"width":"1100","height":700,"fullscreen":false})",
             R"({"x":0,"y":0,"width":1100,"height":700})",  // no flag
             R"({"x":0,"y":0,"width":1100,"height":700,"fullscreen":1})",
         })
        EXPECT_FALSE(parseWindowPlacement(odd)) << odd;
}

}  // namespace
}  // namespace vesk::engine
