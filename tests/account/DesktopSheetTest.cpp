// The desktop's payment sheet against the payment-service double: the payment is created, the
// person at the browser approves or cancels it (or never comes back), and only an executed
// payment is answered, in the shape the phone sheets give.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "account/DesktopPaymentSheet.h"
#include "engine/Browser.h"
#include "support/PaymentServiceDouble.h"
#include "support/TempDir.h"

namespace vesk::account {
namespace {

using testing::PaymentServiceDouble;

// Plays a whole desktop payment without a real browser or payment service. showPayment makes the
// sheet create a payment at the double, the openBrowser hook records the approval address instead
// of opening it, and service.browse or visit then acts as the person at the browser. The outcome
// comes back through a callback that counts its calls and keeps the last value, and the tests wait
// for each step by running the engine. The last test leaves the sheet aside and starts a shell
// script as the browser, to see which environment it is given.
struct DesktopSheet : ::testing::Test {
    PaymentServiceDouble service;
    engine::Engine engine{engine::EngineConfig{}};
    std::optional<std::string> approvalUrl;
    // Declared after the service and the engine, so it is destroyed before the two things it works
    // with.
    std::unique_ptr<DesktopPaymentSheet> sheet;
    // Kept apart from answer because an empty answer is a valid outcome: the count alone tells
    // "not answered yet" from "answered with nothing".
    int answers = 0;
    std::optional<std::string> answer;

    void SetUp() override {
        // No web address is set. The double's approval page is on the host that restBaseAddress
        // already names, which is enough for the sheet to open it.
        DesktopSheetOptions o;
        o.settings.productionClientId = service.clientId;
        o.settings.productionClientSecret = service.clientSecret;
        o.settings.restBaseAddress = service.address();
        o.openBrowser = [this](const std::string& url) {
            approvalUrl = url;
            return true;
        };
        sheet = std::make_unique<DesktopPaymentSheet>(engine, std::move(o));
    }

    // Shows a payment of 50 and waits for the browser to be opened.
    void pay() {
        // A test may pay twice. Measuring against the count at entry keeps an answer to the first
        // payment from ending the wait for the second.
        const int before = answers;
        sheet->showPayment(PaymentRequest{50, "USD", "Vesk Rummy Account Fund with USD 50"},
                           [this](const std::optional<std::string>& a) {
                               ++answers;
                               answer = a;
                           });
        // An answer also ends the wait, so a payment that fails before the browser opens is
        // reported by the next assertion at once instead of by a timeout.
        ASSERT_TRUE(engine.runUntil([&] { return approvalUrl.has_value() || answers > before; }));
        ASSERT_TRUE(approvalUrl.has_value());
    }

    // The browser visits an address of the game; waits for its page.
    int visit(const std::string& url) {
        // The new entry is recognised by the growth of the list. The result is the HTTP status the
        // browser got, or 0 when nothing listens at the address any more.
        std::size_t before = service.browserLanded().size();
        service.visit(url);
        EXPECT_TRUE(engine.runUntil([&] { return service.browserLanded().size() > before; }));
        return service.browserLanded().back();
    }
};

TEST_F(DesktopSheet, AnApprovedPaymentIsExecutedAndAnsweredWithItsIdAndState) {
    pay();
    // A failed ASSERT inside pay() leaves pay() and not the test, so each caller has to stop here
    // itself.
    if (HasFatalFailure()) return;
    auto created = service.requestsTo("/v1/payments/payment");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].method, "POST");
    EXPECT_EQ(created[0].header("Authorization"), "Bearer " + service.accessToken);
    auto body = nlohmann::json::parse(created[0].body);
    EXPECT_EQ(body["intent"], "sale");
    EXPECT_EQ(body["payer"]["payment_method"], "paypal");
    // The whole number 50 goes out as text with two decimals, "50.00".
    EXPECT_EQ(body["transactions"][0]["amount"],
              (nlohmann::json{{"total", "50.00"}, {"currency", "USD"}}));
    EXPECT_EQ(body["transactions"][0]["description"], "Vesk Rummy Account Fund with USD 50");
    const std::string returnUrl = body["redirect_urls"]["return_url"];
    const std::string cancelUrl = body["redirect_urls"]["cancel_url"];
    // rfind with start 0 can match at the very beginning and nowhere else, so this is a "starts
    // with" test.
    ASSERT_EQ(returnUrl.rfind("http://127.0.0.1:", 0), 0u);
    // "return" and "cancel" both have six letters. Cutting six characters off each address leaves
    // the port and the path before the last word, which the two must share.
    ASSERT_EQ(cancelUrl.substr(0, cancelUrl.size() - 6), returnUrl.substr(0, returnUrl.size() - 6));

    // Only the return of the payment it created ends the attempt.
    const std::string port = returnUrl.substr(0, returnUrl.find('/', 7));
    // A known path with another payment's id is a bad request (400), while a path that does not
    // carry the sheet's own middle part is not found (404). These visits come before the approval
    // because the listener closes when the attempt ends.
    EXPECT_EQ(visit(returnUrl + "?paymentId=PAY-FORGED&token=EC-X&PayerID=P1"), 400);
    EXPECT_EQ(visit(port + "/guess/return?paymentId=PAY-DOUBLE1&token=EC-X&PayerID=P1"), 404);
    EXPECT_EQ(visit(port + "/guess/cancel"), 404);
    // Gives a wrongly accepted visit time to show up as an answer before the count is checked.
    engine.advance(100);
    EXPECT_EQ(answers, 0);
    EXPECT_TRUE(service.requestsTo("/v1/payments/payment/").empty());

    const std::size_t landed = service.browserLanded().size();
    service.browse(*approvalUrl, true);
    ASSERT_TRUE(engine.runUntil([&] { return answers > 0; }));
    // The browser's page may come after the game's answer.
    ASSERT_TRUE(
        engine.runUntil([&] { return service.browserLanded().size() == landed + 1; }, 5000));
    EXPECT_EQ(service.browserLanded().back(), 200);
    auto execute = service.requestsTo("/v1/payments/payment/PAY-DOUBLE1/execute");
    ASSERT_EQ(execute.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(execute[0].body),
              (nlohmann::json{{"payer_id", service.payerId}}));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(nlohmann::json::parse(*answer),
              (nlohmann::json{{"response", {{"id", "PAY-DOUBLE1"}, {"state", "approved"}}}}));
    // Runs on past the answer so that a second one would be counted.
    engine.advance(100);
    EXPECT_EQ(answers, 1);
    // The listener is gone with the attempt.
    EXPECT_EQ(visit(returnUrl + "?paymentId=PAY-DOUBLE1&token=EC-DOUBLE1&PayerID=P1"), 0);
    // Both values were in use during this payment, the token in the Authorization header checked
    // above, so a log line that printed a request in full would be found here.
    for (const auto& line : engine.log().lines()) {
        EXPECT_EQ(line.find(service.clientSecret), std::string::npos) << line;
        EXPECT_EQ(line.find(service.accessToken), std::string::npos) << line;
    }
}

TEST_F(DesktopSheet, ACancelledPaymentAnswersWithNothingAndIsNeverExecuted) {
    pay();
    if (HasFatalFailure()) return;
    const std::size_t landed = service.browserLanded().size();
    service.browse(*approvalUrl, false);
    ASSERT_TRUE(engine.runUntil([&] { return answers > 0; }));
    EXPECT_FALSE(answer.has_value());
    // The browser's page may come after the game's answer.
    ASSERT_TRUE(
        engine.runUntil([&] { return service.browserLanded().size() == landed + 1; }, 5000));
    EXPECT_EQ(service.browserLanded().back(), 200);
    EXPECT_TRUE(service.requestsTo("/v1/payments/payment/").empty());
}

TEST_F(DesktopSheet, ABrowserThatNeverComesBackEndsTheAttemptAfterTenMinutes) {
    pay();
    if (HasFatalFailure()) return;
    // The limit is 600,000 ms. This stops at 599,000, and the next step goes to 600,100, just past
    // it. The second of slack allows for time that pay() itself used.
    engine.advance(10 * 60 * 1000 - 1000);
    EXPECT_EQ(answers, 0);
    engine.advance(1100);
    EXPECT_EQ(answers, 1);
    EXPECT_FALSE(answer.has_value());
    // A second payment can be made after it.
    approvalUrl.reset();
    // Without the reset above, pay() would see the first payment's address and return before the
    // second had been opened.
    pay();
    if (HasFatalFailure()) return;
    service.browse(*approvalUrl, true);
    ASSERT_TRUE(engine.runUntil([&] { return answers > 1; }));
    EXPECT_TRUE(answer.has_value());
}

TEST_F(DesktopSheet, AFailureAtTheServiceAnswersWithNothing) {
    // With the token refused the sheet cannot go on to create a payment. pay() is of no use here,
    // since it insists on an approval address.
    service.answerToken(PaymentServiceDouble::Answer{401, R"({"error":"invalid_client"})"});
    sheet->showPayment(PaymentRequest{10, "USD", "x"}, [this](const std::optional<std::string>& a) {
        ++answers;
        answer = a;
    });
    ASSERT_TRUE(engine.runUntil([&] { return answers > 0; }));
    EXPECT_FALSE(answer.has_value());
    EXPECT_FALSE(approvalUrl.has_value());
}

TEST_F(DesktopSheet, AnApprovalAddressOffTheServicesHostsIsNeverOpened) {
    // The service is asked as "localhost"; its approval page says 127.0.0.1, a host of its own
    // that only the web address setting names.
    const std::string port = service.address().substr(service.address().rfind(':'));
    for (bool named : {false, true}) {
        SCOPED_TRACE(named ? "the web host named" : "no web host named");
        DesktopSheetOptions o;
        o.settings.productionClientId = service.clientId;
        o.settings.productionClientSecret = service.clientSecret;
        o.settings.restBaseAddress = "http://localhost" + port;
        if (named) o.settings.webAddress = service.address();
        approvalUrl.reset();
        o.openBrowser = [this](const std::string& url) {
            approvalUrl = url;
            return true;
        };
        // The assignment also destroys the sheet of the pass before. The count is zeroed after
        // that, so an answer given on its way out could not end the wait below.
        sheet = std::make_unique<DesktopPaymentSheet>(engine, std::move(o));
        answers = 0;
        sheet->showPayment(PaymentRequest{50, "USD", "x"},
                           [this](const std::optional<std::string>&) { ++answers; });
        // A refused address ends in an answer with no browser opened, an accepted one in an opened
        // browser with no answer yet, so either event has to end the wait.
        ASSERT_TRUE(engine.runUntil([&] { return answers > 0 || approvalUrl.has_value(); }));
        EXPECT_EQ(approvalUrl.has_value(), named);
    }
    struct Case {
        const char* url;
        bool service;
    };
    PaymentServiceSettings s;
    s.restBaseAddress = "https://api.sandbox.paypal.com";
    s.webAddress = "https://www.sandbox.paypal.com";
    // The host must match as a whole, though not by letter case. A longer host that begins with
    // the right name, the right name in the path and a user part before the host are all refused.
    // So is plain http against these https settings, although the double's http address passed
    // above with http settings.
    for (Case c : {Case{"https://www.sandbox.paypal.com/checkoutnow?token=EC-1", true},
                   Case{"https://API.sandbox.paypal.com/x", true},
                   Case{"https://www.sandbox.paypal.com.evil.example/x", false},
                   Case{"https://evil.example/www.sandbox.paypal.com", false},
                   Case{"https://user@www.sandbox.paypal.com/x", false},
                   Case{"http://www.sandbox.paypal.com/x", false}, Case{"", false}}) {
        EXPECT_EQ(serviceApprovalAddress(c.url, s), c.service) << c.url;
    }
}

TEST(Browser, GetsNoneOfTheGamesSettingsKeysOrTokens) {
    testing::TempDir dir;
    const auto script = dir / "browser.sh";
    // The script writes its environment under a temporary name and renames it when done, so
    // env.txt is complete from the moment it exists.
    std::ofstream(script) << "#!/bin/sh\nenv > \"$(dirname \"$0\")/env.tmp\" && mv \"$(dirname "
                             "\"$0\")/env.tmp\" \"$(dirname \"$0\")/env.txt\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    const std::string secret = std::string(60, 's');
    const std::vector<std::pair<std::string, std::string>> given = {
        {"VESK_BROWSER", script.string()},
        {"VESK_STORE_KEY", std::string(64, 'a')},
        {"VESK_STORE_SECRET", std::string(64, 'b')},
        {"VESK_PAYPAL_CLIENT_SECRET", secret},
        // A secret the game knows, under a name a browser would otherwise get.
        {"XDG_SESSION_COOKIE", "cookie-" + secret},
    };
    for (const auto& [name, value] : given)
        ::setenv(name.c_str(), value.c_str(), 1);
    engine::Log log;
    // The launcher is handed this log, which is how it can know the value. The cookie above holds
    // the secret behind a prefix, so comparing whole values would miss it.
    log.addSecret(secret);
    ASSERT_TRUE(engine::openInBrowser("https://www.sandbox.paypal.com/x", log));
    const auto out = dir / "env.txt";
    // The script runs as a process of its own, so its file is polled for: at most 500 waits of 10
    // ms, about 5 seconds.
    for (int i = 0; i < 500 && !std::filesystem::exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The variables belong to the whole test process. They are removed before the checks below, so
    // that a failing check does not leave them set for later tests.
    for (const auto& [name, value] : given)
        ::unsetenv(name.c_str());
    std::ifstream in(out);
    std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The searches below look for text that must be absent and would all pass on an empty file.
    ASSERT_FALSE(env.empty());
    EXPECT_EQ(env.find("VESK_"), std::string::npos) << env;
    EXPECT_EQ(env.find(std::string(64, 'a')), std::string::npos);
    EXPECT_EQ(env.find(secret), std::string::npos);
    // Shows that the environment is filtered and not simply emptied. It can be asked only where
    // the test process has a HOME itself.
    if (std::getenv("HOME")) {
        EXPECT_NE(env.find("HOME="), std::string::npos) << env;
    }
}

}  // namespace
}  // namespace vesk::account
