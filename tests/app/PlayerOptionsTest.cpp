// The player's options in the settings file: beside the game's three keys, read leniently, kept
// over a restart.
#include "app/DocumentsFixture.h"
#include "app/LocalFiles.h"

namespace vesk::testing {
namespace {

using json = nlohmann::json;
using PlayerOptions = DocumentsFixture;

// The sound switch and the balance differ from what a first start writes (true and 0), so finding
// them later proves that they were read from this file.
const std::string kOldFile =
    R"({"soundOn":false,"accountCode":"987654321098","accountBalance":12})";

// Starting reads the file and saving writes it again in full, so one round shows both the defaults
// that were filled in and the old keys that were carried over.
TEST_F(PlayerOptions, AnOlderFileReadsAsTheDefaultsAndKeepsItsKeys) {
    writeFile("gameSettings.json", kOldFile);
    auto d = device();
    d->app().start();
    const app::Globals& g = d->globals();
    EXPECT_EQ(g.cpuLevel, game::CpuLevel::normal);
    EXPECT_FALSE(g.relaxedClock);
    EXPECT_FALSE(g.fourColourDeck);
    EXPECT_FALSE(g.fastAnimations);
    ASSERT_TRUE(app::saveSettings(d->app().localFiles()));
    json s = readJson("gameSettings.json");
    EXPECT_EQ(s["soundOn"], false);
    EXPECT_EQ(s["accountCode"], "987654321098");
    EXPECT_EQ(s["accountBalance"], 12);
    EXPECT_EQ(s["cpuLevel"], "normal");
    // The file holds the number of colours, while the globals hold a yes or no: 2 stands for false
    // and 4 for true.
    EXPECT_EQ(s["deckColours"], 2);
}

// Values are matched exactly, without conversion: "FAST" is not "fast", 1 is not true, and neither
// "4" nor 4.5 counts as 4. A value that does not match gives that option's default and does not
// stop the start.
TEST_F(PlayerOptions, UnknownOrDamagedValuesReadAsTheDefaults) {
    struct Case {
        const char* options;  // the option keys of the file
        game::CpuLevel level;
        bool relaxed, fourColours, fast;
    };
    for (const Case& c : {
             Case{
                 R"("cpuLevel":"hard","relaxedClock":true,"deckColours":4,"animationSpeed":"fast")",
                 game::CpuLevel::hard, true, true, true},
             Case{R"("cpuLevel":"easy")", game::CpuLevel::easy, false, false, false},
             Case{R"("cpuLevel":"expert","relaxedClock":"yes","deckColours":3,
                    "animationSpeed":"FAST")",
                  game::CpuLevel::normal, false, false, false},
             Case{R"("cpuLevel":2,"relaxedClock":1,"deckColours":"4","animationSpeed":true)",
                  game::CpuLevel::normal, false, false, false},
             Case{R"("cpuLevel":null,"relaxedClock":null,"deckColours":4.5,"animationSpeed":[])",
                  game::CpuLevel::normal, false, false, false},
         }) {
        // The text before the options ends in a comma, so a row must hold at least one key and
        // begin without a comma of its own.
        writeFile("gameSettings.json",
                  R"({"soundOn":true,"accountCode":"987654321098","accountBalance":0,)" +
                      std::string(c.options) + "}");
        auto d = device();
        d->app().start();
        const app::Globals& g = d->globals();
        EXPECT_EQ(g.cpuLevel, c.level) << c.options;
        EXPECT_EQ(g.relaxedClock, c.relaxed) << c.options;
        EXPECT_EQ(g.fourColourDeck, c.fourColours) << c.options;
        EXPECT_EQ(g.fastAnimations, c.fast) << c.options;
        // A damaged option must not cost the player the account code that stands in the same file.
        EXPECT_EQ(g.accountCode, "987654321098") << c.options;
    }
}

// The first device is gone before the second is made, so the choices can only come back through
// the settings file. All four are set away from their defaults, or a lost value would go
// unnoticed.
TEST_F(PlayerOptions, TheChoiceHoldsAfterARestart) {
    writeFile("gameSettings.json", kOldFile);
    {
        auto d = device();
        d->app().start();
        // This is a reference to the device's own globals, so the changes below are what
        // saveSettings writes.
        app::Globals& g = d->globals();
        g.cpuLevel = game::CpuLevel::easy;
        g.relaxedClock = true;
        g.fourColourDeck = true;
        g.fastAnimations = true;
        ASSERT_TRUE(app::saveSettings(d->app().localFiles()));
    }
    auto d = device();
    d->app().start();
    const app::Globals& g = d->globals();
    EXPECT_EQ(g.cpuLevel, game::CpuLevel::easy);
    EXPECT_TRUE(g.relaxedClock);
    EXPECT_TRUE(g.fourColourDeck);
    EXPECT_TRUE(g.fastAnimations);
    // The old file's switch has by now been through two starts and a save.
    EXPECT_FALSE(g.soundOn);
}

}  // namespace
}  // namespace vesk::testing
