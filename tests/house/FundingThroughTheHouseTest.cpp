// Funding on an operator's server: a device with its own credential asks the house, the house
// creates the payment, the player approves it in the browser, the house executes, checks and
// credits it once. The house is run in this process where it must stop at a precise step (as if
// killed right after that step's journal entry), and as the real `vesk-house` program otherwise.
#include "HouseFixture.h"
#include "account/HouseFunding.h"
#include "account/HouseRequests.h"
#include "account/Ledger.h"
#include "account/PaymentSettler.h"
#include "house/FundingDesk.h"

namespace vesk::testing {
namespace {

using nlohmann::json;
namespace hr = account::house;

// The device's funding, the in-process house and the fixture's helpers share engine_, so a
// runUntil in a test or helper moves both sides of the exchange. The two stores differ in
// credential: playerStore_ speaks as the account, houseStore_ as the house, and the house's view
// is used to check the ledger.
class FundingThroughTheHouse : public HouseFixture {
  protected:
    void SetUp() override {
        HouseFixture::SetUp();
        // A skip or a fatal failure in the base SetUp returns from that function alone. Without
        // this check the lines below would use an engine_ that was not created.
        if (IsSkipped() || HasFatalFailure()) return;
        player_ = openPlayer();
        playerStore_ = open(player_);
        houseStore_ = open(house_);
        settings_.payments.productionClientId = payments_.clientId;
        settings_.payments.productionClientSecret = payments_.clientSecret;
        settings_.payments.restBaseAddress = payments_.address();
        settings_.payments.payeeMerchantId = PaymentServiceDouble::kMerchantId;
        // Short retry and poll times keep the restarts below well inside the waits of up to 30
        // seconds.
        settings_.retry = {20, 200};
        settings_.pollMs = 100;
        device_ = std::make_unique<account::HouseFunding>(*engine_, *playerStore_, "veskDB",
                                                          player_.apiKey);
    }
    // The house and the device's funding go first, while the stores and the engine they were given
    // still exist and before the base class drops the databases they work in. Resetting an empty
    // pointer does nothing, so this also holds after a skipped SetUp.
    void TearDown() override {
        house_running_.reset();
        device_.reset();
        HouseFixture::TearDown();
    }

    std::unique_ptr<store::DocumentStore> open(const store::StoreSettings& s) {
        std::string error;
        auto store = store::openDocumentStore(s, *engine_, engine_->http(), engine_->log(), &error);
        EXPECT_NE(store, nullptr) << error;
        return store;
    }

    // A house in this process; with `stopAfter` it stops dead once its journal holds that step.
    void startHouse(const std::string& stopAfter = {}) {
        // The new house is built before the assignment destroys an old one, so a restart calls
        // killHouse first; otherwise two houses would exist for a moment.
        house_running_ = std::make_unique<house::House>(*engine_, *houseStore_, settings_);
        house_running_->addDesk(std::make_unique<house::FundingDesk>(stopAfter));
        house_running_->start();
    }
    // What survives is the journal in the store, from which the next house has to pick up the
    // payment.
    void killHouse() { house_running_.reset(); }

    // What the house sees of the money: the player's credits and the payment claims.
    std::vector<store::StoredDocument> listed(const std::string& collection) {
        // An empty optional means no answer yet, which a plain vector could not tell from an empty
        // collection. A failed read ends the wait too and comes back as an empty list.
        std::optional<std::vector<store::StoredDocument>> out;
        houseStore_->listDocuments(
            "veskDB", collection, [&](const std::vector<store::StoredDocument>& d) { out = d; },
            [&](const store::StoreFailure&) { out.emplace(); });
        EXPECT_TRUE(engine_->runUntil([&] { return out.has_value(); }, 20000));
        return out.value_or(std::vector<store::StoredDocument>{});
    }
    // Gives nothing if the journal entry is absent or cannot be read. Nothing compares unequal to
    // a step name, so callers can poll with this inside runUntil; that nests one runUntil in the
    // predicate of another.
    std::optional<std::string> journalStep(const std::string& requestId) {
        std::optional<std::string> step;
        bool done = false;
        houseStore_->fetchDocument(
            "veskDB", hr::kJournal, house::FundingDesk::journalId(requestId),
            [&](const store::StoredDocument& d) {
                step = d.body.value("step", "");
                done = true;
            },
            [&](const store::StoreFailure&) { done = true; });
        engine_->runUntil([&] { return done; }, 20000);
        return step;
    }

    // The device asks; the offer comes back.
    std::optional<account::HouseFundingOffer> ask(int amount) {
        // The callback may bring no offer, so answered ends the wait and why_ keeps the reason for
        // the test's failure message.
        std::optional<account::HouseFundingOffer> offer;
        bool answered = false;
        device_->ask(amount, "http://127.0.0.1:9/s/return", "http://127.0.0.1:9/s/cancel",
                     [&](std::optional<account::HouseFundingOffer> o, const std::string& why) {
                         offer = std::move(o);
                         why_ = why;
                         answered = true;
                     });
        EXPECT_TRUE(engine_->runUntil([&] { return answered; }, 30000));
        return offer;
    }
    // The player approves at the payment service, as the browser would.
    void approveAtTheService(const account::HouseFundingOffer& offer) {
        payments_.browse(offer.approvalUrl, true);
        ASSERT_TRUE(engine_->runUntil(
            [&] {
                auto p = payments_.payment(offer.paymentId);
                return p && p->state == "approved-by-payer";
            },
            10000));
    }

    store::StoreSettings player_;
    std::unique_ptr<store::DocumentStore> playerStore_, houseStore_;
    house::HouseSettings settings_;
    std::unique_ptr<account::HouseFunding> device_;
    std::unique_ptr<house::House> house_running_;
    std::string why_;
};

TEST_F(FundingThroughTheHouse, ADeviceFundsFiftyAndItsLedgerHoldsFiftyOnce) {
    startHouse();
    auto offer = ask(50);
    ASSERT_TRUE(offer) << why_;
    // rfind with position 0 can match at the start alone, so this checks that the approval address
    // begins with the payment service's own.
    EXPECT_EQ(offer->approvalUrl.rfind(payments_.address() + "/approve?", 0), 0u);
    approveAtTheService(*offer);
    // Three outcomes are possible: true, false and no value. The separate answered flag tracks the
    // reply itself, and the check below passes for true alone.
    std::optional<bool> credited;
    bool answered = false;
    device_->approved(payments_.payerId, [&](std::optional<bool> c) {
        credited = c;
        answered = true;
    });
    ASSERT_TRUE(engine_->runUntil([&] { return answered; }, 30000));
    EXPECT_EQ(credited, true);

    // The device reads its own balance: 50, from one credit carrying the payment id.
    long long balance = -1;
    bool read = false;
    account::computeBalance(
        *playerStore_, "veskDB", player_.apiKey, balance, [&](long long) { read = true; },
        [&] { read = true; });
    ASSERT_TRUE(engine_->runUntil([&] { return read; }, 20000));
    EXPECT_EQ(balance, 50);
    auto ledger = listed(account::ledgerCollection(player_.apiKey));
    ASSERT_EQ(ledger.size(), 1u);
    EXPECT_EQ(ledger[0].body.value("paymentID", ""), offer->paymentId);
    EXPECT_EQ(ledger[0].body.value("payerEmailID", ""), payments_.payerEmail);
    EXPECT_EQ(listed(account::kPaymentClaimCollection).size(), 1u);
    // Done: the journal is closed and the device's requests are gone.
    EXPECT_EQ(journalStep(offer->requestId), house::kDone);
    EXPECT_TRUE(listed(hr::kFundingRequests).empty());
    EXPECT_EQ(house_running_->open(), 0u);
}

// The house killed right after each step of its journal, then started again: every payment is
// executed once and credited once, the device's wait going on across the restart.
TEST_F(FundingThroughTheHouse, KilledAfterAnyStepAndStartedAgainItCreditsEachPaymentOnce) {
    const char* steps[] = {house::kReceived, house::kCreated,  house::kApproved,
                           house::kExecuted, house::kVerified, house::kCreditedStep};
    // The same player goes through the six rounds, so the ledger grows: after the third round it
    // must hold 3 credits that sum to 30.
    int credits = 0;
    for (const char* step : steps) {
        SCOPED_TRACE(step);
        // Held as a string so that the comparisons below go by text and not by pointer.
        const std::string stopAt = step;
        // Stopped before the offer is written, the house leaves the device waiting for it.
        const bool beforeOffer = stopAt == house::kReceived || stopAt == house::kCreated;
        startHouse(stopAt);
        std::optional<account::HouseFundingOffer> offer;
        std::string requestId;
        // ask() cannot be used here, since it blocks until the offer arrives and the stopped house
        // writes none. The request is sent without waiting, and the house is replaced while the
        // device still waits.
        if (beforeOffer) {
            bool answered = false;
            device_->ask(10, "http://127.0.0.1:9/s/return", "http://127.0.0.1:9/s/cancel",
                         [&](std::optional<account::HouseFundingOffer> o, const std::string&) {
                             offer = std::move(o);
                             answered = true;
                         });
            ASSERT_TRUE(engine_->runUntil(
                [&] {
                    auto r = listed(hr::kFundingRequests);
                    if (r.empty()) return false;
                    // The first entry is taken as this round's, which relies on the house removing
                    // the requests of finished rounds.
                    requestId = r[0].documentId;
                    return journalStep(requestId) == stopAt;
                },
                20000));
            killHouse();
            startHouse();
            ASSERT_TRUE(engine_->runUntil([&] { return answered; }, 30000));
        } else {
            offer = ask(10);
        }
        ASSERT_TRUE(offer);
        requestId = offer->requestId;
        approveAtTheService(*offer);
        std::optional<bool> credited;
        bool answered = false;
        device_->approved(payments_.payerId, [&](std::optional<bool> c) {
            credited = c;
            answered = true;
        });
        // For the later steps the approval has to be sent first, since the house gets past the
        // offer only with it. The stopped house stays at its step, so the poll cannot miss it.
        if (stopAt != house::kReceived && stopAt != house::kCreated) {
            ASSERT_TRUE(engine_->runUntil([&] { return journalStep(requestId) == stopAt; }, 20000));
            killHouse();
            startHouse();
        }
        ASSERT_TRUE(engine_->runUntil([&] { return answered; }, 30000));
        EXPECT_EQ(credited, true);
        ++credits;
        auto ledger = listed(account::ledgerCollection(player_.apiKey));
        EXPECT_EQ(ledger.size(), static_cast<std::size_t>(credits));
        EXPECT_EQ(account::sumOfLedger(ledger), 10 * credits);
        // The path holds this round's payment id, so the count covers both houses of the round: a
        // second execution after the restart would make it 2.
        EXPECT_EQ(
            payments_.requestsTo("/v1/payments/payment/" + offer->paymentId + "/execute").size(),
            1u);
        EXPECT_EQ(journalStep(requestId), house::kDone);
        killHouse();
    }
    // Six steps, six payments, six claims: a restart must not add a claim of its own.
    EXPECT_EQ(listed(account::kPaymentClaimCollection).size(), std::size(steps));
}

TEST_F(FundingThroughTheHouse, RequestsThatCannotBePaidAreRefusedAndNothingIsTaken) {
    startHouse();
    struct Case {
        json request;
        const char* reason;
    };
    const std::string code = player_.apiKey;
    // The first case fails on the amount, 75; the second has a valid amount and fails on the
    // return address, which is on another host.
    const Case cases[] = {
        {{{"accountCode", code},
          {"amount", 75},
          {"returnUrl", "http://127.0.0.1:9/r"},
          {"cancelUrl", "http://127.0.0.1:9/c"}},
         "10, 50 or 100"},
        {{{"accountCode", code},
          {"amount", 50},
          {"returnUrl", "https://elsewhere.example/r"},
          {"cancelUrl", "http://127.0.0.1:9/c"}},
         "comes back to this device"},
    };
    int n = 0;
    for (const Case& c : cases) {
        std::string id = "bad-" + std::to_string(++n);
        bool written = false;
        // The request is written straight into the store under a chosen id, past the device's own
        // code, so the house's checks are what is tested. The answer is then looked up under the
        // same id.
        playerStore_->insertDocumentWithId(
            "veskDB", hr::kFundingRequests, id, c.request,
            [&](const store::StoredDocument&) { written = true; },
            [&](const store::StoreFailure& f) { FAIL() << f.message; });
        ASSERT_TRUE(engine_->runUntil([&] { return written; }, 20000));
        std::optional<json> told;
        ASSERT_TRUE(engine_->runUntil(
            [&] {
                bool done = false;
                playerStore_->fetchDocument(
                    "veskDB", hr::kFundingOffers, id,
                    [&](const store::StoredDocument& d) {
                        told = d.body;
                        done = true;
                    },
                    [&](const store::StoreFailure&) { done = true; });
                // Until the house has answered, the fetch fails and told stays empty, so the outer
                // wait fetches again.
                engine_->runUntil([&] { return done; }, 5000);
                return told.has_value();
            },
            20000));
        EXPECT_EQ(told->value("state", ""), hr::kRefused);
        EXPECT_NE(told->value("reason", "").find(c.reason), std::string::npos) << told->dump();
    }
    // The player cancels at the service: the house closes the request, and nothing is executed.
    auto offer = ask(100);
    ASSERT_TRUE(offer) << why_;
    device_->cancelled();
    ASSERT_TRUE(
        engine_->runUntil([&] { return journalStep(offer->requestId) == house::kDone; }, 20000));
    EXPECT_TRUE(
        payments_.requestsTo("/v1/payments/payment/" + offer->paymentId + "/execute").empty());
    EXPECT_TRUE(listed(account::ledgerCollection(player_.apiKey)).empty());
    // One create request, for the offer of 100: the two refused requests must not reach the
    // payment service.
    EXPECT_TRUE(payments_.requestsTo("/v1/payments/payment").size() == 1u);
}

// The real program, as the operator runs it: a device funds 100 and its ledger holds 100.
TEST_F(FundingThroughTheHouse, TheHouseProgramFundsADeviceEndToEnd) {
    HouseProcess house(houseArgs(), dir_ / "house.log");
    ASSERT_TRUE(house.logged("house: ready")) << house.log();
    auto offer = ask(100);
    ASSERT_TRUE(offer) << why_ << "\n" << house.log();
    approveAtTheService(*offer);
    std::optional<bool> credited;
    bool answered = false;
    device_->approved(payments_.payerId, [&](std::optional<bool> c) {
        credited = c;
        answered = true;
    });
    ASSERT_TRUE(engine_->runUntil([&] { return answered; }, 30000)) << house.log();
    EXPECT_EQ(credited, true) << house.log();
    EXPECT_EQ(account::sumOfLedger(listed(account::ledgerCollection(player_.apiKey))), 100);
    // waitExit gives 0 for an orderly end; a program killed by the signal would give 128 + 15 =
    // 143. The log is searched afterwards, when the program can add nothing more to it.
    house.signal(SIGTERM);
    EXPECT_EQ(house.waitExit(10000), 0);
    EXPECT_EQ(house.log().find(payments_.clientSecret), std::string::npos);
    EXPECT_EQ(house.log().find(payments_.accessToken), std::string::npos);
}

}  // namespace
}  // namespace vesk::testing
