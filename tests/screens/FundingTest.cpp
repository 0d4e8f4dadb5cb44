// Funding from the settings screen: the sheet's answer, the token and the lookup at the payment
// service, the check of the looked-up payment, and one credit only for a payment that the service
// itself confirms.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "MoneyFixture.h"
#include "account/DesktopPaymentSheet.h"
#include "live/Relay.h"

namespace vesk::testing {
namespace {

using nlohmann::json;

// Runs its tests once per store, the backend coming in as the test parameter; Funding below picks
// the store itself, since those tests turn on the payment flow more than on where the ledger lies.
struct FundingOnBoth : MoneyFixture, ::testing::WithParamInterface<Backend> {};
struct Funding : MoneyFixture {};

TEST_P(FundingOnBoth, AFundingOf50OnABalanceOf60Shows110AndKeepsTheWithdrawButtonHidden) {
    startMoney(GetParam());
    // A skip raised inside a helper ends just the helper, so the test body has to return by
    // itself, or it would go on without a started device.
    if (IsSkipped()) return;
    // Posted before the settings screen opens, so that the screen's first reading of the balance
    // already shows 60.
    post(60);
    enterSettings();
    // The balance is drawn as seven glyphs, padded on the left with underscores: five before "60",
    // and later four before "110".
    ASSERT_EQ(glyphs("accountBalance"), glyphFiles("_____60"));
    EXPECT_EQ(sheet->configured, 1);
    EXPECT_EQ(sheet->config.productionClientId, service->clientId);
    EXPECT_FALSE(sheet->config.acceptCreditCards);
    EXPECT_EQ(sheet->config.environment, "production");
    EXPECT_EQ(sheet->config.merchantName, "Vesk Games");
    EXPECT_TRUE(d->globals().payPalIsOK);

    // The sheet double needs its answer before the tap, because the whole funding, from the sheet
    // to the credit, runs within the time that the tap helper lets pass.
    sheet->answer = approvedAnswer("PAY-4X1");
    tapAndRun("usd50", 2000);

    ASSERT_EQ(sheet->shown.size(), 1u);
    EXPECT_EQ(sheet->shown[0].amount, 50);
    EXPECT_EQ(sheet->shown[0].currencyCode, "USD");
    EXPECT_EQ(sheet->shown[0].shortDescription, "Vesk Rummy Account Fund with USD 50");

    // One approved payment costs exactly one token request and one look-up. A second request of
    // either kind would mean that the attempt had been repeated although nothing failed.
    auto token = service->requestsTo("/v1/oauth2/token");
    ASSERT_EQ(token.size(), 1u);
    EXPECT_EQ(token[0].method, "POST");
    EXPECT_EQ(token[0].body, "grant_type=client_credentials");
    EXPECT_EQ(token[0].header("Accept"), "application/json");
    EXPECT_EQ(token[0].header("Accept-Language"), "en-US");
    EXPECT_EQ(token[0].header("content-type"), "application/x-www-form-urlencoded");
    // HTTP Basic credentials: the client id and the secret joined by a colon, then base64 encoded.
    // The look-up below carries the token obtained with them instead of the secret.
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
    // Entry 0 is the 60 posted at the start and entry 1 the funding, so the balance must be 60 +
    // 50 = 110.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].amount, 50);
    EXPECT_EQ(entries[1].description, "account funds");
    // The payer's address has to come from the look-up's payer details; it is stored with the
    // payment id, so that a ledger entry can be traced back to its payment.
    EXPECT_EQ(entries[1].payerEmailID, "player@example.com");
    EXPECT_EQ(entries[1].paymentID, "PAY-4X1");
    EXPECT_EQ(d->globals().accountBalance, 110);
    EXPECT_EQ(glyphs("accountBalance"), glyphFiles("____110"));
    // The button stays hidden although the balance is now 110. It appears on the next entry to the
    // screen, which the end of this test checks.
    EXPECT_DOUBLE_EQ(alpha("withdrawBalanceBtn"), 0);
    EXPECT_DOUBLE_EQ(alpha("pleaseWait"), 0);
    EXPECT_DOUBLE_EQ(alpha("pleaseWaitBG"), 0);
    // Secrets reach no log line.
    for (const auto& line : engine().log().lines()) {
        // Checked after the requests have gone out, when both values have been in use; a log line
        // that quoted a request header or the token answer would fail here.
        EXPECT_EQ(line.find(service->clientSecret), std::string::npos) << line;
        EXPECT_EQ(line.find(service->accessToken), std::string::npos) << line;
    }

    // The next visit offers the withdrawal; the sheet is not configured again.
    tapAndRun("homeBtn");
    enterSettings();
    // Still 1 after the second entry: the sheet's configuration outlives the screen, and a
    // repeated call would raise the count to 2.
    EXPECT_EQ(sheet->configured, 1);
    EXPECT_EQ(glyphs("accountBalance"), glyphFiles("____110"));
    EXPECT_DOUBLE_EQ(alpha("withdrawBalanceBtn"), 1);
}

INSTANTIATE_TEST_SUITE_P(Stores, FundingOnBoth, ::testing::Values(Backend::Sqlite, Backend::Couch),
                         backendName);

// A completed sale of PAY-id, changed by `edit`.
PaymentServiceDouble::Answer lookupOf(const std::string& id, int amount,
                                      const std::function<void(json&)>& edit = {}) {
    // Starts from an answer that verifies and lets the caller spoil one detail, so that a refused
    // case can be put down to that detail alone. Without an edit the answer stays valid.
    json j = PaymentServiceDouble::completedSale(id, amount, "player@example.com");
    if (edit) edit(j);
    return {200, j.dump()};
}

TEST_F(Funding, EveryAttemptIsVerifiedFromScratchAndOnlyAConfirmedPaymentIsCreditedOnce) {
    startMoney(Backend::Sqlite);
    enterSettings();
    using Answer = PaymentServiceDouble::Answer;
    // The explicit reference return type matters: with a deduced type the lambda would return a
    // copy, and the cases' edits would never reach the answer that is sent.
    auto sale = [](json& j) -> json& { return j["transactions"][0]; };
    // Each payment id has its look-up answer for good; a token answer holds for its attempt.
    struct Case {
        const char* what;
        // Empty stands for a sheet closed without any answer, which differs from an answer that
        // cannot be parsed.
        std::optional<std::string> sheetAnswer;
        std::optional<Answer> token;  // empty: the standard token
        // Left empty where the sheet's answer gives no approved payment, so no look-up should
        // follow. The loops below also use this to tell which cases have a payment id to check.
        std::function<Answer(const std::string& id)> lookup;
        long long credited;  // in the end: a payment is looked up again until it verifies
    };
    // Gives one answer the first time and hands over to another from then on, which models a
    // passing failure. The flag is shared because the lambda is copied into the case, the map and
    // the handler; with a flag per copy, a copy made before the first call could fail once more.
    auto once = [](Answer first, std::function<Answer(const std::string&)> then) {
        auto used = std::make_shared<bool>(false);
        return [first, then, used](const std::string& id) {
            if (!*used) {
                *used = true;
                return first;
            }
            return then(id);
        };
    };
    auto standard = [](const std::string& id) { return lookupOf(id, 50); };
    // Three kinds of case: the sheet brings no approved payment, the service fails for a while and
    // the payment is credited later, or the look-up never matches and the payment stays
    // uncredited. PAY-8 comes twice on purpose, to show that a replayed answer adds nothing.
    const std::vector<Case> cases = {
        {"the sheet closed without an answer", std::nullopt, {}, {}, 0},
        {"an answer that is not JSON", "{\"response\": ", {}, {}, 0},
        {"a payment that is not approved",
         R"({"response":{"id":"PAY-2","state":"created"}})",
         {},
         {},
         0},
        {"a transport error at the token", approvedAnswer("PAY-3"), Answer{.drop = true}, standard,
         50},
        {"no access token", approvedAnswer("PAY-4"), Answer{200, R"({"token_type":"Bearer"})"},
         standard, 50},
        {"a refused token", approvedAnswer("PAY-5"), Answer{401, R"({"error":"invalid_client"})"},
         standard, 50},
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
         once(Answer{.drop = true}, standard),
         50},
        {"a confirmed payment", approvedAnswer("PAY-8"), {}, standard, 50},
        {"\"currency\" only once",
         approvedAnswer("PAY-9"),
         {},
         [&](const std::string& id) {
             // Removes the currency from the sale nested in the transaction and leaves the rest of
             // the answer alone, so one remaining mention of the currency must not be enough.
             return lookupOf(id, 50, [&](json& j) {
                 sale(j)["related_resources"][0]["sale"]["amount"].erase("currency");
             });
         },
         0},
        {"a matching \"total\" only once",
         approvedAnswer("PAY-10"),
         {},
         [&](const std::string& id) {
             // The nested sale now says 5.00 while the player chose 50. A check that accepted the
             // first matching total would wrongly credit this payment.
             return lookupOf(id, 50, [&](json& j) {
                 sale(j)["related_resources"][0]["sale"]["amount"]["total"] = "5.00";
             });
         },
         0},
        {"no \"email\"",
         approvedAnswer("PAY-11"),
         {},
         [](const std::string& id) {
             // Without a payer's address the payment counts as unconfirmed, even though its id,
             // amount and currency match.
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
             // A second complete sale sits under another key, so every searched-for value occurs
             // more often than needed. The credit must still be 50, not 100.
             return lookupOf(id, 50, [&](json& j) {
                 j["again"] = PaymentServiceDouble::completedSale(id, 50, "player@example.com");
             });
         },
         50},
        {"a payment id credited before, answered again", approvedAnswer("PAY-8"), {}, standard, 0},
    };
    // The double asks from its own thread: every answer is fixed before the first tap.
    std::map<std::string, std::function<Answer(const std::string&)>> lookups;
    for (const Case& c : cases) {
        // Parsed without exceptions: the case with broken JSON yields a discarded value, which is
        // not an object, and a missing answer becomes an empty object. Neither adds an entry to
        // the map.
        auto answer = nlohmann::json::parse(c.sheetAnswer.value_or("{}"), nullptr, false);
        // The later insertion under an id already present does nothing, so the second PAY-8 case
        // keeps the answer of the first.
        if (c.lookup && answer.is_object() && answer.contains("response"))
            lookups.emplace(answer["response"]["id"].get<std::string>(), c.lookup);
    }
    // The handler owns a copy of the map, so the service's thread does not read a container that
    // the test is using. An id without an entry, such as PAY-2, would be answered with 404.
    service->answerLookup([lookups](const std::string& id) {
        auto it = lookups.find(id);
        return it == lookups.end() ? Answer{404, R"({"name":"INVALID_RESOURCE_ID"})"}
                                   : it->second(id);
    });
    // Adds up the amounts instead of looking for one entry, so a payment credited twice shows as
    // 100 rather than passing as found.
    auto creditsOf = [&](const std::string& id) {
        long long sum = 0;
        for (const auto& e : ownLedger())
            if (e.paymentID == id) sum += e.amount;
        return sum;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sheet->answer = c.sheetAnswer;
        // Set anew for each attempt; an empty value brings back the standard token, so one case's
        // failure does not carry over into the next.
        service->answerToken(c.token);
        // Parsing may throw here, but the cases with a look-up all have well-formed sheet answers.
        // The others get an empty id and skip the credit check.
        const std::string id =
            c.sheetAnswer && c.lookup
                ? nlohmann::json::parse(*c.sheetAnswer)["response"]["id"].get<std::string>()
                : "";
        tapAndRun("50", 2000);
        if (!id.empty()) {
            // An upper bound and not an exact amount: after a failed token or look-up the credit
            // may still be waiting for a later try. The exact sums are checked once the retries
            // have run.
            EXPECT_LE(creditsOf(id), 50) << "never credited twice";
        }
        // The attempt is over whatever happened: the overlay is gone, the buttons take taps.
        EXPECT_FALSE(d->stage().find("pleaseWait")->alpha > 0);
        EXPECT_EQ(current(), "settings");
    }
    // Later tries get the standard token. Six payments must then stay unsettled, PAY-6 and PAY-9
    // to PAY-13, since their look-ups give the same unacceptable answer however often they are
    // asked.
    service->answerToken(std::nullopt);
    // What the service confirms later is credited then, once; what it never confirms, never.
    ASSERT_TRUE(clock->advanceUntil([&] { return d->app().payments().unsettled() == 6; }, 120000))
        << d->app().payments().unsettled();
    // Comes to 300: PAY-3, PAY-4, PAY-5, PAY-7, PAY-8 and PAY-14 at 50 each.
    long long expected = 0;
    std::set<std::string> seen;
    for (const Case& c : cases) {
        if (!c.lookup) continue;
        const std::string id = nlohmann::json::parse(*c.sheetAnswer)["response"]["id"];
        // Skips the second PAY-8 case. Its own expected credit is 0, while the id as a whole holds
        // the 50 from its first appearance, so checking it again would fail.
        if (!seen.insert(id).second) continue;
        SCOPED_TRACE(c.what);
        EXPECT_EQ(creditsOf(id), c.credited);
        expected += c.credited;
    }
    // The balance is compared as well as the ledger, so a credit that reached one but not the
    // other, or an entry under an unexpected id, is noticed.
    EXPECT_EQ(d->globals().accountBalance, expected);
    for (const auto& e : ownLedger())
        EXPECT_EQ(e.payerEmailID, "player@example.com");
    // Nothing was asked of the service for the three attempts that took no payment.
    EXPECT_TRUE(service->requestsTo("/v1/payments/payment/PAY-2").empty());
}

TEST_F(Funding, TheOverlayHoldsTheFundingAndHomeButtonsUntilTheSheetAnswers) {
    startMoney(Backend::Sqlite);
    enterSettings();
    // Keeps the sheet open without an answer until release is called, which leaves time to look at
    // the overlay and to try the buttons under it.
    sheet->hold = true;
    ASSERT_TRUE(engine().tapView("10"));
    // The wait is split in two to pin the order: after 100 ms the button is dimmed and no sheet
    // has been asked for, and after 200 ms the sheet is there.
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
    // The overlay's picture has to be the last child beside the background; a view added after it
    // would come later in the order and could cover it.
    EXPECT_EQ(kids.back()->id, "pleaseWait");

    // The results of these taps are not asserted, since a held button may refuse them. What counts
    // is that no second sheet opens and the screen stays.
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
    // Closing the sheet without paying must not cost even a token request, because there is no
    // payment to look up.
    EXPECT_TRUE(service->requests().empty());
    tapAndRun("homeBtn");
    EXPECT_EQ(current(), "menu");
}

TEST_F(Funding, APlayerPaysInTheBrowserAndSeesTheNewBalance) {
    account::DesktopSheetOptions o;
    o.settings.productionClientId = service->clientId;
    o.settings.productionClientSecret = service->clientSecret;
    o.settings.restBaseAddress = service->address();
    // Stands in for the browser: the service double follows the approval page itself and approves,
    // and returning true tells the sheet that the page was opened.
    o.openBrowser = [this](const std::string& url) {
        service->browse(url, true);
        return true;
    };
    // Replaces the fixture's sheet double with the real desktop sheet, so creating, approving and
    // executing the payment go over HTTP to the service double.
    startMoney(Backend::Sqlite, [&](engine::Engine& e) {
        return std::make_shared<account::DesktopPaymentSheet>(e, o);
    });
    enterSettings();
    ASSERT_TRUE(engine().tapView("100"));
    // Waits for the balance rather than for a fixed time, as the payment takes several exchanges
    // with a service on another thread. The extra 600 ms after it let the overlay fade before its
    // alpha is read.
    ASSERT_TRUE(clock->advanceUntil([&] { return d->globals().accountBalance == 100; }, 20000));
    clock->advance(600);
    EXPECT_EQ(glyphs("accountBalance"), glyphFiles("____100"));
    EXPECT_DOUBLE_EQ(alpha("pleaseWait"), 0);
    auto own = ownLedger();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].paymentID, "PAY-DOUBLE1");
    EXPECT_EQ(own[0].payerEmailID, service->payerEmail);
    // The text passed to the sheet must arrive at the service unchanged, with the amount of the
    // tapped button in it.
    EXPECT_EQ(service->payment("PAY-DOUBLE1")->description, "Vesk Rummy Account Fund with USD 100");
}

TEST_F(Funding, WithoutASheetOrPaymentSettingsAnAttemptEndsAtOnce) {
    // Two ways of having nothing to pay with: first the app's own sheet without payment settings,
    // then no sheet at all. Both must give the screen back as if the attempt had been cancelled.
    for (bool sheetless : {false, true}) {
        SCOPED_TRACE(sheetless ? "a platform without a sheet" : "no payment service configured");
        if (sheetless) {
            startMoney(Backend::Sqlite, [](engine::Engine&) { return nullptr; });
            enterSettings();
        } else {
            // The plain device start is used because the money setup would put in its own sheet
            // and settings; the shared clock therefore has to be built here, around the new
            // engine.
            startDevice();
            clock =
                std::make_unique<SharedClock>(std::initializer_list<engine::Engine*>{&engine()});
            go("settings");  // the app's own screen and sheet
        }
        tapAndRun("100");
        EXPECT_DOUBLE_EQ(alpha("pleaseWait"), 0);
        // The tapped button is back at full alpha, so its feedback does not stay stuck when the
        // attempt ends at once.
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
    // The sheet reports an approved payment, so a missing credit can be put down to the refused
    // address and not to the player's answer.
    sheet->answer = approvedAnswer("PAY-1");
    tapAndRun("50", 2000);
    EXPECT_TRUE(ownLedger().empty());
    EXPECT_DOUBLE_EQ(alpha("pleaseWait"), 0);
    struct Case {
        const char* address;
        bool usable;
    };
    // Plain http passes for the loopback hosts alone, and the host is compared as a whole:
    // "127.0.0.1.example.com" begins like a loopback address but is refused. So are a user part
    // before the host, a foreign scheme and an empty address.
    for (Case c : {Case{"https://api.sandbox.paypal.com", true}, Case{"https://h/", true},
                   Case{"http://127.0.0.1:8080", true}, Case{"http://localhost:1", true},
                   Case{"http://payments.example.com", false}, Case{"ftp://x", false},
                   Case{"https://user@h", false}, Case{"http://127.0.0.1.example.com", false},
                   Case{"", false}}) {
        EXPECT_EQ(account::usableRestBase(c.address).has_value(), c.usable) << c.address;
    }
}

TEST_F(Funding, APaymentWhoseCreditIsStillBeingSentIsNotCreditedAgainAfterARestart) {
    // The ledger takes no insert: the credit waits with the payment's journal, across a restart.
    auto control = std::make_shared<FlakyStore::Control>();
    // Captured by reference in the failure rule, so setting it to false later opens the ledger for
    // the store already running, without another restart.
    bool refusing = true;
    // Refuses inserts into the ledger collections and lets the other operations through, so the
    // account still loads and its balance can be read while the credit waits.
    control->failWhen = [&](StoreOp op, const std::string& collection) {
        return refusing && op == StoreOp::insert && collection.rfind("transactions-", 0) == 0;
    };
    storeControl = control;
    startMoney(Backend::Sqlite);
    enterSettings();
    sheet->answer = approvedAnswer("PAY-R1");
    tapAndRun("usd50", 2000);
    // The payment is verified but its credit is not stored, so it has to remain in the journal;
    // dropping it at this point would lose the player's money.
    ASSERT_EQ(d->app().payments().unsettled(), 1u);

    // Makes the next start reuse the data folder, and with it the journal, as a restart of the
    // same installation does. It is reset right after, so that a later start would get a fresh
    // folder again.
    sameFolder = true;
    startMoney(Backend::Sqlite);
    sameFolder = false;
    enterSettings();
    ASSERT_EQ(d->app().payments().unsettled(), 1u);
    // The same approved payment, answered again (a replaying sheet) while the first credit waits.
    sheet->answer = approvedAnswer("PAY-R1");
    tapAndRun("usd50", 2000);
    // Counted over both runs: the first attempt asked once, so at least one more look-up came
    // after the restart. The repeated answer was thus really processed and not just ignored.
    EXPECT_GE(service->requestsTo("/v1/payments/payment/").size(), 2u) << "it was verified";

    refusing = false;
    ASSERT_TRUE(clock->advanceUntil([&] { return d->app().payments().unsettled() == 0; }, 120000));
    auto entries = ownLedger();
    // Two approved answers and repeated sending lead to one entry, because the payment id
    // identifies the credit. Without that the balance would be 100.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].amount, 50);
    EXPECT_EQ(entries[0].paymentID, "PAY-R1");
    EXPECT_EQ(d->globals().accountBalance, 50);
}

// A player paying through the browser, the desktop sheet writing the payment down for the app.
struct BrowserFunding : FundingOnBoth {
    // Runs after the payment has been created and just before the player approves it, the moment
    // at which a test can disturb what follows. Empty means no disturbance.
    std::function<void()> beforeApproval;

    // With no address given, the game talks to the service double directly; a test passes the
    // address of a relay to put it in between.
    void startBrowserMoney(const std::string& restBase = {}) {
        account::DesktopSheetOptions o;
        o.settings.productionClientId = service->clientId;
        o.settings.productionClientSecret = service->clientSecret;
        o.settings.restBaseAddress = restBase.empty() ? service->address() : restBase;
        // The app looks payments up through its own settings, apart from the sheet's options, so
        // both must name the same address or one of them would go past the relay.
        buildSettings.payPalRestBaseAddress = o.settings.restBaseAddress;
        o.openBrowser = [this](const std::string& url) {
            if (beforeApproval) beforeApproval();
            service->browse(url, true);
            return true;
        };
        // Writes the payment down as "created" before the money can move, so it is known even if
        // the game dies during the approval. The device is reached through the fixture at the time
        // of the call, so after a restart the entry goes to the new one.
        o.recordCreated = [this](const std::string& id, int amount) {
            return d->app().payments().record(id, amount, "created", d->globals().accountCode);
        };
        startMoney(GetParam(), [o](engine::Engine& e) {
            return std::make_shared<account::DesktopPaymentSheet>(e, o);
        });
    }
};

TEST_P(BrowserFunding, AnExecutedPaymentWhoseAnswerGoesWrongIsCreditedOnce) {
    // The game reaches the service through a relay that can lose one answer.
    LoopbackRelay relay(service->port());
    startBrowserMoney("http://127.0.0.1:" + std::to_string(relay.port()));
    if (IsSkipped()) return;
    enterSettings();
    using Answer = PaymentServiceDouble::Answer;
    struct Case {
        const char* what;
        // Replaces the service's answer to the execute request; empty leaves the standard one. In
        // the replaced cases the payment is still executed, and just the report about it is wrong.
        std::function<Answer(const std::string&, const Answer&)> execute;
        bool loseIt;
    };
    const std::vector<Case> cases = {
        {"the execute's answer lost on the way", {}, true},
        {"the execute answering 500",
         [](const std::string&, const Answer&) {
             return Answer{500, R"({"name":"INTERNAL_SERVICE_ERROR"})"};
         },
         false},
        {"the execute answering about another payment",
         [](const std::string&, const Answer&) {
             return Answer{
                 200, PaymentServiceDouble::completedSale("PAY-ELSEWHERE", 50, "player@example.com")
                          .dump()};
         },
         false},
    };
    long long expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        service->answerExecute(c.execute);
        // Armed at the approval and not earlier, since the relay loses the next answer: before
        // that, the token's or the creation's answer would be lost and there would be no payment
        // to execute.
        beforeApproval = [&relay, lose = c.loseIt] {
            if (lose) relay.loseNextAnswer();
        };
        ASSERT_TRUE(engine().tapView("50"));
        expected += 50;
        // Both conditions are needed. Right after the tap nothing is recorded yet, so zero
        // unsettled payments alone would end the wait at once; the balance has to climb through
        // 50, 100 and 150 as well.
        ASSERT_TRUE(clock->advanceUntil(
            [&] {
                return d->app().payments().unsettled() == 0 &&
                       d->globals().accountBalance == expected;
            },
            60000));
        clock->advance(600);
        EXPECT_DOUBLE_EQ(alpha("pleaseWait"), 0);
    }
    auto own = ownLedger();
    // One entry per case, under the ids that the service gave out. The id in the misleading
    // execute answer must not show up, as the credit goes to the payment the player approved.
    ASSERT_EQ(own.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(own[i].paymentID, "PAY-DOUBLE" + std::to_string(i + 1));
    EXPECT_EQ(glyphs("accountBalance"), glyphFiles("____150"));
}

TEST_P(BrowserFunding, AGameKilledWhileTheLookUpIsPendingCreditsThePaymentAtItsNextStart) {
    startBrowserMoney();
    if (IsSkipped()) return;
    enterSettings();
    // Holds back the look-up's answer for 1.5 s, which opens a gap between the executed payment
    // and its credit in which the game can be stopped.
    service->answerLookup([](const std::string& id) {
        PaymentServiceDouble::Answer a{
            200, PaymentServiceDouble::completedSale(id, 50, "player@example.com").dump()};
        a.delayMs = 1500;
        return a;
    });
    ASSERT_TRUE(engine().tapView("50"));
    auto lookups = [&] {
        std::size_t n = 0;
        // The execute request goes to a path that begins the same way, so the method has to be
        // checked too, or the execute would be counted as a look-up.
        for (const auto& r : service->requestsTo("/v1/payments/payment/PAY-DOUBLE1"))
            if (r.method == "GET") ++n;
        return n;
    };
    // Frame by frame, not waiting for answers as the shared clock does: the look-up is still out.
    for (int i = 0; i < 20000 && lookups() == 0; ++i) {
        engine().frame();
        // A real pause, because the service answers from its own thread; with 20000 rounds the
        // loop gives up after 20 s or more if no look-up arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(lookups(), 1u);
    // The money has already been taken while the ledger shows nothing yet, and the journal file on
    // disk, checked next, is what the next start can recover from.
    EXPECT_EQ(service->payment("PAY-DOUBLE1")->state, "approved") << "executed";
    EXPECT_TRUE(std::filesystem::exists(docs / account::PaymentJournal::kFileName));

    // Killed: the device goes with the look-up under way.
    service->answerLookup({});
    // Starts again on the same folder, now with undelayed look-ups. The journal found there is the
    // new game's sole record of the payment.
    sameFolder = true;
    startBrowserMoney();
    sameFolder = false;
    // Waited for before the settings screen is opened: the app settles the payment from its start,
    // without the player going back to the funding buttons.
    ASSERT_TRUE(clock->advanceUntil([&] { return d->app().payments().unsettled() == 0; }, 30000));
    enterSettings();
    EXPECT_EQ(glyphs("accountBalance"), glyphFiles("_____50"));
    auto own = ownLedger();
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].paymentID, "PAY-DOUBLE1");
    // Once the last payment is settled the journal file is removed, so a further start finds
    // nothing to credit again.
    EXPECT_FALSE(std::filesystem::exists(docs / account::PaymentJournal::kFileName));
}

INSTANTIATE_TEST_SUITE_P(Stores, BrowserFunding, ::testing::Values(Backend::Sqlite, Backend::Couch),
                         backendName);

}  // namespace
}  // namespace vesk::testing
