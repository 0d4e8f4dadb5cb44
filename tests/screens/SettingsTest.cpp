// The settings screen: the sound switch, the account code and the balance as glyph rows, the
// settings file, and the places where the funding and withdrawal flows come in.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "ScreenFixture.h"
#include "screens/Settings.h"

namespace vesk::testing {
namespace {

// Account flows that only note what the screen asked of them.
struct NotingFlows final : screens::SettingsAccountFlows {
    screens::SettingsScreen* screen = nullptr;
    std::vector<std::string> calls;
    bool pending = false;

    void screenEntered(screens::SettingsScreen& s) override {
        screen = &s;
        calls.push_back("entered");
    }
    void fundingTapped(screens::SettingsScreen&, engine::View& button, int amount) override {
        calls.push_back("funding " + button.id + " " + std::to_string(amount));
    }
    void balanceComputed(screens::SettingsScreen&, long long balance) override {
        calls.push_back("balance " + std::to_string(balance));
    }
    void withdrawTapped(screens::SettingsScreen&, engine::View&) override {
        calls.push_back("withdraw");
    }
    bool paymentPending() const override { return pending; }
    void screenLeft(screens::SettingsScreen&) override {
        screen = nullptr;
        calls.push_back("left");
    }
};

struct Settings : ScreenFixture {
    std::shared_ptr<NotingFlows> flows = std::make_shared<NotingFlows>();

    void start(std::string storeAddress = {}) {
        assembly.accountFlows = flows;
        startDevice({}, 720, std::move(storeAddress));
    }

    nlohmann::json settingsFile() {
        std::ifstream in(docs / app::kSettingsFile);
        return nlohmann::json::parse(in, nullptr, false);
    }

    void tapAndSettle(const std::string& id) {
        ASSERT_TRUE(engine().tapView(id)) << id;
        engine().advance(600);
    }
};

TEST_F(Settings, TheAccountCodeIsTwelveDigitGlyphsAndTheBalanceComesFromTheLedger) {
    start();
    postToOwnLedger(50);
    postToOwnLedger(1250);
    postToOwnLedger(-66);
    const std::string code = d->globals().accountCode;
    ASSERT_EQ(code.size(), 12u);
    go("settings");

    EXPECT_EQ(glyphs("userAccountCode"), glyphFiles(code));
    EXPECT_EQ(glyphs("accountBalance"), glyphFiles("__1,234"));
    EXPECT_EQ(d->globals().accountBalance, 1234);
    EXPECT_EQ(flows->calls, (std::vector<std::string>{"entered", "balance 1234"}));

    // Both rows centred on a quarter of the width, under their captions.
    const double u = 5;
    auto* first = view("userAccountCode1");
    auto* last = view("userAccountCode12");
    EXPECT_NEAR((first->x - first->width / 2 + last->x + last->width / 2) / 2, 320, 1e-9);
    EXPECT_DOUBLE_EQ(first->y, 360 + 10 * u);
    EXPECT_DOUBLE_EQ(view("accountBalance7")->y, 540 + 10 * u);
    // The balance's digits (not its leading blanks) stand centred under the caption.
    auto* digit = view("accountBalance3");
    auto* units = view("accountBalance7");
    EXPECT_NEAR((digit->x - digit->width / 2 + units->x + units->width / 2) / 2, 320, 1e-9);
    // Every glyph lies just above the background, below every other element.
    const auto& kids = view("background")->parent()->children();
    EXPECT_EQ(kids[0]->id, "background");
    for (std::size_t i = 1; i <= 19; ++i) {
        const std::string& id = kids[i]->id;
        EXPECT_TRUE(id.rfind("userAccountCode", 0) == 0 || id.rfind("accountBalance", 0) == 0)
            << id;
    }
    EXPECT_EQ(kids.back()->id, "pleaseWait");
}

TEST_F(Settings, ANewBalanceReplacesEveryGlyphOfTheOldOne) {
    start();
    postToOwnLedger(123456);
    go("settings");
    ASSERT_EQ(glyphs("accountBalance"), glyphFiles("123,456"));
    ASSERT_NE(flows->screen, nullptr);
    struct Case {
        long long balance;
        const char* shown;
    };
    for (Case c : {Case{56789, "_56,789"}, Case{7, "______7"}, Case{0, "______0"}}) {
        d->globals().accountBalance = c.balance;
        flows->screen->showBalance();
        EXPECT_EQ(glyphs("accountBalance"), glyphFiles(c.shown)) << c.balance;
        EXPECT_EQ(view("accountBalance8"), nullptr);
    }
}

TEST_F(Settings, ABalanceThatCannotBeReadShowsZeroAndOffersNothing) {
    start("nowhere:at-all");  // no store can be opened: every request fails
    d->globals().accountBalance = 75;
    go("settings");
    EXPECT_EQ(glyphs("accountBalance"), glyphFiles("______0"));
    EXPECT_EQ(d->globals().accountBalance, 0);
    EXPECT_EQ(flows->calls, std::vector<std::string>{"entered"});
    EXPECT_EQ(view("withdrawBalanceBtn")->alpha, 0);
}

TEST_F(Settings, TheSoundSwitchPlaysItsOwnSoundBothWaysAndReachesTheFileOnLeaving) {
    start();
    go("settings");
    engine::Audio& audio = engine().audio();
    struct Step {
        const char* tap;
        const char* sound;
        bool soundOn;
    };
    for (Step s : {Step{"soundOn", "wrongMove.wav", false}, Step{"soundOff", "bell.wav", true},
                   Step{"soundOn", "wrongMove.wav", false}}) {
        audio.clearPlayed();
        tapAndSettle(s.tap);
        ASSERT_EQ(audio.played().size(), 1u) << s.tap;
        EXPECT_EQ(audio.played()[0].file, s.sound);
        EXPECT_EQ(d->globals().soundOn, s.soundOn);
        EXPECT_DOUBLE_EQ(view("soundOn")->alpha, s.soundOn ? 1 : 0);
        EXPECT_DOUBLE_EQ(view("soundOff")->alpha, s.soundOn ? 0 : 1);
    }
    EXPECT_EQ(settingsFile()["soundOn"], true);  // written when the screen is left, not before
    tapAndSettle("homeBtn");
    EXPECT_EQ(current(), "menu");
    auto file = settingsFile();
    EXPECT_EQ(file["soundOn"], false);
    EXPECT_EQ(file["accountCode"], d->globals().accountCode);
    EXPECT_EQ(file["accountBalance"], 0);
    EXPECT_EQ(audio.loadedCount(), 0u);  // the switch's sounds were released
    EXPECT_EQ(flows->calls.back(), "left");
}

TEST_F(Settings, TheOptionPlatesGoThroughTheirChoicesAndReachTheFileOnLeaving) {
    start();
    go("settings");
    // Each plate shows one choice; a tap (on the plate or on its label) takes the next.
    struct Step {
        const char* tap;
        const char* shown;  // the label now shown
    };
    for (Step s : {Step{"cpuLevel", "cpuLevelChoice3"}, Step{"cpuLevelChoice3", "cpuLevelChoice1"},
                   Step{"turnClock", "turnClockChoice2"}, Step{"deckColours", "deckColoursChoice2"},
                   Step{"animationSpeed", "animationSpeedChoice2"}}) {
        tapAndSettle(s.tap);
        EXPECT_DOUBLE_EQ(view(s.shown)->alpha, 1) << s.tap;
    }
    EXPECT_DOUBLE_EQ(view("cpuLevelChoice2")->alpha, 0);
    EXPECT_DOUBLE_EQ(view("cpuLevelChoice3")->alpha, 0);
    EXPECT_EQ(d->globals().cpuLevel, game::CpuLevel::easy);
    EXPECT_EQ(settingsFile()["cpuLevel"], "normal");  // written when the screen is left
    tapAndSettle("homeBtn");
    auto file = settingsFile();
    EXPECT_EQ(file["cpuLevel"], "easy");
    EXPECT_EQ(file["relaxedClock"], true);
    EXPECT_EQ(file["deckColours"], 4);
    EXPECT_EQ(file["animationSpeed"], "fast");
    EXPECT_EQ(file["soundOn"], true);
    // Back on the screen, the plates show what the file holds.
    go("settings");
    EXPECT_DOUBLE_EQ(view("cpuLevelChoice1")->alpha, 1);
    EXPECT_DOUBLE_EQ(view("deckColoursChoice2")->alpha, 1);
}

TEST_F(Settings, EntryReadsTheSettingsFileBeforeShowingTheSwitch) {
    start();
    // Another run of the game left the sound off; this run's `globals` still say on.
    auto file = settingsFile();
    file["soundOn"] = false;
    file["accountBalance"] = 12;
    std::ofstream(docs / app::kSettingsFile) << file.dump();
    ASSERT_TRUE(d->globals().soundOn);
    go("settings");
    EXPECT_FALSE(d->globals().soundOn);
    EXPECT_DOUBLE_EQ(view("soundOff")->alpha, 1);
    EXPECT_DOUBLE_EQ(view("soundOn")->alpha, 0);
    engine().audio().clearPlayed();
    ASSERT_TRUE(engine().tapView("soundOff"));
    engine().advance(600);
    EXPECT_TRUE(d->globals().soundOn);
    ASSERT_EQ(engine().audio().played().size(), 1u);
    EXPECT_EQ(engine().audio().played()[0].file, "bell.wav");
}

TEST_F(Settings, FundingButtonsFadeInAndReachTheFlowsTheWithdrawButtonWaitsForThem) {
    start();
    go("settings");
    EXPECT_GT(view("10")->alpha, 0);
    EXPECT_LT(view("10")->alpha, 1);
    engine().advance(200);
    for (const char* id : {"10", "usd10", "50", "usd50", "100", "usd100"})
        EXPECT_DOUBLE_EQ(view(id)->alpha, 1) << id;  // faded in over the entry's 500 ms
    for (const char* id : {"withdrawBalanceBtn", "withdrawBalance", "pleaseWaitBG", "pleaseWait"})
        EXPECT_DOUBLE_EQ(view(id)->alpha, 0) << id;
    EXPECT_FALSE(engine().tapView("withdrawBalance"));  // hidden: no taps

    flows->calls.clear();
    tapAndSettle("usd50");  // a tap on the label is a tap on its button
    // The label is wider than its button: its ends, beside the button, count as well.
    auto* label = view("usd10");
    const double end = label->x + label->width / 2 - 0.5;
    ASSERT_GT(end, view("10")->x + view("10")->width / 2);
    ASSERT_TRUE(engine().tap(end, label->y));
    engine().advance(600);
    tapAndSettle("100");
    flows->screen->showWithdrawButton();
    engine().advance(500);
    EXPECT_DOUBLE_EQ(view("withdrawBalanceBtn")->alpha, 1);
    tapAndSettle("withdrawBalance");
    EXPECT_EQ(flows->calls, (std::vector<std::string>{"funding 50 50", "funding 10 10",
                                                      "funding 100 100", "withdraw"}));
}

TEST_F(Settings, WhileAPaymentIsPendingTheOverlayCoversAllAndHomeAndFundingDoNothing) {
    start();
    go("settings");
    flows->pending = true;
    flows->screen->showWaitOverlay();
    engine().advance(500);
    const auto& kids = view("background")->parent()->children();
    EXPECT_EQ(kids[kids.size() - 2]->id, "pleaseWaitBG");
    EXPECT_EQ(kids.back()->id, "pleaseWait");
    EXPECT_DOUBLE_EQ(view("pleaseWaitBG")->alpha, 1);
    EXPECT_DOUBLE_EQ(view("pleaseWait")->alpha, 1);

    flows->calls.clear();
    engine().tapView("homeBtn");
    engine().tapView("10");
    engine().advance(600);
    EXPECT_EQ(current(), "settings");
    EXPECT_TRUE(flows->calls.empty());

    flows->pending = false;
    flows->screen->hideWaitOverlay();
    engine().advance(500);
    EXPECT_DOUBLE_EQ(view("pleaseWait")->alpha, 0);
    tapAndSettle("homeBtn");
    EXPECT_EQ(current(), "menu");
}

TEST_F(Settings, PressFeedbackHalvesTheButtonAndActsWhenItIsBack) {
    start();
    go("settings");
    engine().advance(200);  // the funding buttons have faded in
    bool acted = false;
    auto* button = view("50");
    flows->screen->pressFeedback(*button, [&] { acted = true; });
    engine().advance(60);  // four frames
    EXPECT_GT(button->alpha, 0.5);
    EXPECT_LT(button->alpha, 0.7);  // on its way down to half
    engine().advance(80);
    EXPECT_FALSE(acted);
    engine().advance(20);
    EXPECT_TRUE(acted);
    EXPECT_DOUBLE_EQ(button->alpha, 1);
}

}  // namespace
}  // namespace vesk::testing

namespace vesk::testing {
namespace {

TEST_F(Settings, TheNameIsTypedOnItsPlateCheckedAndReachesTheFileOnLeaving) {
    start();
    go("settings");
    auto shown = [&] { return d->stage().findAs<engine::Text>("displayNameText")->text; };
    auto caption = [&] { return d->stage().findAs<engine::Text>("displayNameLabel")->text; };
    EXPECT_EQ(shown(), "None: your code is shown");
    EXPECT_EQ(caption(), "Your name for opponents");
    // Typed text goes nowhere until the plate is tapped.
    EXPECT_FALSE(engine().text("x"));
    tapAndSettle("displayNameText");
    EXPECT_EQ(shown(), "_");
    for (const char* piece : {" ", "Zoë", " ", "Lee-Smith", " ", "4"})
        ASSERT_TRUE(engine().text(piece));
    EXPECT_EQ(shown(), " Zoë Lee-Smith 4_");
    // A seventeenth character and one that does not print are refused, with the reason.
    engine().audio().clearPlayed();
    engine().text("2");
    EXPECT_EQ(caption(), "A name has at most 16 characters");
    EXPECT_EQ(shown(), " Zoë Lee-Smith 4_");
    engine().key({.key = "backspace"});
    engine().text("\xe2\x80\xae");
    EXPECT_EQ(caption(), "That character cannot be in a name");
    EXPECT_EQ(shown(), " Zoë Lee-Smith _");
    ASSERT_EQ(engine().audio().played().size(), 2u);
    EXPECT_EQ(engine().audio().played()[0].file, "wrongMove.wav");
    // Enter keeps it without the spaces at its ends.
    ASSERT_TRUE(engine().key({.key = "return"}));
    EXPECT_EQ(d->globals().displayName, "Zoë Lee-Smith");
    EXPECT_EQ(shown(), "Zoë Lee-Smith");

    // Esc while typing leaves the name as it was and stays on the screen; Esc after that is the
    // way home, and the name reaches the file.
    tapAndSettle("displayName");
    engine().text("x");
    ASSERT_TRUE(engine().key({.key = "escape"}));
    engine().advance(600);
    EXPECT_EQ(current(), "settings");
    EXPECT_EQ(shown(), "Zoë Lee-Smith");
    ASSERT_TRUE(engine().key({.key = "escape"}));
    engine().advance(600);
    EXPECT_EQ(current(), "menu");
    EXPECT_EQ(settingsFile()["displayName"], "Zoë Lee-Smith");

    // A name typed away to nothing is no name: the opponent sees the code again.
    go("settings");
    tapAndSettle("displayName");
    for (int i = 0; i < 20; ++i)
        engine().key({.key = "backspace"});
    tapAndSettle("displayName");
    EXPECT_EQ(d->globals().displayName, "");
    tapAndSettle("homeBtn");
    EXPECT_FALSE(settingsFile().contains("displayName"));
}

}  // namespace
}  // namespace vesk::testing
