// Start-up as a player meets it: the first start makes the account code and registers it, later
// starts keep it, and no damaged file stops the game or loses the code.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "app/LocalFiles.h"
#include "store/sqlite/SqliteStore.h"
#include "support/TestApp.h"

namespace vesk::testing {
namespace {

using nlohmann::json;

// Devices made in one test share the documents folder and the store, so making a second one plays
// the part of a restart. The store address is read when device() is called, so a test can change
// it between two devices. The folder comes first because the two members after it are built from
// it.
struct Startup : ::testing::Test {
    TempDir dir;
    std::filesystem::path docs = dir / "docs";
    std::string store = "sqlite:" + (dir / "store.sqlite").string();

    // By default there is no game network and the platform is Linux. The network is handed over to
    // the device, so a test that wants to steer it keeps hold of the shared part of the fake.
    std::unique_ptr<TestDevice> device(std::unique_ptr<app::GameNetwork> network = nullptr,
                                       std::string platform = "Linux") {
        DeviceOptions o;
        o.documents = docs;
        o.storeAddress = store;
        o.network = std::move(network);
        o.platformName = std::move(platform);
        return std::make_unique<TestDevice>(std::move(o));
    }

    // A missing or broken file gives a discarded value instead of an exception.
    json readJson(const std::string& name) {
        std::ifstream in(docs / name);
        return json::parse(in, nullptr, false);
    }

    void writeFile(const std::string& name, const std::string& text) {
        std::filesystem::create_directories(docs);
        std::ofstream(docs / name) << text;
    }

    // The registration documents in the store, once the answers of start-up are in.
    std::vector<store::StoredDocument> registrations(TestDevice& d) {
        // This lets the requests of start-up finish first; a listing asked for at once could come
        // before the registration it is meant to find.
        d.engine().advance(100);
        std::vector<store::StoredDocument> docsFound;
        bool done = false;
        // Success and failure both end the wait, so a failed listing looks like an empty one.
        d.app().store().listDocuments(
            "veskDB", "accountCode",
            [&](const std::vector<store::StoredDocument>& list) {
                docsFound = list;
                done = true;
            },
            [&](const store::StoreFailure&) { done = true; });
        d.engine().runUntil([&] { return done; });
        return docsFound;
    }

    std::vector<std::string> asideFiles() {
        std::vector<std::string> out;
        // This throws when the folder is missing, so call it only after a file has been written or
        // a device has started.
        for (auto& e : std::filesystem::directory_iterator(docs)) {
            auto n = e.path().filename().string();
            if (n.find(".broken-") != std::string::npos) out.push_back(n);
        }
        return out;
    }
};

// The checks fall into two stages. Before the engine moves on, the menu and the settings file must
// already be there; only then is the store given time to answer and its registration looked at.
TEST_F(Startup, FirstStartDrawsACodeRegistersItAndOpensTheMenuAtOnce) {
    auto d = device();
    d->app().start();
    // The menu is there before the store has answered.
    EXPECT_EQ(d->engine().scenes().current(), "menu");
    EXPECT_NE(d->view("newGameBtn"), nullptr);

    // The code is on disk before the store has answered, so closing the game at this moment would
    // not lose it.
    json s = readJson("gameSettings.json");
    ASSERT_TRUE(s.is_object());
    // The three keys of the game's settings, and the player's options at their defaults.
    EXPECT_EQ(s.size(), 7u);
    EXPECT_EQ(s["cpuLevel"], "normal");
    EXPECT_EQ(s["relaxedClock"], false);
    EXPECT_EQ(s["deckColours"], 2);
    EXPECT_EQ(s["animationSpeed"], "normal");
    EXPECT_EQ(s["soundOn"], true);
    EXPECT_EQ(s["accountBalance"], 0);
    ASSERT_TRUE(s["accountCode"].is_string());
    std::string code = s["accountCode"];
    EXPECT_TRUE(account::isPlayerAccount(code)) << code;
    EXPECT_EQ(d->globals().accountCode, code);
    // Start-up alone writes no statistics; the file appears once there is something to count.
    EXPECT_FALSE(std::filesystem::exists(docs / "gameStatistics.json"));

    auto regs = registrations(*d);
    ASSERT_EQ(regs.size(), 1u);
    // The whole body is compared, so a registration that carried more than the code would fail
    // here.
    EXPECT_EQ(regs[0].body, (json{{"accountCode", code}}));
    d->engine().advance(100);
    EXPECT_TRUE(d->engine().log().contains("dbName is veskDB"));
    EXPECT_TRUE(d->engine().log().contains("collectionName is accountCode"));
    EXPECT_TRUE(d->engine().log().contains("DocId is " + regs[0].documentId));
    EXPECT_TRUE(d->engine().log().contains("Created At is "));
    EXPECT_TRUE(d->engine().log().contains("Updated At is "));
}

// The code must come from the settings file the first device left, and the number of registrations
// in the store shows that the second start added none.
TEST_F(Startup, SecondStartKeepsTheCodeAndRegistersNothing) {
    std::string code;
    {
        auto first = device();
        first->app().start();
        code = first->globals().accountCode;
        // It is called for its waiting, not its result: the first registration has to reach the
        // store before this device goes, or the count below would not show what the second start
        // did.
        registrations(*first);
    }
    auto second = device();
    second->app().start();
    EXPECT_EQ(second->globals().accountCode, code);
    EXPECT_FALSE(second->app().registered());
    EXPECT_EQ(registrations(*second).size(), 1u);
}

TEST_F(Startup, WithoutAStoreTheCodeIsKeptAndTheFailureOnlyLogged) {
    // The address names no kind of store the game knows, so every request to it fails.
    store = "nonsense:address";
    auto d = device();
    d->app().start();
    d->engine().advance(100);
    // The code is drawn on the device, so it does not depend on the store.
    EXPECT_TRUE(account::isPlayerAccount(d->globals().accountCode));
    EXPECT_TRUE(d->engine().log().contains("Message is : "));
    EXPECT_TRUE(d->engine().log().contains("App Error code is : "));
    EXPECT_TRUE(d->engine().log().contains("Http Error code is "));
    EXPECT_TRUE(d->engine().log().contains("Detail is : "));
    EXPECT_EQ(d->engine().scenes().current(), "menu");
}

// The first device queues a chain of postings that it cannot deliver and is then closed. The
// second shares only the documents folder with it, so whatever it finishes must have been kept
// there.
TEST_F(Startup, AStakeChainLeftByAGameClosedWithoutItsStoreIsFinishedAtTheNextStart) {
    const std::string realStore = store;
    store = "nonsense:address";
    {
        auto offline = device();
        offline->app().start();
        bool done = false;
        // The chain adds up to nothing: two players pay 5 each and the house receives 10. Stopping
        // halfway would leave the ledgers out of balance.
        account::postInSequence(offline->app().ledger(),
                                {account::gamePosting(-5, "123456789012", "game-5:g"),
                                 account::gamePosting(10, account::kHouseAccount, "game-5:g"),
                                 account::gamePosting(-5, "987654321098", "game-5:g")},
                                [&] { done = true; });
        // Five seconds of engine time pass without an answer from a store, so the chain is still
        // open when the scope ends and the device is destroyed.
        offline->engine().advance(5000);
        EXPECT_FALSE(done);
    }
    store = realStore;
    auto online = device();
    online->app().start();
    // Gives the number of postings beside their sum, so that a posting made twice shows up as a
    // count of 2.
    auto balanceOf = [&](const std::string& account) {
        // Having no value means that no answer has come yet, which an empty ledger could not
        // express. A failure puts in an empty list so that the wait ends.
        std::optional<std::vector<store::StoredDocument>> found;
        online->app().store().listDocuments(
            "veskDB", account::ledgerCollection(account),
            [&](const std::vector<store::StoredDocument>& list) { found = list; },
            [&](const store::StoreFailure&) { found.emplace(); });
        online->engine().runUntil([&] { return found.has_value(); });
        return std::make_pair(found->size(), account::sumOfLedger(*found));
    };
    // The wait is on the last account of the chain: postings go in order, so once this one has
    // arrived the two before it have as well.
    ASSERT_TRUE(online->engine().runUntil([&] { return balanceOf("987654321098").first > 0; }));
    // A further second gives any repeated posting time to arrive before the counts are checked.
    online->engine().advance(1000);
    EXPECT_EQ(balanceOf("123456789012"), std::make_pair(std::size_t{1}, -5LL));
    EXPECT_EQ(balanceOf(account::kHouseAccount), std::make_pair(std::size_t{1}, 10LL));
    EXPECT_EQ(balanceOf("987654321098"), std::make_pair(std::size_t{1}, -5LL));
    // A finished queue leaves no file behind, so the next start has nothing to post again.
    EXPECT_FALSE(std::filesystem::exists(docs / account::PostingQueue::kFileName));
}

// One damaged settings file and what start-up has to make of it. Keeping the code and setting the
// file aside are separate outcomes, since a truncated file does both.
struct DamagedSettings {
    const char* name;
    const char* content;
    bool keepsCode;  // the player's code 123456789012 survives
    bool keptAside;  // the damaged file is kept beside the new one
    // The switch expected after the start. A file that still gives its code but has no switch
    // reads as off; a file given up for a new one starts with the sound on.
    bool soundOn;
};

TEST_F(Startup, DamagedSettingsNeverLoseAReadableCode) {
    // The code is found in the truncated text and is accepted as a number, but loose digits in
    // garbage do not count and "0123" is refused. A file that parses and has a usable code is not
    // set aside, even when its balance is unreadable.
    const DamagedSettings cases[] = {
        {"truncated", R"({"soundOn": false, "accountCode": "123456789012", "accountBal)", true,
         true, false},
        {"not json", "\x01\x02 garbage accountCode 123456789012", false, true, true},
        {"code as a number",
         R"({"soundOn": true, "accountCode": 123456789012, "accountBalance": 5})", true, false,
         true},
        {"no sound switch", R"({"accountCode": "123456789012", "accountBalance": 7})", true, false,
         false},
        {"no code", R"({"soundOn": true, "accountBalance": 7})", false, true, true},
        {"bad code", R"({"soundOn": true, "accountCode": "0123", "accountBalance": 7})", false,
         true, true},
        {"array", R"([1, 2, 3])", false, true, true},
        {"balance not a number", R"({"soundOn": true, "accountCode": "123456789012",
           "accountBalance": "lots"})",
         true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is emptied for each row, or the files set aside by earlier rows would be
        // counted too.
        std::filesystem::remove_all(docs);
        writeFile("gameSettings.json", c.content);
        auto d = device();
        d->app().start();
        EXPECT_EQ(d->engine().scenes().current(), "menu");
        EXPECT_TRUE(account::isPlayerAccount(d->globals().accountCode));
        // Both sides are yes or no, so a row that should lose the code fails if the old one turns
        // up after all.
        EXPECT_EQ(d->globals().accountCode == "123456789012", c.keepsCode);
        EXPECT_EQ(d->globals().soundOn, c.soundOn);
        EXPECT_EQ(asideFiles().size(), c.keptAside ? 1u : 0u);
        // A new code is registered only when no code could be read.
        EXPECT_EQ(d->app().registered(), !c.keepsCode);
        // After a file is set aside, the new one must hold the code now in use, and the old one
        // must keep its content unchanged so that nothing in it is lost.
        if (c.keptAside) {
            json now = readJson("gameSettings.json");
            EXPECT_EQ(now["accountCode"], d->globals().accountCode);
            std::ifstream aside(docs / asideFiles()[0]);
            std::string kept((std::istreambuf_iterator<char>(aside)), {});
            EXPECT_EQ(kept, c.content);
        }
    }
}

// Only whole numbers from zero up count. 2.0 is whole and reads as 2, while -3, "9" and 1.5 read
// as zero, as does a counter the file does not mention. One bad counter does not affect the
// others.
TEST_F(Startup, StatisticsAreReadLeniently) {
    writeFile("gameSettings.json",
              R"({"soundOn":true,"accountCode":"987654321098","accountBalance":0})");
    writeFile("gameStatistics.json",
              R"({"cpuGamesPlayedCount": 4, "cpuGamesWonCount": 2.0, "freeGamesPlayedCount": -3,
                  "level1GamesPlayedCount": "9", "level4GamesWonCount": 1.5})");
    auto d = device();
    d->app().start();
    const auto& g = d->globals();
    EXPECT_EQ(g.cpuGamesPlayedCount, 4);
    EXPECT_EQ(g.cpuGamesWonCount, 2);
    EXPECT_EQ(g.freeGamesPlayedCount, 0);
    EXPECT_EQ(g.level1GamesPlayedCount, 0);
    EXPECT_EQ(g.level4GamesWonCount, 0);
    EXPECT_EQ(g.level3GamesPlayedCount, 0);
}

TEST_F(Startup, UnparseableStatisticsAreKeptAsideAndCountingGoesOn) {
    writeFile("gameSettings.json",
              R"({"soundOn":true,"accountCode":"987654321098","accountBalance":0})");
    writeFile("gameStatistics.json", "{\"cpuGamesPlayedCount\": 4,");
    auto d = device();
    d->app().start();
    EXPECT_EQ(d->globals().cpuGamesPlayedCount, 4);  // still readable in the truncated file
    EXPECT_EQ(asideFiles().size(), 1u);
    // Counting goes on from the recovered 4, and the file is written anew in a form that parses,
    // so reading it back gives 4 + 1 = 5.
    app::countGameStarted(d->app().localFiles(), "cpu");
    EXPECT_EQ(readJson("gameStatistics.json")["cpuGamesPlayedCount"], 5);
}

// Type "0" counts as a free game and "100" as level 4; each call changes one counter and writes
// the file.
TEST_F(Startup, CountersByGameTypeAndAnUnknownTypeRewritesTheSameValues) {
    auto d = device();
    d->app().start();
    auto files = d->app().localFiles();
    app::countGameStarted(files, "0");
    app::countGameWon(files, "0");
    app::countGameStarted(files, "100");
    json before = readJson("gameStatistics.json");
    // All the counters are written although only three were touched, and there is no entry for
    // records while none exist.
    EXPECT_EQ(before.size(), 12u);
    EXPECT_EQ(before["freeGamesPlayedCount"], 1);
    EXPECT_EQ(before["freeGamesWonCount"], 1);
    EXPECT_EQ(before["level4GamesPlayedCount"], 1);
    // With the file removed, finding the same content again proves that the call for the unknown
    // type wrote it; otherwise the old file would have passed the check just as well.
    std::filesystem::remove(docs / "gameStatistics.json");
    app::countGameWon(files, "7");
    EXPECT_EQ(readJson("gameStatistics.json"), before);
}

// The globals are new and have no account code. Saving them would replace the player's code with
// nothing, so saveSettings returns false and creates no file. The device is not started and only
// lends its log.
TEST_F(Startup, SettingsAreNeverWrittenWithoutACode) {
    auto d = device();
    app::Globals g;
    engine::DocumentFiles files(docs);
    app::LocalFiles lf{g, files, d->engine().log()};
    EXPECT_FALSE(app::saveSettings(lf));
    EXPECT_FALSE(files.exists("gameSettings.json"));
}

TEST(ScreenUnit, HeightsGiveTheirUnits) {
    struct Case {
        double height;
        int unit;
        int helpUnit;
    };
    for (Case c : {Case{920, 6, 5}, Case{960, 6, 6}, Case{840, 5, 5}, Case{880, 6, 5},
                   Case{720, 5, 4}, Case{480, 3, 3}}) {
        EXPECT_EQ(app::screenUnitOf(c.height), c.unit) << c.height;
        EXPECT_EQ(app::minScreenUnitOf(c.height), c.helpUnit) << c.height;
    }
}

// On Android the network is started by start() itself and counts as working once an answer without
// an error arrives. The answer's second field is false in both rounds, so missing data does not
// matter here.
TEST_F(Startup, AndroidNetworkIsOkOnAnAnswerWithoutError) {
    for (bool error : {false, true}) {
        // The fake goes to the device, but this shared part stays with the test, which reads the
        // calls from it and gives the answer through it.
        auto shared = std::make_shared<FakeGameNetwork::Shared>();
        auto d = device(std::make_unique<FakeGameNetwork>(shared), "Android");
        d->app().start();
        // This has to stop the test on failure, because the listener called below is there only
        // after the network was started.
        ASSERT_EQ(shared->calls, std::vector<std::string>{"start"});
        EXPECT_FALSE(d->globals().gameNetworkIsOK);
        shared->startListener(app::GameNetworkAnswer{error, false});
        EXPECT_EQ(d->globals().gameNetworkIsOK, !error);
    }
}

// On iOS start() leaves the network alone; it begins with the system's ApplicationStart event, and
// a resume is not enough. The answer must also carry data: both rounds are free of errors, and
// only the data flag decides.
TEST_F(Startup, IosNetworkStartsOnTheApplicationStartEventAndNeedsData) {
    for (bool data : {true, false}) {
        auto shared = std::make_shared<FakeGameNetwork::Shared>();
        auto d = device(std::make_unique<FakeGameNetwork>(shared), "iPhone OS");
        d->app().start();
        EXPECT_TRUE(d->globals().ios);
        EXPECT_TRUE(shared->calls.empty());
        d->engine().emitSystemEvent(engine::SystemEvent::ApplicationResume);
        EXPECT_TRUE(shared->calls.empty());
        d->engine().emitSystemEvent(engine::SystemEvent::ApplicationStart);
        ASSERT_EQ(shared->calls, std::vector<std::string>{"start"});
        shared->startListener(app::GameNetworkAnswer{false, data});
        EXPECT_EQ(d->globals().gameNetworkIsOK, data);
    }
}

// No network is handed over and the platform is the desktop, so even after two seconds of engine
// time nothing has marked the network as working.
TEST_F(Startup, TheDesktopNetworkNeverStarts) {
    auto d = device();
    d->app().start();
    d->engine().advance(2000);
    EXPECT_FALSE(d->globals().gameNetworkIsOK);
    EXPECT_FALSE(d->globals().ios);
}

}  // namespace
}  // namespace vesk::testing
