#pragma once
// The payment sheet: the component that takes the player through paying (on a phone, the payment
// service's own sheet; on the desktop, the browser). The funding flow uses only the response text
// of its answer and never credits on its word alone: it looks the payment up itself.
#include <functional>
#include <optional>
#include <string>

namespace vesk::account {

struct PaymentSheetConfig {
    std::string productionClientId;
    std::string sandboxClientId;
    bool acceptCreditCards = false;
    std::string merchantName;
    bool rememberUser = true;
    std::string environment = "production";
};

struct PaymentRequest {
    int amount = 0;  // whole US dollars
    std::string currencyCode = "USD";
    std::string shortDescription;
};

// The sheet's answer: a JSON object as text, or nothing (closed, cancelled, failed).
using PaymentListener = std::function<void(const std::optional<std::string>& responseText)>;

class PaymentSheet {
  public:
    virtual ~PaymentSheet() = default;
    virtual void configure(const PaymentSheetConfig& config) = 0;
    // Answers the listener exactly once, on a later loop turn.
    virtual void showPayment(const PaymentRequest& request, PaymentListener listener) = 0;
};

}  // namespace vesk::account
