// A staked game from end to end on the real test server: two devices that signed themselves up
// meet through their menus while the house runs, the house takes the stakes and deals every
// hand, the devices play it out on their own, and the house's replay pays the winner; both tables
// end with what the house paid.
#include <gtest/gtest.h>

#include "account/GameMoney.h"
#include "account/HouseAnnouncement.h"
#include "account/Ledger.h"
#include "engine/SystemRandom.h"
#include "house/GameDesk.h"
#include "house/House.h"
#include "store/CouchServer.h"
#include "store/StoreFactory.h"
#include "store/TimeStamp.h"
#include "store/couch/CouchOperator.h"
#include "store/couch/CouchStore.h"
#include "support/OperatorSetUp.h"
#include "support/SharedClock.h"
#include "support/TableDevice.h"
#include "support/TempDir.h"

namespace vesk::testing {
namespace {

// Three engines run in this one process, the operator's and one for each device, and they meet
// only through the server. The steps depend on their order: the house must be ready and announced
// before the devices start, and each device needs an account code before it can be funded.
TEST(GameEndToEnd, TwoDevicesPlayAStakedGameTheHouseDealsAndPaysOnce) {
    auto& server = CouchServer::shared();
    // Where a server is required its absence fails the test; elsewhere the test is only skipped.
    if (!server.available()) {
        if (CouchServer::requiredHere()) FAIL() << server.problem();
        GTEST_SKIP() << "no CouchDB-protocol server here: " << server.problem();
    }
    TempDir dir;
    engine::EngineConfig config;
    config.headless = true;
    config.documentsDirectory = dir / "operator";
    engine::Engine operatorEngine(config);
    // The same random password goes into the server's set-up and into the house's own store below,
    // so the house can log in as the user just made.
    std::string password = engine::systemRandomHex(32);
    ASSERT_TRUE(setUpOperatorServer(operatorEngine, "veskDB", password));
    std::string error;
    auto houseStore =
        store::makeCouchStore({server.address(), store::houseUserName("veskDB"), password},
                              operatorEngine.http(), operatorEngine, operatorEngine.log(), &error);
    ASSERT_TRUE(houseStore) << error;
    // Engines added here are advanced together, so that while the test waits on one of them the
    // house and the other device keep working too.
    SharedClock clock;
    clock.add(operatorEngine);

    // The house as vesk-house runs it, with its announcement: devices offer stakes only then.
    account::HouseAnnouncer announcer(*houseStore, operatorEngine.timers(), operatorEngine.log(),
                                      "veskDB", store::wallClockMs);
    announcer.start();
    house::House house(operatorEngine, *houseStore, house::HouseSettings{});
    auto desk = std::make_unique<house::GameDesk>();
    // Taken before the move below: the house owns the desk from then on, and this reference holds
    // only while the house lives.
    house::GameDesk& games = *desk;
    house.addDesk(std::move(desk));
    house.start();
    ASSERT_TRUE(
        clock.advanceUntil([&] { return house.ready() && announcer.announced() > 0; }, 20000));

    std::vector<std::unique_ptr<TableDevice>> devices;
    for (int i = 0; i < 2; ++i) {
        TableDeviceOptions o;
        o.storeAddress = server.address();
        o.sceneOptions = [](table::GameSceneOptions& options) { options.autoplay = true; };
        devices.push_back(std::make_unique<TableDevice>(o));
        TableDevice& d = *devices.back();
        // The account code is empty until the device has signed up, and both the account's opening
        // and the funding posting need it.
        ASSERT_TRUE(d.engine().runUntil(
            [&] { return d.app().onOperatorServer() && !d.globals().accountCode.empty(); }, 20000));
        ASSERT_TRUE(openOperatorAccount(operatorEngine, "veskDB", d.globals().accountCode));
        clock.add(d.engine());
        bool stored = false;
        common::RandomGenerator random;
        account::postTransaction(
            account::LedgerAccess{*houseStore, random, nullptr},
            account::Posting{
                50, d.globals().accountCode, "account funds", "payer@example.com", {}, {}},
            [&] { stored = true; });
        ASSERT_TRUE(clock.advanceUntil([&] { return stored; }, 20000));
    }
    // The first to come posts its request, the second claims it.
    for (auto& d : devices) {
        d->app().gotoScene("gameMenu");
        ASSERT_TRUE(
            clock.advanceUntil([&] { return d->engine().scenes().current() == "gameMenu"; }, 3000));
        clock.advance(1500);
        ASSERT_TRUE(d->tap("Game5Btn"));
        ASSERT_TRUE(clock.advanceUntil(
            [&] { return d->engine().scenes().current() == "waitingRoom"; }, 10000));
        // Leaves the first device's request time to arrive before the second one opens its menu.
        clock.advance(3000);
    }
    TableDevice& a = *devices[0];
    TableDevice& b = *devices[1];
    ASSERT_TRUE(clock.advanceUntil([&] { return a.atTable() && b.atTable(); }, 120000))
        << "the devices did not meet";
    const std::string gameID = a.state().gameID;

    // A prefix test, since the winner reads "The house paid you 9" and the loser "The house paid
    // your opponent 9".
    auto ended = [](TableDevice& d) {
        return d.text("gameTerminatedMessage").rfind("The house paid", 0) == 0;
    };
    ASSERT_TRUE(clock.advanceUntil([&] { return ended(a) && ended(b); }, 3600000))
        << a.text("gameTerminatedMessage") << " / " << b.text("gameTerminatedMessage");
    EXPECT_EQ(games.finished(), 1u);

    std::optional<nlohmann::json> record;
    // The house's record has the game's own id. A failed fetch leaves the record unset, so the
    // wait below runs out and ends the test.
    houseStore->fetchDocument(
        "veskDB", house::kHouseGames, gameID,
        [&](const store::StoredDocument& d) { record = d.body; },
        [&](const store::StoreFailure& f) { ADD_FAILURE() << f.message; });
    ASSERT_TRUE(operatorEngine.runUntil([&] { return record.has_value(); }, 20000));
    EXPECT_EQ(record->value("state", ""), "settled");
    EXPECT_EQ(record->value("reason", ""), "points") << *record;
    const std::string winner = record->value("winner", "");
    // Points are keyed by account code. A missing winner gives an empty key and 0 points, which
    // fails here.
    EXPECT_GE((*record)["points"].value(winner, 0), 100) << *record;
    for (TableDevice* d : {&a, &b}) {
        bool won = d->globals().accountCode == winner;
        EXPECT_EQ(d->text("gameTerminatedMessage"),
                  won ? "The house paid you 9" : "The house paid your opponent 9");
    }

    // The money, each posting once: both stakes and the receipt, the prize and its payment.
    auto ledger = [&](const std::string& code) {
        // Unset means no answer yet, which an empty ledger is not; after a failure the caller gets
        // an empty list.
        std::optional<std::vector<store::StoredDocument>> docs;
        houseStore->listDocuments(
            "veskDB", account::ledgerCollection(code),
            [&](const std::vector<store::StoredDocument>& d) { docs = d; },
            [&](const store::StoreFailure& f) { ADD_FAILURE() << f.message; });
        EXPECT_TRUE(operatorEngine.runUntil([&] { return docs.has_value(); }, 20000));
        return docs.value_or(std::vector<store::StoredDocument>{});
    };
    for (TableDevice* d : {&a, &b}) {
        const std::string code = d->globals().accountCode;
        bool won = code == winner;
        auto docs = ledger(code);
        // The winner holds funding, stake and prize, the loser funding and stake: 50 - 5 + 9 = 54
        // against 50 - 5 = 45.
        EXPECT_EQ(docs.size(), won ? 3u : 2u) << code;
        EXPECT_EQ(account::sumOfLedger(docs), won ? 54 : 45) << code;
    }
    auto houseLedger = ledger("house");
    // Both stakes come in as a single posting of 10 and the prize goes out as 9, which leaves the
    // house 1.
    EXPECT_EQ(houseLedger.size(), 2u);
    EXPECT_EQ(account::sumOfLedger(houseLedger), 1);

    // The engines leave the clock before their devices are destroyed, so that it keeps no engine
    // that is gone.
    for (auto& d : devices)
        clock.remove(d->engine());
    devices.clear();
    // Stopped before the databases it reads and writes are dropped.
    house.stop();
    dropOperatorDatabases();
}

}  // namespace
}  // namespace vesk::testing
