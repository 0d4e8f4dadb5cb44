// The game-type menu: a game against the CPU at once, free live games straight to the waiting
// room, stakes only when the ledger's balance covers them.
#include <gtest/gtest.h>

#include "ScreenFixture.h"
#include "screens/GameMenu.h"

namespace vesk::testing {
namespace {

using nlohmann::json;

// Drives the game-type menu on a simulated clock: a test starts a device, posts to the ledger,
// opens the menu, taps and advances time. It then reads the current scene and the parameters
// recorded in `opened`. Postings come before the tap, because a stake button reads the balance
// once its feedback has run. Free and CPU games need no balance, a covered stake leads to the
// waiting room, and one that is short or unreadable leads to the settings after a message. Later
// tests cover timing, a missing destination, private tables and typed table codes.
struct GameMenu : ScreenFixture {
    void start(std::string storeAddress = {}) {
        startDevice({"game", "waitingRoom", "settings"}, 720, std::move(storeAddress));
    }

    // Taps a button, lets its feedback and the scene change run, and says where the menu led.
    std::string choose(const std::string& button) {
        go("gameMenu");
        EXPECT_TRUE(engine().tapView(button)) << button;
        // The wait covers the slowest path: up to a second for feedback, balance read and scene
        // fade, plus the time the short-stake message stays before the settings open.
        engine().advance(1000 + screens::kShortStakeMs);
        return current();
    }
};

TEST_F(GameMenu, SixButtonsInThreeColumnsEachWithItsLabelOnTop) {
    start();
    go("gameMenu");
    // The unit is 720 / 160 = 4.5 rounded up to 5, and 1280 is the 16:9 width for a height of 720.
    const double W = 1280, H = 720, u = 5;
    struct Case {
        const char* button;
        const char* label;
        const char* image;
        double x, y;
    };
    // Positions are fractions of the screen, compared exactly: 0.167 * 1280 is 213.76, so a layout
    // computed with 1/6 (213.33) would fail.
    for (Case c : {Case{"cpuGameBtn", "cpuGame", "cpuGame.png", 0.167, 0.25},
                   Case{"freeGameBtn", "freeGame", "freeGame.png", 0.167, 0.75},
                   Case{"Game5Btn", "Game5", "5Game.png", 0.5, 0.25},
                   Case{"Game15Btn", "Game15", "15Game.png", 0.5, 0.75},
                   Case{"Game45Btn", "Game45", "45Game.png", 0.833, 0.25},
                   Case{"Game100Btn", "Game100", "100Game.png", 0.833, 0.75}}) {
        auto* button = d->stage().findAs<engine::Image>(c.button);
        auto* label = d->stage().findAs<engine::Image>(c.label);
        ASSERT_TRUE(button && label) << c.button;
        EXPECT_EQ(button->file, "gameButtonBG.png");
        EXPECT_EQ(label->file, c.image);
        EXPECT_DOUBLE_EQ(button->x, c.x * W);
        EXPECT_DOUBLE_EQ(button->y, c.y * H);
        EXPECT_DOUBLE_EQ(button->width, 68 * u);
        EXPECT_DOUBLE_EQ(label->height, 16 * u);
        // Later children are drawn on top, so an index one higher puts the label directly over its
        // own button with nothing in between.
        EXPECT_EQ(label->parent()->indexOf(*label), button->parent()->indexOf(*button) + 1);
    }
    EXPECT_DOUBLE_EQ(view("homeBtn")->x, W - 12 * u);
    EXPECT_DOUBLE_EQ(view("homeBtn")->alpha, 0.5);
}

TEST_F(GameMenu, EveryPathLeadsWhereItsGameIsPlayed) {
    struct Case {
        const char* name;
        std::vector<long long> ledger;  // postings to the own account; none: no ledger yet
        bool storeReadable;
        const char* tap;
        const char* scene;
        json params;
    };
    const json waiting5 = {{"newGame", true}, {"gameType", "5"}};
    // The taps alternate between buttons and their labels, since either must start the same
    // choice. The postings are summed: 50 - 35 = 15 just covers a stake of 15, while 50 - 36 = 14
    // does not. A refused stake opens the settings with an empty object.
    const std::vector<Case> cases = {
        {"cpu",
         {},
         true,
         "cpuGame",
         "game",
         {{"newGame", true},
          {"gameType", "cpu"},
          {"gameID", ""},
          {"dealer", false},
          {"opponentName", "CPU"}}},
        {"free", {}, true, "freeGameBtn", "waitingRoom", {{"newGame", true}, {"gameType", "0"}}},
        {"free, store down",
         {},
         false,
         "freeGame",
         "waitingRoom",
         {{"newGame", true}, {"gameType", "0"}}},
        {"balance equals the stake",
         {50, -35},
         true,
         "Game15Btn",
         "waitingRoom",
         {{"newGame", true}, {"gameType", "15"}}},
        {"a dollar short", {50, -36}, true, "Game15", "settings", json::object()},
        {"no ledger yet", {}, true, "Game5Btn", "settings", json::object()},
        {"balance unreadable", {}, false, "Game5Btn", "settings", json::object()},
        {"plenty", {100, 50}, true, "Game5", "waitingRoom", waiting5},
        {"45", {45}, true, "Game45Btn", "waitingRoom", {{"newGame", true}, {"gameType", "45"}}},
        {"100", {100}, true, "Game100", "waitingRoom", {{"newGame", true}, {"gameType", "100"}}},
        {"99 for 100", {99}, true, "Game100Btn", "settings", json::object()},
    };
    // Each case starts a new device. Several cases end in the waiting room, so the check for
    // exactly one opening holds only if `opened` and the ledger begin empty each time.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This address leaves the balance unreadable. Free games must still open, while a stake is
        // treated as not covered.
        start(c.storeReadable ? std::string{} : std::string("nowhere:at-all"));
        for (long long amount : c.ledger)
            postToOwnLedger(amount);
        EXPECT_EQ(choose(c.tap), c.scene);
        // This is an assertion because the next line reads element 0, which does not exist if the
        // scene was never opened.
        ASSERT_EQ(opened[c.scene].size(), 1u);
        EXPECT_EQ(opened[c.scene][0], c.params);
    }
}

TEST_F(GameMenu, EachButtonSaysWhatGameItIsAndAShortStakeSaysSoBeforeTheSettings) {
    start();
    // A balance of 3 is below the smallest stake, so the tap on the $5 button further down must be
    // refused.
    postToOwnLedger(3);
    go("gameMenu");
    for (auto [id, caption] : std::vector<std::pair<std::string, std::string>>{
             {"cpuGameCaption", "against the computer"},
             {"freeGameCaption", "online, free"},
             {"Game5Caption", "online, for a stake of $5"},
             {"Game100Caption", "online, for a stake of $100"}}) {
        // The cast gives null both for a missing view and for one that is not text, so one check
        // covers both.
        auto* t = dynamic_cast<engine::Text*>(view(id));
        ASSERT_NE(t, nullptr) << id;
        EXPECT_EQ(t->text, caption);
    }
    // The home icon is named while the pointer is over it.
    auto* home = view("homeBtn");
    EXPECT_EQ(view("homeBtnTip"), nullptr);
    engine().pointerMove(home->x, home->y);
    auto* tip = dynamic_cast<engine::Text*>(view("homeBtnTip"));
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->text, "Main menu");
    // The home button is centred 60 from the right edge, so a tip wider than 120 centred on it
    // would leave the screen. The tip must also end above the button's top edge; y grows
    // downwards.
    EXPECT_LE(tip->x + tip->width / 2, 1280);
    EXPECT_LE(tip->y + tip->height / 2, home->y - home->height / 2);
    engine().pointerMove(100, 100);
    EXPECT_EQ(view("homeBtnTip"), nullptr);

    ASSERT_TRUE(engine().tapView("Game5Btn"));
    // A second is enough for the feedback and the balance read, but the message must still be
    // holding the menu open.
    engine().advance(1000);
    EXPECT_EQ(current(), "gameMenu");
    auto* said = dynamic_cast<engine::Text*>(view("stakeNotCovered"));
    ASSERT_NE(said, nullptr);
    EXPECT_EQ(said->text,
              "Your balance of $3 does not cover the $5 stake: add funds in the settings");
    engine().tapView("cpuGameBtn");  // still one choice at a time
    engine().advance(screens::kShortStakeMs);
    EXPECT_EQ(current(), "settings");
    EXPECT_TRUE(opened["game"].empty());
}

// Follows one choice through its phases: the button fades towards half, is back at full by 160 ms,
// then the balance is read and only then does the scene change. Taps during the feedback and
// during the read must be dropped, not queued.
TEST_F(GameMenu, AButtonActsAfterItsFeedbackAndOneChoiceAtATime) {
    start();
    postToOwnLedger(10);
    go("gameMenu");
    auto* button = view("Game5Btn");
    ASSERT_TRUE(engine().tapView("Game5"));
    engine().advance(60);  // four frames
    EXPECT_GT(button->alpha, 0.5);
    EXPECT_LT(button->alpha, 0.7);  // on its way down to half
    // Taps while the first choice is still being made count for nothing.
    engine().tapView("cpuGameBtn");
    engine().tapView("Game5Btn");
    // This brings the clock to 140 ms after the tap, still inside the feedback, so no scene change
    // may have begun.
    engine().advance(80);
    EXPECT_FALSE(engine().scenes().changing());
    engine().advance(20);
    EXPECT_DOUBLE_EQ(button->alpha, 1);
    engine().tapView("freeGameBtn");  // the balance is being read now
    engine().advance(1000);
    EXPECT_EQ(current(), "waitingRoom");
    // One opening with type 5 shows that neither the repeated tap nor the taps on other buttons
    // took effect later.
    EXPECT_EQ(opened["waitingRoom"].size(), 1u);
    EXPECT_EQ(opened["waitingRoom"][0]["gameType"], "5");
    EXPECT_TRUE(opened["game"].empty());
}

TEST_F(GameMenu, HomeLeavesAtOnceEvenWhileAStakeIsBeingChecked) {
    start();
    postToOwnLedger(10);
    go("gameMenu");
    ASSERT_TRUE(engine().tapView("homeBtn"));
    // No time has passed since the tap, so the change must begin within the tap itself.
    EXPECT_TRUE(engine().scenes().changing());  // no feedback first
    engine().advance(600);
    EXPECT_EQ(current(), "menu");

    go("gameMenu");
    ASSERT_TRUE(engine().tapView("Game5Btn"));
    // At 100 ms the stake button is still in its feedback, so going home has to cancel a choice
    // already under way.
    engine().advance(100);
    ASSERT_TRUE(engine().tapView("homeBtn"));
    // This is long enough for the abandoned choice to have reached the waiting room had it
    // survived.
    engine().advance(1000);
    EXPECT_EQ(current(), "menu");
    EXPECT_TRUE(opened["waitingRoom"].empty());
}

TEST_F(GameMenu, WithoutAWaitingRoomItsButtonsLeaveTheMenuAsItIs) {
    // An app that knows the menu and the settings but no waiting room, as before it is built.
    engine::EngineConfig config;
    config.documentsDirectory = dir / "bare";
    engine::Engine bareEngine(config);
    app::BuildSettings settings;
    settings.storeAddress = "sqlite:" + (dir / "bare.sqlite").string();
    app::App bare(bareEngine, settings);
    std::vector<engine::SceneParams> settingsOpened;
    bareEngine.scenes().registerScene("menu", [&bare] { return screens::makeGameMenu(bare); });
    bareEngine.scenes().registerScene(
        "settings", [&settingsOpened] { return std::make_unique<StandIn>(&settingsOpened); });
    bare.start();  // opens "menu", here the game-type menu
    bool stored = false;
    // The posting reports completion through its callback, so time must advance before `stored` is
    // checked. The 20 covers the $15 stake tapped below, so that tap fails for want of a scene and
    // not of money.
    account::postTransaction(
        account::LedgerAccess{bare.store(), bare.random(), &bareEngine.log()},
        account::Posting{20, bare.globals().accountCode, "account funds", "EMPTY", std::nullopt},
        [&] { stored = true; });
    bareEngine.advance(100);
    ASSERT_TRUE(stored);
    // Repeating the free button after two failed changes shows that a failure releases the menu
    // for another choice.
    for (const char* button : {"freeGameBtn", "Game15Btn", "freeGameBtn"}) {
        // Clearing the log ties the message found below to this tap and not to an earlier one.
        bareEngine.log().clear();
        ASSERT_TRUE(bareEngine.tapView(button));
        bareEngine.advance(1000);
        EXPECT_EQ(bareEngine.scenes().current(), "menu") << button;
        EXPECT_TRUE(bareEngine.log().contains("waitingRoom")) << button;
    }
    // ...and the menu still answers: 20 does not cover 45.
    ASSERT_TRUE(bareEngine.tapView("Game45Btn"));
    bareEngine.advance(1000 + screens::kShortStakeMs);
    EXPECT_EQ(bareEngine.scenes().current(), "settings");
    EXPECT_EQ(settingsOpened.size(), 1u);
}

}  // namespace
}  // namespace vesk::testing

namespace vesk::testing {
namespace {

TEST_F(GameMenu, TheFriendsRowOpensAPrivateTableOrTakesACodeTypedIn) {
    start();
    go("gameMenu");
    // The view is looked up at every call, because captions change and the menu is left and
    // reopened during the test.
    auto text = [&](const std::string& id) { return d->stage().findAs<engine::Text>(id)->text; };
    // On, a live game's button opens a private table of its type; the CPU's is not affected.
    ASSERT_TRUE(engine().tapView("privateTable"));
    engine().advance(300);
    EXPECT_EQ(text("privateTable"), "Private table: choose its game");
    ASSERT_TRUE(engine().tapView("freeGameBtn"));
    engine().advance(1000);
    ASSERT_EQ(opened["waitingRoom"].size(), 1u);
    EXPECT_EQ(opened["waitingRoom"][0],
              json({{"newGame", true}, {"gameType", "0"}, {"privateTable", true}}));

    // A code is typed in either case; what no code holds, and a seventh character, are refused.
    go("gameMenu");
    EXPECT_EQ(text("privateTable"), "Private table for a friend");  // every visit starts off
    ASSERT_TRUE(engine().tapView("joinTableBtn"));
    engine().advance(300);
    EXPECT_EQ(text("joinTable"), "Code: ______");
    // "a" and "c" are taken as capitals; "0" is not in the alphabet and is refused without using a
    // place. Return then finds two characters and reports the length instead.
    for (const char* c : {"a", "c", "0"})
        engine().text(c);
    EXPECT_EQ(text("friendTableProblem"),
              "A table's code has only the letters and digits ACDEFGHJKMNPQRTUVWXY34679");
    engine().key({.key = "return"});
    EXPECT_EQ(text("friendTableProblem"), "A table's code has six characters");
    EXPECT_EQ(current(), "gameMenu");
    // The first four complete ACDE79. "x" is a valid letter, so only the full length can refuse
    // it.
    for (const char* c : {"d", "E", "7", "9", "x"})
        engine().text(c);
    EXPECT_EQ(text("joinTable"), "Code: ACDE79");
    engine().key({.key = "backspace"});
    engine().text("Y");
    // Esc stops typing and stays; the next Esc is the way home.
    engine().key({.key = "escape"});
    engine().advance(600);
    EXPECT_EQ(current(), "gameMenu");
    EXPECT_EQ(text("joinTable"), "Join a friend by code");
    ASSERT_TRUE(engine().tapView("joinTableBtn"));
    engine().advance(300);
    // The code sent below is exactly these six letters, so nothing of the entry dropped with Esc
    // may remain.
    for (const char* c : {"h", "j", "k", "m", "n", "p"})
        engine().text(c);
    engine().key({.key = "return"});
    engine().advance(1000);
    ASSERT_EQ(opened["waitingRoom"].size(), 2u);
    EXPECT_EQ(opened["waitingRoom"][1], json({{"newGame", true}, {"tableCode", "HJKMNP"}}));
}

}  // namespace
}  // namespace vesk::testing
