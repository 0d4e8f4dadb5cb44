// Funding from the settings screen: the sheet's answer, the token and the lookup at the payment
// service, the check of the looked-up payment, and one credit only for a payment that the service
// itself confirms.
#include <gtest/gtest.h>

#include "MoneyFixture.h"
#include "account/DesktopPaymentSheet.h"

namespace vesk::testing {
namespace {

using nlohmann::json;

struct FundingOnBoth : MoneyFixture, ::testing::WithParamInterface<Backend> {};
struct Funding : MoneyFixture {};

TEST_P(FundingOnBoth, AFundingOf50OnABalanceOf60Shows110AndKeepsTheWithdrawButtonHidden) {
    startMoney(GetParam());
    if (IsSkipped()) return;
    post(60);
    enterSettings();
    ASSERT_EQ(glyphs("accountBalance"), glyphFiles("_____60"));
    EXPECT_EQ(sheet->configured, 1);
    EXPECT_EQ(sheet->config.productionClientId, service->clientId);
    EXPECT_FALSE(sheet->config.acceptCreditCards);
    EXPECT_EQ(sheet->config.environment, "production");
    EXPECT_EQ(sheet->config.merchantName, "Vesk Games");
    EXPECT_TRUE(d->globals().payPalIsOK);

    sheet->answer = approvedAnswer("PAY-4X1");
    tapAndRun("usd50", 2000);

    ASSERT_EQ(sheet->shown.size(), 1u);
    EXPECT_EQ(sheet->shown[0].amount, 50);
    EXPECT_EQ(sheet->shown[0].currencyCode, "USD");
    EXPECT_EQ(sheet->shown[0].shortDescription, "Vesk Rummy Account Fund with USD 50");

    auto token = service->requestsTo("/v1/oauth2/token");
    ASSERT_EQ(token.size(), 1u);
    EXPECT_EQ(token[0].method, "POST");
    EXPECT_EQ(token[0].body, "grant_type=client_credentials");
    EXPECT_EQ(token[0].header("Accept"), "application/json");
    EXPECT_EQ(token[0].header("Accept-Language"), "en-US");
    EXPECT_EQ(token[0].header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(token[0].header("Authorization"),
              "Basic " + engine::base64Encode(service->clientId + ":" + service->clientSecret));
    auto lookup = service->requestsTo("/v1/payments/payment/");
    ASSERT_EQ(lookup.size(), 1u);
    EXPECT_EQ(lookup[0].method, "GET");
    EXPECT_EQ(lookup[0].path, "/v1/payments/payment/PAY-4X1");
    EXPECT_EQ(lookup[0].header("content-type"), "application/json");
    EXPECT_EQ(lookup[0].header("Authorization"), "Bearer " + service->accessToken);
    EXPECT_TRUE(lookup[0].body.empty());

    auto entries = ownLedger();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].amount, 50);
    EXPECT_EQ(entries[1].description, "account funds");
    EXPECT_EQ(entries[1].payerEmailID, "player@example.com");
    EXPECT_EQ(entries[1].paymentID, "PAY-4X1");
    EXPECT_EQ(d->globals().accountBalance, 110);
    EXPECT_EQ(glyphs("accountBalance"), glyphFiles("____110"));
    EXPECT_DOUBLE_EQ(alpha("withdrawBalanceBtn"), 0);
    EXPECT_DOUBLE_EQ(alpha("pleaseWait"), 0);
    EXPECT_DOUBLE_EQ(alpha("pleaseWaitBG"), 0);
    // Secrets reach no log line.
    for (const auto& line : engine().log().lines()) {
        EXPECT_EQ(line.find(service->clientSecret), std::string::npos) << line;
        EXPECT_EQ(line.find(service->accessToken), std::string::npos) << line;
    }

    // The next visit offers the withdrawal; the sheet is not configured again.
    tapAndRun("homeBtn");
    enterSettings();
    EXPECT_EQ(sheet->configured, 1);
    EXPECT_EQ(glyphs("accountBalance"), glyphFiles("____110"));
    EXPECT_DOUBLE_EQ(alpha("withdrawBalanceBtn"), 1);
}

INSTANTIATE_TEST_SUITE_P(Stores, FundingOnBoth, ::testing::Values(Backend::Sqlite, Backend::Couch),
                         backendName);

// A completed sale of PAY-id, changed by `edit`.
PaymentServiceDouble::Answer lookupOf(const std::string& id, int amount,
                                      const std::function<void(json&)>& edit = {}) {
    json j = PaymentServiceDouble::completedSale(id, amount, "player@example.com");
    if (edit) edit(j);
    return {200, j.dump()};
}

TEST_F(Funding, EveryAttemptIsVerifiedFromScratchAndOnlyAConfirmedPaymentIsCreditedOnce) {
    startMoney(Backend::Sqlite);
    enterSettings();
    using Answer = PaymentServiceDouble::Answer;
    auto sale = [](json& j) -> json& { return j["transactions"][0]; };
    struct Case {
        const char* what;
        std::optional<std::string> sheetAnswer;
        std::optional<Answer> token;  // empty: the standard token
        std::function<Answer(const std::string& id)> lookup;
        long long credited;
    };
    const std::vector<Case> cases = {
        {"the sheet closed without an answer", std::nullopt, {}, {}, 0},
        {"an answer that is not JSON", "{\"response\": ", {}, {}, 0},
        {"a payment that is not approved",
         R"({"response":{"id":"PAY-2","state":"created"}})",
         {},
         {},
         0},
        {"a transport error at the token", approvedAnswer("PAY-3"), Answer{.drop = true}, {}, 0},
        {"no access token",
         approvedAnswer("PAY-4"),
         Answer{200, R"({"token_type":"Bearer"})"},
         {},
         0},
        {"a refused token",
         approvedAnswer("PAY-5"),
         Answer{401, R"({"error":"invalid_client"})"},
         {},
         0},
        {"a lookup that is not JSON",
         approvedAnswer("PAY-6"),
         {},
         [](const std::string&) {
             return Answer{200, "<html>"};
         },
         0},
        {"a transport error at the lookup",
         approvedAnswer("PAY-7"),
         {},
         [](const std::string&) { return Answer{.drop = true}; },
         0},
        {"a confirmed payment",
         approvedAnswer("PAY-8"),
         {},
         [](const std::string& id) { return lookupOf(id, 50); },
         50},
        {"\"currency\" only once",
         approvedAnswer("PAY-9"),
         {},
         [&](const std::string& id) {
             return lookupOf(id, 50, [&](json& j) {
                 sale(j)["related_resources"][0]["sale"]["amount"].erase("currency");
             });
         },
         0},
        {"a matching \"total\" only once",
         approvedAnswer("PAY-10"),
         {},
         [&](const std::string& id) {
             return lookupOf(id, 50, [&](json& j) {
                 sale(j)["related_resources"][0]["sale"]["amount"]["total"] = "5.00";
             });
         },
         0},
        {"no \"email\"",
         approvedAnswer("PAY-11"),
         {},
         [](const std::string& id) {
             return lookupOf(id, 50, [](json& j) { j["payer"]["payer_info"].erase("email"); });
         },
         0},
        {"another payment id",
         approvedAnswer("PAY-12"),
         {},
         [](const std::string&) { return lookupOf("PAY-OTHER", 50); },
         0},
        {"\"10.00\" for 50",
         approvedAnswer("PAY-13"),
         {},
         [](const std::string& id) { return lookupOf(id, 10); },
         0},
        {"the conditions met twice over",
         approvedAnswer("PAY-14"),
         {},
         [](const std::string& id) {
             return lookupOf(id, 50, [&](json& j) {
                 j["transactions"].push_back(j["transactions"][0]);
                 j["again"] = PaymentServiceDouble::completedSale(id, 50, "player@example.com");
             });
         },
         50},
        {"a payment id credited before, answered again",
         approvedAnswer("PAY-8"),
         {},
         [](const std::string& id) { return lookupOf(id, 50); },
         0},
    };
    long long expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sheet->answer = c.sheetAnswer;
        service->answerToken(c.token);
        service->answerLookup(c.lookup);
        const std::size_t before = ownLedger().size();
        tapAndRun("50", 2000);
        const auto entries = ownLedger();
        ASSERT_EQ(entries.size(), before + (c.credited ? 1 : 0));
        if (c.credited) {
            EXPECT_EQ(entries.back().amount, c.credited);
            EXPECT_EQ(entries.back().payerEmailID, "player@example.com");
        }
        expected += c.credited;
        EXPECT_EQ(d->globals().accountBalance, expected);
        // The attempt is over whatever happened: the overlay is gone, the buttons take taps.
        EXPECT_FALSE(d->stage().find("pleaseWait")->alpha > 0);
        EXPECT_EQ(current(), "settings");
    }
    EXPECT_EQ(service->requestsTo("/v1/oauth2/token").size(), cases.size() - 3);
}

TEST_F(Funding, TheOverlayHoldsTheFundingAndHomeButtonsUntilTheSheetAnswers) {
    startMoney(Backend::Sqlite);
    enterSettings();
    sheet->hold = true;
    ASSERT_TRUE(engine().tapView("10"));
    clock->advance(100);
    EXPECT_TRUE(sheet->shown.empty());  // the button's feedback comes first
    EXPECT_LT(alpha("10"), 1);
    clock->advance(100);
    ASSERT_EQ(sheet->shown.size(), 1u);
    EXPECT_EQ(sheet->shown[0].shortDescription, "Vesk Rummy Account Fund with USD 10");
    clock->advance(500);
    EXPECT_DOUBLE_EQ(alpha("pleaseWaitBG"), 1);
    EXPECT_DOUBLE_EQ(alpha("pleaseWait"), 1);
    const auto& kids = view("background")->parent()->children();
    EXPECT_EQ(kids.back()->id, "pleaseWait");

    engine().tapView("100");
    engine().tapView("usd50");
    engine().tapView("homeBtn");
    clock->advance(1000);
    EXPECT_EQ(sheet->shown.size(), 1u);
    EXPECT_EQ(current(), "settings");

    sheet->release(std::nullopt);  // closed without paying
    clock->advance(600);
    EXPECT_DOUBLE_EQ(alpha("pleaseWait"), 0);
    EXPECT_TRUE(ownLedger().empty());
    EXPECT_TRUE(service->requests().empty());
    tapAndRun("homeBtn");
    EXPECT_EQ(current(), "menu");
}

TEST_F(Funding, APlayerPaysInTheBrowserAndSeesTheNewBalance) {
    account::DesktopSheetOptions o;
    o.settings.productionClientId = service->clientId;
    o.settings.productionClientSecret = service->clientSecret;
    o.settings.restBaseAddress = service->address();
    o.openBrowser = [this](const std::string& url) {
        service->browse(url, true);
        return true;
    };
    startMoney(Backend::Sqlite, [&](engine::Engine& e) {
        return std::make_shared<account::DesktopPaymentSheet>(e, o);
    });
    enterSettings();
    ASSERT_TRUE(engine().tapView("100"));
    ASSERT_TRUE(clock->advanceUntil([&] { return d->globals().accountBalance == 100; }, 20000));
    clock->advance(600);
    EXPECT_EQ(glyphs("accountBalance"), glyphFiles("____100"));
    EXPECT_DOUBLE_EQ(alpha("pleaseWait"), 0);
    auto own = ownLedger();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].paymentID, "PAY-DOUBLE1");
    EXPECT_EQ(own[0].payerEmailID, service->payerEmail);
    EXPECT_EQ(service->payment("PAY-DOUBLE1")->description, "Vesk Rummy Account Fund with USD 100");
}

TEST_F(Funding, WithoutASheetOrPaymentSettingsAnAttemptEndsAtOnce) {
    for (bool sheetless : {false, true}) {
        SCOPED_TRACE(sheetless ? "a platform without a sheet" : "no payment service configured");
        if (sheetless) {
            startMoney(Backend::Sqlite, [](engine::Engine&) { return nullptr; });
            enterSettings();
        } else {
            startDevice();
            clock =
                std::make_unique<SharedClock>(std::initializer_list<engine::Engine*>{&engine()});
            go("settings");  // the app's own screen and sheet
        }
        tapAndRun("100");
        EXPECT_DOUBLE_EQ(alpha("pleaseWait"), 0);
        EXPECT_DOUBLE_EQ(alpha("100"), 1);
        EXPECT_TRUE(ownLedger().empty());
        EXPECT_TRUE(service->requests().empty());
        tapAndRun("homeBtn");
        EXPECT_EQ(current(), "menu");
    }
}

TEST_F(Funding, ARestAddressThatIsNotHttpsIsNeverAsked) {
    // Plain http to a host on the network: the credentials would travel in the clear.
    buildSettings.payPalRestBaseAddress = "http://payments.example.com";
    startMoney(Backend::Sqlite);
    enterSettings();
    sheet->answer = approvedAnswer("PAY-1");
    tapAndRun("50", 2000);
    EXPECT_TRUE(ownLedger().empty());
    EXPECT_DOUBLE_EQ(alpha("pleaseWait"), 0);
    struct Case {
        const char* address;
        bool usable;
    };
    for (Case c : {Case{"https://api.sandbox.paypal.com", true}, Case{"https://h/", true},
                   Case{"http://127.0.0.1:8080", true}, Case{"http://localhost:1", true},
                   Case{"http://payments.example.com", false}, Case{"ftp://x", false},
                   Case{"https://user@h", false}, Case{"http://127.0.0.1.example.com", false},
                   Case{"", false}}) {
        EXPECT_EQ(account::usableRestBase(c.address).has_value(), c.usable) << c.address;
    }
}

TEST_F(Funding, APaymentWhoseCreditIsStillBeingSentIsNotCreditedAgainAfterARestart) {
    // The ledger takes no insert: the credit stays in the posting queue, across a restart.
    auto control = std::make_shared<FlakyStore::Control>();
    bool refusing = true;
    control->failWhen = [&](StoreOp op, const std::string& collection) {
        return refusing && op == StoreOp::insert && collection.rfind("transactions-", 0) == 0;
    };
    storeControl = control;
    startMoney(Backend::Sqlite);
    enterSettings();
    sheet->answer = approvedAnswer("PAY-R1");
    tapAndRun("usd50", 2000);
    ASSERT_EQ(d->app().ledger().postings->unfinishedChains(), 1u);

    sameFolder = true;
    startMoney(Backend::Sqlite);
    sameFolder = false;
    enterSettings();
    // The same approved payment, answered again (a replaying sheet) while the first credit waits.
    sheet->answer = approvedAnswer("PAY-R1");
    tapAndRun("usd50", 2000);
    EXPECT_EQ(service->requestsTo("/v1/payments/payment/").size(), 2u) << "it was verified";

    refusing = false;
    ASSERT_TRUE(clock->advanceUntil(
        [&] { return d->app().ledger().postings->unfinishedChains() == 0; }, 120000));
    auto entries = ownLedger();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].amount, 50);
    EXPECT_EQ(entries[0].paymentID, "PAY-R1");
}

}  // namespace
}  // namespace vesk::testing
