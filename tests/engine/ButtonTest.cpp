// Buttons: the press dip, one press at a time across a screen's buttons, and labels that pass
// their taps on to the button beneath.
#include <gtest/gtest.h>

#include "engine/Button.h"
#include "engine/Engine.h"

namespace vesk::engine {
namespace {

struct ButtonFixture : ::testing::Test {
    Engine e{[] {
        EngineConfig c;
        c.documentsDirectory = std::filesystem::temp_directory_path();
        return c;
    }()};
    std::vector<std::string> acted;
    Image* plate(const char* id, double cx) {
        return e.stage().addImage("gameButtonBG.png", cx, 100, 60, 20, id);
    }
    std::function<void()> record(const char* id) {
        return [this, id] { acted.push_back(id); };
    }
};

TEST_F(ButtonFixture, PressDipsAndComesBackThenActsAndRefusesTapsMeanwhile) {
    Buttons buttons(e.transitions());
    Image* a = plate("a", 100);
    Image* b = plate("b", 300);
    b->alpha = 0.1;
    buttons.add(*a, record("a"));
    buttons.add(*b, record("b"), PressLook{.pressedAlpha = 0.2, .restAlpha = 0.1});

    ASSERT_TRUE(e.tapView("a"));
    e.advance(40);
    EXPECT_GT(a->alpha, 0.5);
    EXPECT_LT(a->alpha, 1.0);  // on its way down to half
    EXPECT_TRUE(buttons.pressing());
    e.tapView("a");  // neither the same button nor another starts a second press
    e.tapView("b");
    e.advance(60);
    EXPECT_TRUE(acted.empty());  // back up to full before it acts
    e.advance(100);
    EXPECT_DOUBLE_EQ(a->alpha, 1.0);
    EXPECT_EQ(acted, (std::vector<std::string>{"a"}));
    EXPECT_FALSE(buttons.pressing());

    e.tapView("b");
    e.advance(40);
    EXPECT_GT(b->alpha, 0.1);
    EXPECT_LT(b->alpha, 0.2);
    e.advance(500);
    EXPECT_DOUBLE_EQ(b->alpha, 0.1);
    EXPECT_EQ(acted, (std::vector<std::string>{"a", "b"}));
}

TEST_F(ButtonFixture, LabelOverAButtonPassesItsTapsOnEvenPastTheButtonsEdge) {
    Buttons buttons(e.transitions());
    Image* a = plate("a", 100);
    Image* label = e.stage().addImage("label.png", 100, 100, 90, 16, "label");
    buttons.add(*a, record("a"));
    buttons.passTapsOn(*label, *a);
    Image* home = e.stage().addImage("Home.png", 500, 500, 20, 20, "home");
    buttons.addInstant(*home, record("home"));

    EXPECT_TRUE(e.tap(140, 100));  // on the label, outside the plate
    EXPECT_TRUE(e.tap(500, 500));  // an instant button acts at once, even during a press
    EXPECT_EQ(acted, (std::vector<std::string>{"home"}));
    e.advance(200);
    EXPECT_EQ(acted, (std::vector<std::string>{"home", "a"}));

    buttons.clear();
    EXPECT_FALSE(e.tap(140, 100));
    EXPECT_FALSE(e.tap(500, 500));
}

TEST_F(ButtonFixture, AScreenHeldPressLastsUntilReleasedAndEndsWhenTheScreenLeaves) {
    Buttons buttons(e.transitions(), Buttons::Release::byScreen);
    Image* a = plate("a", 100);
    buttons.add(*a, record("a"));
    e.tapView("a");
    e.advance(200);
    e.tapView("a");  // the screen is still busy with the first choice
    e.advance(200);
    EXPECT_EQ(acted.size(), 1u);
    buttons.release();
    e.tapView("a");
    e.advance(200);
    EXPECT_EQ(acted.size(), 2u);

    // A press cut short by leaving the screen does not lock its buttons for the next visit.
    e.tapView("a");
    buttons.clear();
    a->removeSelf();
    Image* again = plate("again", 100);
    buttons.add(*again, record("again"));
    e.advance(200);
    e.tapView("again");
    e.advance(200);
    EXPECT_EQ(acted, (std::vector<std::string>{"a", "a", "again"}));
}

TEST_F(ButtonFixture, AButtonRemovedDuringItsPressNeverActs) {
    Buttons buttons(e.transitions());
    Image* a = plate("a", 100);
    buttons.add(*a, record("a"));
    e.tapView("a");
    e.advance(100);
    a->removeSelf();
    e.advance(500);
    EXPECT_TRUE(acted.empty());
}

}  // namespace
}  // namespace vesk::engine
