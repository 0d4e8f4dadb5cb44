// The game on an operator's server with `vesk-house` running: a device with its own credential
// and no payment service credentials at all taps 50 on the settings screen, the player approves
// in the browser, and the screen shows 50, credited once by the house.
#include "HouseFixture.h"
#include "account/Ledger.h"
#include "screens/SettingsMoney.h"
#include "support/TestApp.h"

namespace vesk::testing {
namespace {

using DeviceFunding = HouseFixture;

TEST_F(DeviceFunding, ADeviceFundsFiftyThroughTheHouseAndSeesFifty) {
    HouseProcess house(houseArgs(), dir_ / "house.log");
    ASSERT_TRUE(house.logged("house: ready")) << house.log();

    DeviceOptions o;
    o.documents = dir_ / "device";
    o.storeAddress = admin_.address;
    o.assembly.paymentSheet = [this](app::App& a) {
        return screens::makePlatformPaymentSheet(a, [this](const std::string& url) {
            payments_.browse(url, true);
            return true;
        });
    };
    TestDevice d(std::move(o));
    d.app().start();
    const auto credential = dir_ / "device" / "storeCredentials.json";
    ASSERT_TRUE(d.engine().runUntil([&] { return std::filesystem::exists(credential); }, 20000));
    const std::string code = d.globals().accountCode;
    // The operator opens the account the device signed up.
    ASSERT_TRUE(openOperatorAccount(*engine_, "veskDB", code));

    d.app().gotoScene("settings");
    d.engine().advance(1000);
    ASSERT_TRUE(d.engine().tapView("50"));
    ASSERT_TRUE(d.engine().runUntil([&] { return d.globals().accountBalance == 50; }, 30000))
        << house.log();
    d.engine().advance(1000);
    // The overlay is gone and the ledger holds one credit of 50 carrying the payment's id.
    EXPECT_DOUBLE_EQ(d.view("pleaseWait")->alpha, 0);
    std::optional<std::vector<store::StoredDocument>> ledger;
    std::string error;
    auto reader =
        store::openDocumentStore(house_, *engine_, engine_->http(), engine_->log(), &error);
    reader->listDocuments(
        "veskDB", account::ledgerCollection(code),
        [&](const std::vector<store::StoredDocument>& docs) { ledger = docs; },
        [&](const store::StoreFailure&) { ledger.emplace(); });
    ASSERT_TRUE(engine_->runUntil([&] { return ledger.has_value(); }, 20000));
    ASSERT_EQ(ledger->size(), 1u);
    EXPECT_EQ(account::sumOfLedger(*ledger), 50);
    EXPECT_EQ((*ledger)[0].body.value("paymentID", ""), "PAY-DOUBLE1");
    // Only the house spoke to the payment service: the device had no credentials to.
    EXPECT_TRUE(d.app().settings().payPalProductionClientSecret.empty());
    EXPECT_EQ(d.app().payments().unsettled(), 0u);
}

}  // namespace
}  // namespace vesk::testing
