// A device on an operator's server withdraws from its settings screen through `vesk-house`: the
// house debits the whole balance and the operator sees one request; a second withdrawal while
// the first is unpaid is refused, and the screen says why.
#include "HouseFixture.h"
#include "account/Ledger.h"
#include "store/couch/CouchStore.h"
#include "support/TestApp.h"

namespace vesk::testing {
namespace {

// The device under test runs on its own engine and the fixture's store calls run on engine_, so
// runDevice moves the one while credit and listed move the other. The house is a separate process
// and goes on by itself.
class DeviceWithdrawal : public HouseFixture {
  protected:
    std::unique_ptr<store::DocumentStore> houseStore() {
        std::string error;
        auto s = store::makeCouchStore(house_, engine_->http(), *engine_, engine_->log(), &error);
        EXPECT_TRUE(s) << error;
        return s;
    }
    // Returns once the posting is confirmed, so the next step can count on the money being in the
    // ledger. A failed ASSERT here ends this helper, not the test that called it.
    void credit(store::DocumentStore& house, const std::string& code, long long amount) {
        bool stored = false;
        account::LedgerAccess access{house, random_, &engine_->log()};
        account::postTransaction(
            access,
            account::Posting{amount, code, account::settingsDescription(amount), "EMPTY",
                             std::nullopt},
            [&] { stored = true; });
        ASSERT_TRUE(engine_->runUntil([&] { return stored; }, 20000));
    }
    // A failed read and a timeout give an empty list as well, so callers check for an expected
    // size before indexing.
    std::vector<store::StoredDocument> listed(store::DocumentStore& s, const std::string& c) {
        std::vector<store::StoredDocument> out;
        bool done = false;
        s.listDocuments(
            "veskDB", c,
            [&](const std::vector<store::StoredDocument>& d) {
                out = d;
                done = true;
            },
            [&](const store::StoreFailure&) { done = true; });
        engine_->runUntil([&] { return done; }, 20000);
        return out;
    }
    // Runs the device until `done`, its clock moving as frames pass, for up to `ms` of real time.
    bool runDevice(TestDevice& d, const std::function<bool()>& done, int ms = 30000) {
        return d.engine().runUntil(done, ms);
    }
    // A missing view gives -1, so waiting for 1.0 covers both a button that is not there and one
    // that is faded.
    double alpha(TestDevice& d, const std::string& id) {
        auto* v = d.view(id);
        return v ? v->alpha : -1;
    }
    common::RandomGenerator random_;
};

TEST_F(DeviceWithdrawal, TheSettingsScreenWithdrawsThroughTheHouseAndSaysWhyWhenRefused) {
    HouseProcess house(houseArgs(), dir_ / "house.log");
    ASSERT_TRUE(house.logged("house: announced in the store")) << house.log();

    DeviceOptions o;
    o.documents = dir_ / "device";
    o.storeAddress = admin_.address;
    TestDevice device(std::move(o));
    device.app().start();
    // The account code is read after this wait; the operator needs it to open the account and
    // credit needs it to find the ledger.
    ASSERT_TRUE(runDevice(device, [&] { return device.app().onOperatorServer(); }));
    const std::string code = device.globals().accountCode;
    ASSERT_TRUE(openOperatorAccount(*engine_, "veskDB", code));
    auto houseSide = houseStore();
    credit(*houseSide, code, 135);

    ASSERT_TRUE(device.app().gotoScene("settings"));
    ASSERT_TRUE(runDevice(device, [&] { return alpha(device, "withdrawBalanceBtn") == 1.0; }))
        << "a balance of 135 offers the withdrawal";
    ASSERT_TRUE(device.engine().tapView("withdrawBalanceBtn"));
    ASSERT_TRUE(runDevice(device, [&] { return device.view("withdrawBalanceLine1") != nullptr; }))
        << house.log();
    EXPECT_EQ(device.globals().accountBalance, 0);
    auto ledger = listed(*houseSide, account::ledgerCollection(code));
    // The credit of 135 comes first and the house's debit second: 135 - 135 leaves the 0 shown on
    // the device.
    ASSERT_EQ(ledger.size(), 2u);
    EXPECT_EQ(account::amountOfInformation(ledger[1].body["information"]), -135);
    auto requests = listed(*houseSide, "withdrawalRequest");
    ASSERT_EQ(requests.size(), 1u) << "the operator sees one request";
    EXPECT_EQ(requests[0].body.value("amount", 0), 135);

    // Funded again before the operator has paid: the next withdrawal waits for that.
    credit(*houseSide, code, 200);
    // Leaving for the menu and coming back enters the settings scene anew, which has to offer the
    // button for the new balance of 200.
    ASSERT_TRUE(device.app().gotoScene("menu"));
    device.engine().advance(1000);
    ASSERT_TRUE(device.app().gotoScene("settings"));
    ASSERT_TRUE(runDevice(device, [&] { return alpha(device, "withdrawBalanceBtn") == 1.0; }));
    ASSERT_TRUE(device.engine().tapView("withdrawBalanceBtn"));
    ASSERT_TRUE(runDevice(device, [&] { return device.view("withdrawRefused") != nullptr; }));
    auto* line = dynamic_cast<engine::Text*>(device.view("withdrawRefused"));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text, "A withdrawal of this account is on its way already");
    // No success line, still one request and an untouched 200: the refused withdrawal must debit
    // nothing.
    EXPECT_EQ(device.view("withdrawBalanceLine1"), nullptr);
    EXPECT_EQ(listed(*houseSide, "withdrawalRequest").size(), 1u);
    EXPECT_EQ(device.globals().accountBalance, 200);
}

}  // namespace
}  // namespace vesk::testing
