// The main menu in headless mode with its real timings.
#include <gtest/gtest.h>

#include "screens/Leaderboards.h"
#include "screens/MainMenu.h"
#include "support/TestApp.h"
#include "table/CardView.h"

namespace vesk::testing {
namespace {

// Stands in for a screen that is not part of this test, and keeps what it was opened with.
struct Destination final : engine::Scene {
    // Points into the fixture, which owns the parameters and so can read them after this scene is
    // gone.
    engine::SceneParams* params;
    explicit Destination(engine::SceneParams* p) : params(p) {}
    void enter(engine::SceneContext&, const engine::SceneParams& p) override { *params = p; }
    void exit(engine::SceneContext&) override {}
};

struct Menu : ::testing::Test {
    TempDir dir;
    // The fake network itself is moved into the device; this shared state lets a test read its
    // calls, set its sign-in state and fire its listeners.
    std::shared_ptr<FakeGameNetwork::Shared> net = std::make_shared<FakeGameNetwork::Shared>();
    std::unique_ptr<TestDevice> d;
    engine::SceneParams opened;

    void SetUp() override { start("Android"); }

    // May be called again within a test to begin anew on the menu. Documents and store stay in the
    // same directory, so stored data carries over.
    void start(const std::string& platform) {
        DeviceOptions o;
        o.documents = dir / "docs";
        o.storeAddress = "sqlite:" + (dir / "store.sqlite").string();
        o.platformName = platform;
        o.network = std::make_unique<FakeGameNetwork>(net);
        for (const char* name : {"gameMenu", "game", "statistics", "settings", "info"})
            o.assembly.standIns[name] = [this] { return std::make_unique<Destination>(&opened); };
        // The new device is built before the assignment destroys the old one, so for a moment both
        // exist over the same store file.
        d = std::make_unique<TestDevice>(std::move(o));
        d->app().start();
    }

    double cardAlpha(int n) { return d->view(table::cardViewId(n))->alpha; }
};

TEST_F(Menu, ViewsStandWhereAPlayerExpectsThem) {
    const double u = 5;  // 720 / 160 = 4.5, halves up
    auto* title = d->view("titleLogo");
    ASSERT_NE(title, nullptr);
    EXPECT_DOUBLE_EQ(title->x, 640);
    EXPECT_DOUBLE_EQ(title->y, 144);
    EXPECT_DOUBLE_EQ(title->width, 160 * u);
    EXPECT_DOUBLE_EQ(d->view("card2")->rotation, 180);
    // A card's offset is a quarter of the space the title leaves: 0.25 * (1280 - 800) = 120.
    EXPECT_DOUBLE_EQ(d->view("card1")->x, 0.25 * (1280 - 160 * u));
    // The seven of diamonds: suit 1, rank 7.
    auto* seven = dynamic_cast<engine::Group*>(d->view("cardNo20"));
    ASSERT_NE(seven, nullptr);
    // Rank moves a card right and, from 6 steps for the seven, down: x is 256 + 140 = 396 and y is
    // 144 + 100 + 180 = 424.
    EXPECT_DOUBLE_EQ(seven->x, 0.2 * 1280 + 4 * 7 * u);
    EXPECT_DOUBLE_EQ(seven->y, 0.2 * 720 + 20 * u + 6 * 6 * u);
    EXPECT_EQ(seven->children().size(), 7u);
    // The back is part of every card view and hides the face when opaque, so it has to be fully
    // transparent here.
    EXPECT_EQ(table::cardBack(*seven)->alpha, 0);
    for (const char* id :
         {"newGameBtn", "resumeBtn", "statisticsBtn", "leaderboardBtn", "settingsBtn", "infoBtn"}) {
        ASSERT_NE(d->view(id), nullptr) << id;
        EXPECT_DOUBLE_EQ(d->view(id)->alpha, 0.1) << id;
    }
    // Stacking: background first, the icons above their circles.
    const auto& kids = d->view("background")->parent()->children();
    EXPECT_EQ(kids.front()->id, "background");
    EXPECT_EQ(kids.back()->id, "info");
}

TEST_F(Menu, EveryIconIsNamedBeneathItsCircleAndTheTrophySaysWhenItCannotOpen) {
    // The trophy's caption depends on this flag, so the expected text is chosen from it rather
    // than fixed.
    const bool network = d->app().globals().gameNetworkIsOK;
    for (auto [icon, name] : std::vector<std::pair<std::string, std::string>>{
             {"newGame", "New game"},
             {"resume", "Resume"},
             {"statistics", "Statistics"},
             {"leaderboard", network ? "Leaderboards" : "Leaderboards: no game network signed in"},
             {"settings", "Settings"},
             {"info", "Help"}}) {
        auto* label = dynamic_cast<engine::Text*>(d->view(icon + "Label"));
        ASSERT_NE(label, nullptr) << icon;
        EXPECT_EQ(label->text, name);
        auto* circle = d->view(icon + "Btn");
        EXPECT_DOUBLE_EQ(label->x, circle->x) << icon;
        // The label's top must not lie above the circle's bottom edge, with one unit of tolerance;
        // the next check keeps it on the screen.
        EXPECT_GE(label->y - label->height / 2, circle->y + circle->height / 2 - 1) << icon;
        EXPECT_LE(label->y + label->height / 2, 720) << icon;
    }
}

// The images of a card view, in its children's order.
std::vector<std::string> facesOf(engine::View* card) {
    std::vector<std::string> files;
    // The cast is to a reference, so a view that is not a group throws instead of giving an empty
    // list.
    for (const auto& child : dynamic_cast<engine::Group&>(*card).children()) {
        if (auto* image = dynamic_cast<engine::Image*>(child.get())) files.push_back(image->file);
    }
    return files;
}

TEST_F(Menu, TheFourColourDeckChangesTheFacesNotTheLayout) {
    engine::View* seven = d->view("cardNo20");
    // The position is copied now because leaving the menu discards this view; after the return the
    // card is looked up again.
    const double x = seven->x, y = seven->y;
    EXPECT_EQ(facesOf(seven), (std::vector<std::string>{"cardBackground.png", "diamonds.png",
                                                        "diamonds.png", "diamonds.png", "7Red.png",
                                                        "7Red.png", "cardBackside.png"}));
    // Setting the flag does not repaint cards already shown. The menu has to be left and entered
    // again to build them with the new faces.
    d->globals().fourColourDeck = true;
    d->app().gotoScene("settings");
    d->engine().advance(1000);
    d->app().gotoScene("menu");
    d->engine().advance(1000);
    seven = d->view("cardNo20");
    ASSERT_NE(seven, nullptr);
    EXPECT_DOUBLE_EQ(seven->x, x);
    EXPECT_DOUBLE_EQ(seven->y, y);
    EXPECT_EQ(facesOf(seven),
              (std::vector<std::string>{"cardBackground.png", "diamondsBlue.png",
                                        "diamondsBlue.png", "diamondsBlue.png", "7Blue.png",
                                        "7Blue.png", "cardBackside.png"}));
    // Card numbers run through suits of thirteen: 7 is the seven of suit 0 and 33 = 2 * 13 + 7 the
    // seven of suit 2. Index 4 is the first rank image, after the background and three suit
    // images.
    EXPECT_EQ(facesOf(d->view("cardNo7"))[4], "7Black.png");
    EXPECT_EQ(facesOf(d->view("cardNo33"))[1], "clubsGreen.png");
}

TEST_F(Menu, CardsFadeInOneByOneThenOutAndTheTimerEnds) {
    d->engine().advance(50);
    EXPECT_EQ(cardAlpha(1), 0);
    d->engine().advance(100);  // 150 ms: card 1 is fading, card 2 not yet
    EXPECT_GT(cardAlpha(1), 0);
    EXPECT_EQ(cardAlpha(2), 0);
    // 5.3 s: the last card has appeared faintly and the first one is about to go.
    d->engine().advance(5300 - d->engine().now());
    for (int n = 1; n <= 52; ++n)
        EXPECT_NEAR(cardAlpha(n), 0.15, 1e-9) << n;
    d->engine().advance(5250);  // 10.55 s: and vanished again, in the same order
    for (int n = 1; n <= 52; ++n)
        EXPECT_EQ(cardAlpha(n), 0) << n;
    // The fade must end its own timer, or it would keep running for as long as the menu is open.
    // The further two seconds show that no second round begins.
    EXPECT_EQ(d->engine().timers().size(), 0u);
    d->engine().advance(2000);
    EXPECT_EQ(cardAlpha(1), 0);
}

// Checks the order of a tap: the circle brightens, returns to 0.1, and only then does the scene
// change start. Just before the end, at 150 ms, nothing may have begun.
TEST_F(Menu, AButtonActsOnlyAfterItsFeedback) {
    ASSERT_TRUE(d->engine().tapView("newGame"));  // the icon's tap reaches its circle
    d->engine().advance(50);
    EXPECT_GT(d->view("newGameBtn")->alpha, 0.1);
    d->engine().advance(100);  // 150 ms: still in feedback
    EXPECT_FALSE(d->engine().scenes().changing());
    d->engine().advance(20);  // 170 ms: feedback done, the fade to the game-type menu started
    EXPECT_TRUE(d->engine().scenes().changing());
    EXPECT_NEAR(d->view("newGameBtn")->alpha, 0.1, 1e-9);
    d->engine().advance(600);
    EXPECT_EQ(d->engine().scenes().current(), "gameMenu");
    EXPECT_EQ(d->view("newGameBtn"), nullptr);
    EXPECT_EQ(d->engine().timers().size(), 0u);  // leaving stopped the card fade
}

TEST_F(Menu, ResumeOpensTheGameAgainstTheCpu) {
    d->engine().tapView("resumeBtn");
    d->engine().advance(1000);
    EXPECT_EQ(d->engine().scenes().current(), "game");
    // Resuming uses the same parameters as a new CPU game except that `newGame` is false.
    EXPECT_EQ(opened, (nlohmann::json{{"newGame", false},
                                      {"gameType", "cpu"},
                                      {"gameID", ""},
                                      {"dealer", false},
                                      {"opponentName", "CPU"}}));
}

TEST_F(Menu, EveryButtonLeadsToItsScreen) {
    struct Case {
        const char* button;
        const char* scene;
    };
    for (Case c : {Case{"statisticsBtn", "statistics"}, Case{"settingsBtn", "settings"},
                   Case{"infoBtn", "info"}}) {
        // Each tap leaves the menu, so every case needs a device that stands on it again.
        start("Android");
        d->engine().tapView(c.button);
        d->engine().advance(1000);
        EXPECT_EQ(d->engine().scenes().current(), c.scene) << c.button;
    }
}

TEST_F(Menu, ATapOnAnyPartOfAnIconReachesItsCircle) {
    // The settings icon stands 0.02H above its circle's centre: its top edge is above the circle.
    auto* icon = d->view("settings");
    auto* circle = d->view("settingsBtn");
    // Half a unit inside the icon's top edge. The assertion below proves that this point misses
    // the circle, so only the icon can pass the tap on.
    const double y = icon->y - icon->height / 2 + 0.5;
    ASSERT_LT(y, circle->y - circle->height / 2);
    ASSERT_TRUE(d->engine().tap(icon->x, y));
    d->engine().advance(1000);
    EXPECT_EQ(d->engine().scenes().current(), "settings");
}

TEST_F(Menu, ADestinationNotBuiltYetLeavesTheMenuAsItIs) {
    // An app that knows only its main menu, as while its other screens are being built.
    engine::EngineConfig config;
    config.documentsDirectory = dir / "docs2";
    engine::Engine bareEngine(config);
    app::BuildSettings settings;
    settings.storeAddress = "sqlite:" + (dir / "store.sqlite").string();
    app::App bare(bareEngine, settings);
    // With only "menu" registered, the change to the settings must fail with a log entry and leave
    // the current scene in place.
    bareEngine.scenes().registerScene("menu", [&bare] { return screens::makeMainMenu(bare); });
    bare.start();
    bareEngine.tapView("settingsBtn");
    bareEngine.advance(1000);
    EXPECT_EQ(bareEngine.scenes().current(), "menu");
    EXPECT_TRUE(bareEngine.log().contains("no scene named \"settings\""));
}

// Walks through the network's states: not started, signed in, then signed out. Signed out, a tap
// only asks for sign-in, and the achievements and leaderboards follow from the listener once it
// succeeds.
TEST_F(Menu, LeaderboardButtonFollowsTheGameNetwork) {
    net->calls.clear();
    d->engine().tapView("leaderboardBtn");
    d->engine().advance(300);
    EXPECT_TRUE(net->calls.empty());  // the network never started

    // The first flag of an answer marks failure: false here lets the button work, while true below
    // ends the sign-in without showing anything.
    net->startListener(app::GameNetworkAnswer{false, false});
    d->engine().tapView("leaderboardBtn");
    d->engine().advance(300);
    EXPECT_EQ(net->calls, (std::vector<std::string>{"achievements", "leaderboards"}));

    net->calls.clear();
    net->signedIn = false;
    d->engine().tapView("leaderboardBtn");
    d->engine().advance(300);
    ASSERT_EQ(net->calls, std::vector<std::string>{"signIn"});
    net->signInListener(app::GameNetworkAnswer{true, false});
    EXPECT_EQ(net->calls.size(), 1u);  // a failed sign-in shows nothing
    d->engine().tapView("leaderboardBtn");
    d->engine().advance(300);
    net->signInListener(app::GameNetworkAnswer{false, false});
    EXPECT_EQ(net->calls,
              (std::vector<std::string>{"signIn", "signIn", "achievements", "leaderboards"}));
}

TEST_F(Menu, WinsAreReportedWithTheWonCounter) {
    start("iPhone OS");
    d->engine().emitSystemEvent(engine::SystemEvent::ApplicationStart);
    // Drops whatever calls starting up made, so that only those caused by reported wins are
    // compared.
    net->calls.clear();
    screens::reportWin(d->app(), "0");
    EXPECT_TRUE(net->calls.empty());  // not signed in to Game Center yet
    net->startListener(app::GameNetworkAnswer{false, true});
    d->globals().freeGamesWonCount = 3;
    // The win reported before sign-in is not made up for later, so this one alone produces a score
    // and an achievement. The score is the counter's value, 3, not an increment. Type "7" produces
    // no call.
    screens::reportWin(d->app(), "0");
    screens::reportWin(d->app(), "7");
    EXPECT_EQ(net->calls,
              (std::vector<std::string>{"score 0Leaderboard 3", "unlock 0Achievement"}));
}

}  // namespace
}  // namespace vesk::testing
