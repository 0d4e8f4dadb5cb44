// The desktop's payment sheet against the payment-service double: the payment is created, the
// person at the browser approves or cancels it (or never comes back), and only an executed
// payment is answered, in the shape the phone sheets give.
#include <gtest/gtest.h>

#include "account/DesktopPaymentSheet.h"
#include "support/PaymentServiceDouble.h"

namespace vesk::account {
namespace {

using testing::PaymentServiceDouble;

struct DesktopSheet : ::testing::Test {
    PaymentServiceDouble service;
    engine::Engine engine{engine::EngineConfig{}};
    std::optional<std::string> approvalUrl;
    std::unique_ptr<DesktopPaymentSheet> sheet;
    int answers = 0;
    std::optional<std::string> answer;

    void SetUp() override {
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
        const int before = answers;
        sheet->showPayment(PaymentRequest{50, "USD", "Vesk Rummy Account Fund with USD 50"},
                           [this](const std::optional<std::string>& a) {
                               ++answers;
                               answer = a;
                           });
        ASSERT_TRUE(engine.runUntil([&] { return approvalUrl.has_value() || answers > before; }));
        ASSERT_TRUE(approvalUrl.has_value());
    }

    // The browser visits an address of the game; waits for its page.
    int visit(const std::string& url) {
        std::size_t before = service.browserLanded().size();
        service.visit(url);
        EXPECT_TRUE(engine.runUntil([&] { return service.browserLanded().size() > before; }));
        return service.browserLanded().back();
    }
};

TEST_F(DesktopSheet, AnApprovedPaymentIsExecutedAndAnsweredWithItsIdAndState) {
    pay();
    if (HasFatalFailure()) return;
    auto created = service.requestsTo("/v1/payments/payment");
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].method, "POST");
    EXPECT_EQ(created[0].header("Authorization"), "Bearer " + service.accessToken);
    auto body = nlohmann::json::parse(created[0].body);
    EXPECT_EQ(body["intent"], "sale");
    EXPECT_EQ(body["payer"]["payment_method"], "paypal");
    EXPECT_EQ(body["transactions"][0]["amount"],
              (nlohmann::json{{"total", "50.00"}, {"currency", "USD"}}));
    EXPECT_EQ(body["transactions"][0]["description"], "Vesk Rummy Account Fund with USD 50");
    const std::string returnUrl = body["redirect_urls"]["return_url"];
    const std::string cancelUrl = body["redirect_urls"]["cancel_url"];
    ASSERT_EQ(returnUrl.rfind("http://127.0.0.1:", 0), 0u);
    ASSERT_EQ(cancelUrl.substr(0, cancelUrl.size() - 6), returnUrl.substr(0, returnUrl.size() - 6));

    // Only the return of the payment it created ends the attempt.
    const std::string port = returnUrl.substr(0, returnUrl.find('/', 7));
    EXPECT_EQ(visit(returnUrl + "?paymentId=PAY-FORGED&token=EC-X&PayerID=P1"), 400);
    EXPECT_EQ(visit(port + "/guess/return?paymentId=PAY-DOUBLE1&token=EC-X&PayerID=P1"), 404);
    EXPECT_EQ(visit(port + "/guess/cancel"), 404);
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
    engine.advance(100);
    EXPECT_EQ(answers, 1);
    // The listener is gone with the attempt.
    EXPECT_EQ(visit(returnUrl + "?paymentId=PAY-DOUBLE1&token=EC-DOUBLE1&PayerID=P1"), 0);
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
    engine.advance(10 * 60 * 1000 - 1000);
    EXPECT_EQ(answers, 0);
    engine.advance(1100);
    EXPECT_EQ(answers, 1);
    EXPECT_FALSE(answer.has_value());
    // A second payment can be made after it.
    approvalUrl.reset();
    pay();
    if (HasFatalFailure()) return;
    service.browse(*approvalUrl, true);
    ASSERT_TRUE(engine.runUntil([&] { return answers > 1; }));
    EXPECT_TRUE(answer.has_value());
}

TEST_F(DesktopSheet, AFailureAtTheServiceAnswersWithNothing) {
    service.answerToken(PaymentServiceDouble::Answer{401, R"({"error":"invalid_client"})"});
    sheet->showPayment(PaymentRequest{10, "USD", "x"}, [this](const std::optional<std::string>& a) {
        ++answers;
        answer = a;
    });
    ASSERT_TRUE(engine.runUntil([&] { return answers > 0; }));
    EXPECT_FALSE(answer.has_value());
    EXPECT_FALSE(approvalUrl.has_value());
}

}  // namespace
}  // namespace vesk::account
