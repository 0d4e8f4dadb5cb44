#pragma once
// The payment service's REST interface as the game uses it: the access token and the payment
// lookup, and the walk that checks a looked-up payment against what the player chose.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/Http.h"

namespace vesk::account {

// Every request to the payment service ends within this much time.
inline constexpr long kPaymentRequestTimeoutMs = 30000;

struct PaymentServiceSettings {
    std::string productionClientId;
    std::string productionClientSecret;
    std::string sandboxClientId;
    std::string merchantName;
    std::string restBaseAddress;
    // The service's web address, where the player approves a payment, when it is not on the REST
    // host (for instance "https://www.sandbox.paypal.com").
    std::string webAddress;
    // The merchant's own payee: when named, a payment credits only if it was paid to it.
    std::string payeeMerchantId;
    std::string payeeEmail;
    long requestTimeoutMs = kPaymentRequestTimeoutMs;
};

// The base address without a trailing '/', or nothing when it may not be used: it must be https;
// plain http only to a loopback host (a local test service).
std::optional<std::string> usableRestBase(const std::string& address);

// "Basic " + Base64 of client id ":" client secret.
std::string basicCredentials(const std::string& clientId, const std::string& clientSecret);

engine::HttpRequest tokenRequest(const std::string& base, const PaymentServiceSettings& settings);
engine::HttpRequest lookupRequest(const std::string& base, const std::string& paymentId,
                                  const std::string& accessToken,
                                  long timeoutMs = kPaymentRequestTimeoutMs);

// The standard payment create (intent "sale", paid through the service's own pages) of `amount`
// whole dollars, with the addresses the browser comes back to.
engine::HttpRequest createRequest(const std::string& base, const std::string& accessToken,
                                  int amount, const std::string& description,
                                  const std::string& returnUrl, const std::string& cancelUrl,
                                  long timeoutMs = kPaymentRequestTimeoutMs);
// Executes an approved payment for the payer who approved it.
engine::HttpRequest executeRequest(const std::string& base, const std::string& accessToken,
                                   const std::string& paymentId, const std::string& payerId,
                                   long timeoutMs = kPaymentRequestTimeoutMs);

// A created payment: its id and the address where the player approves it.
struct CreatedPayment {
    std::string paymentId;
    std::string approvalUrl;
};
// From a create's answer: a plain id and an "approval_url" link; nothing otherwise.
std::optional<CreatedPayment> createdPaymentOf(const std::string& body);

// An id or payer id as the service writes them (letters, digits, '-' and '_', at most 128): only
// such a one is ever put into a request or a store document.
bool plainPaymentToken(const std::string& text);

// Whether the player may be sent to this address to approve a payment: https (or plain http to a
// loopback host, the local test service), and on the REST host or the web address's host.
bool serviceApprovalAddress(const std::string& url, const PaymentServiceSettings& settings);

// The top-level "access_token" of a token answer, if it is a non-empty text.
std::optional<std::string> accessTokenOf(const std::string& body);

inline constexpr const char* kNoPayerEmail = "EMPTY";

// The eight conditions a looked-up payment must meet before it is credited, and the payer
// e-mail seen on the way. Every attempt starts from a fresh one.
struct FundingVerification {
    int amount = 0;
    std::optional<std::string> paymentId;

    bool approved = false;
    bool samePayment = false;
    bool completed = false;
    bool dollarsFirst = false;
    bool dollarsSecond = false;
    bool totalFirst = false;
    bool totalSecond = false;
    bool subtotal = false;
    std::string payerEmail = kNoPayerEmail;

    bool allMet() const {
        return approved && samePayment && completed && dollarsFirst && dollarsSecond &&
               totalFirst && totalSecond && subtotal;
    }
    // Compares one leaf of the answer with the conditions.
    void visit(const std::string& key, const nlohmann::json& value);
};

// Visits every leaf of `answer` at any depth (without recursion: no answer can run the stack
// out); after each one, when every condition holds and a payer e-mail was seen, `ready` runs once
// and the rest of the walk changes nothing. True when `ready` ran.
bool walkPayment(const nlohmann::json& answer, FundingVerification& verification,
                 const std::function<void()>& ready);

// What the payment is, read at its own places rather than found anywhere in the answer: the
// payment's id at the top, the one transaction's amount and currency, its one sale's state and,
// when the settings name one, the payee. Nothing when every place holds what the player paid;
// otherwise what does not.
std::optional<std::string> paymentMismatch(const nlohmann::json& answer,
                                           const std::string& paymentId, int amount,
                                           const PaymentServiceSettings& settings);

// The service says of this very payment that nothing was taken: it was never approved and
// executed, or it failed.
bool paymentNotTaken(const nlohmann::json& answer, const std::string& paymentId);

}  // namespace vesk::account
