/*
 * Builds the HTTP requests for a payment service's REST interface and judges its answers; nothing
 * is sent from here. A token request comes first, and the token read from its answer goes into the
 * requests that create, execute and look up a payment. Creating yields a payment id and an
 * approval address, which can be checked against the configured hosts. A payment answer is then
 * judged in separate ways: a walk that gathers matching values wherever they stand, a strict check
 * of values at their fixed places, and a test for payments that took no money. The functions keep
 * no state of their own; the walk gathers its findings in an object the caller passes in.
 */
#include "account/PaymentService.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "engine/Base64.h"

namespace vesk::account {

namespace {

bool startsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

// The host of an address after its scheme, without a port.
std::string hostOf(const std::string& rest) {
    // The host ends at the first slash, question mark or hash, and a port is cut off after that:
    // "h:8080/p" becomes "h:8080" and then "h".
    std::string authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string::npos) return {};  // no user part in a base address
    // An IPv6 address has colons of its own, so it is taken up to its closing bracket: "[::1]:80"
    // gives "[::1]", where a cut at the first colon would leave "[". Without a closing bracket
    // there is no host.
    if (!authority.empty() && authority[0] == '[') {
        auto close = authority.find(']');
        return close == std::string::npos ? std::string() : authority.substr(0, close + 1);
    }
    return authority.substr(0, authority.find(':'));
}

// The amount as a number, from a JSON number or a text holding a decimal number ("50.00").
std::optional<double> numberOf(const nlohmann::json& value) {
    if (value.is_number()) return value.get<double>();
    if (!value.is_string()) return std::nullopt;
    const std::string& text = value.get_ref<const std::string&>();
    // strtod would also take leading spaces, "inf", "nan", hexadecimal and exponents; this filter
    // keeps them out.
    if (text.empty() || text.find_first_not_of("0123456789.-+") != std::string::npos)
        return std::nullopt;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // The whole text has to be one number: "5-0" passes the filter, but strtod stops after the 5.
    // A row of digits too long for a double becomes infinite and is refused as well.
    if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// An id goes into a path: anything but the unreserved characters is escaped, so no id can reach
// another path or add a query.
std::string pathSegment(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The byte is read as unsigned so that the shift below gives an index from 0 to 15 for values
    // from 0x80 up too.
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high half of the byte comes first: a slash is 0x2F, giving 2 and then F, so
            // "a/b" becomes "a%2Fb".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    // "." and ".." are path steps, not names.
    if (out == "." || out == "..") return out == "." ? "%2E" : "%2E%2E";
    return out;
}

bool isText(const nlohmann::json& value, std::string_view text) {
    // The type is tested first because get_ref throws on a value that is not a string; such a
    // value just does not match.
    return value.is_string() && value.get_ref<const std::string&>() == text;
}

}  // namespace

// Returns the address in the form the request builders need, or nothing. The scheme and the local
// host names are compared exactly, so capitals in them are refused.
std::optional<std::string> usableRestBase(const std::string& address) {
    std::string base = address;
    // The builders append paths that begin with a slash, so one left here would be doubled. An
    // address of just a scheme loses its slashes too and then matches neither prefix below.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    // A path appended after a question mark or hash would become part of the query or fragment.
    if (base.find_first_of(" \t\r\n?#") != std::string::npos) return std::nullopt;
    if (startsWith(base, "https://")) {
        return hostOf(base.substr(8)).empty() ? std::nullopt : std::optional(base);
    }
    if (startsWith(base, "http://")) {
        // Plain http is accepted for this machine alone, whatever the port; a remote host needs
        // https.
        std::string host = hostOf(base.substr(7));
        if (host == "127.0.0.1" || host == "localhost" || host == "[::1]") return base;
    }
    return std::nullopt;
}

std::string basicCredentials(const std::string& clientId, const std::string& clientSecret) {
    return "Basic " + engine::base64Encode(clientId + ":" + clientSecret);
}

// Exchanges the client id and secret for an access token. This is the one request that carries
// them; the others send the token. The base must already have passed usableRestBase().
engine::HttpRequest tokenRequest(const std::string& base, const PaymentServiceSettings& settings) {
    engine::HttpRequest r;
    r.method = "POST";
    r.url = base + "/v1/oauth2/token";
    r.headers = {
        {"Accept", "application/json"},
        {"Accept-Language", "en-US"},
        {"Authorization",
         basicCredentials(settings.productionClientId, settings.productionClientSecret)},
        {"content-type", "application/x-www-form-urlencoded"},
    };
    r.body = "grant_type=client_credentials";
    r.timeoutMs = settings.requestTimeoutMs;
    return r;
}

engine::HttpRequest lookupRequest(const std::string& base, const std::string& paymentId,
                                  const std::string& accessToken, long timeoutMs) {
    engine::HttpRequest r;
    r.method = "GET";
    r.url = base + "/v1/payments/payment/" + pathSegment(paymentId);
    r.headers = {
        {"content-type", "application/json"},
        {"Authorization", "Bearer " + accessToken},
    };
    r.timeoutMs = timeoutMs;
    return r;
}

engine::HttpRequest createRequest(const std::string& base, const std::string& accessToken,
                                  int amount, const std::string& description,
                                  const std::string& returnUrl, const std::string& cancelUrl,
                                  long timeoutMs) {
    // The amount is in whole dollars and is sent as text with two decimals, 50 as "50.00". The
    // extra braces make transactions a list holding one object, and paymentMismatch() later
    // insists on exactly one.
    nlohmann::json body = {
        {"intent", "sale"},
        {"payer", {{"payment_method", "paypal"}}},
        {"transactions",
         {{{"amount", {{"total", std::to_string(amount) + ".00"}, {"currency", "USD"}}},
           {"description", description}}}},
        {"redirect_urls", {{"return_url", returnUrl}, {"cancel_url", cancelUrl}}},
    };
    engine::HttpRequest r;
    r.method = "POST";
    r.url = base + "/v1/payments/payment";
    r.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + accessToken}};
    // dump() throws on text that is not UTF-8, so the description and both addresses must be valid
    // UTF-8.
    r.body = body.dump();
    r.timeoutMs = timeoutMs;
    return r;
}

engine::HttpRequest executeRequest(const std::string& base, const std::string& accessToken,
                                   const std::string& paymentId, const std::string& payerId,
                                   long timeoutMs) {
    engine::HttpRequest r;
    r.method = "POST";
    r.url = base + "/v1/payments/payment/" + pathSegment(paymentId) + "/execute";
    r.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + accessToken}};
    r.body = nlohmann::json{{"payer_id", payerId}}.dump();
    r.timeoutMs = timeoutMs;
    return r;
}

bool plainPaymentToken(const std::string& text) {
    if (text.empty() || text.size() > 128) return false;
    // Read as unsigned because isalnum is not defined for negative values, which a plain char can
    // hold.
    for (unsigned char c : text)
        if (!std::isalnum(c) && c != '-' && c != '_') return false;
    return true;
}

std::optional<CreatedPayment> createdPaymentOf(const std::string& body) {
    auto j = nlohmann::json::parse(body, nullptr, false);
    // A body that is not JSON parses to a discarded value, which is not an object, so this test
    // refuses it along with answers of the wrong shape.
    if (!j.is_object() || !j.contains("id") || !j["id"].is_string() || !j.contains("links") ||
        !j["links"].is_array())
        return std::nullopt;
    CreatedPayment created{j["id"].get<std::string>(), {}};
    // Other links in the list are passed over; if several are marked approval_url, the last one
    // stays.
    for (const auto& link : j["links"]) {
        if (link.is_object() && link.value("rel", "") == "approval_url" && link.contains("href") &&
            link["href"].is_string())
            created.approvalUrl = link["href"].get<std::string>();
    }
    // The caller gets a usable id and an approval address together, or nothing.
    if (!plainPaymentToken(created.paymentId) || created.approvalUrl.empty()) return std::nullopt;
    return created;
}

std::optional<std::string> accessTokenOf(const std::string& body) {
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    auto it = j.find("access_token");
    // An empty token counts as none, since the later requests would carry an Authorization header
    // without a credential.
    if (it == j.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        return std::nullopt;
    return it->get<std::string>();
}

// Notes what one key and value prove, without knowing where in the answer they stood. Each value
// sets at most one flag, and none is ever cleared. Currency and total are to be seen twice: the
// first match sets the First flag and later ones set the Second. With an amount of 50, "50.00" and
// then 50 set both total flags, while "49.00" sets neither.
void FundingVerification::visit(const std::string& key, const nlohmann::json& value) {
    // Two different states are looked for under the same key, "approved" and "completed", so they
    // have to come from two separate values.
    if (key == "state" && isText(value, "approved")) {
        approved = true;
    } else if (key == "id" && paymentId && isText(value, *paymentId)) {
        samePayment = true;
    } else if (key == "state" && isText(value, "completed")) {
        completed = true;
    } else if (key == "currency" && isText(value, "USD")) {
        (dollarsFirst ? dollarsSecond : dollarsFirst) = true;
    } else if (key == "total" && numberOf(value) == static_cast<double>(amount)) {
        (totalFirst ? totalSecond : totalFirst) = true;
    } else if (key == "subtotal" && numberOf(value) == static_cast<double>(amount)) {
        subtotal = true;
    } else if (key == "email") {
        // The last email visited stays. A value that is not text is kept in its JSON form, so a
        // null becomes the text "null".
        payerEmail = value.is_string() ? value.get<std::string>() : value.dump();
    }
}

namespace {

// Feeds one value to the verification and tells whether the walk is finished. Besides allMet(),
// the payer's email must differ from kNoPayerEmail. walkPayment() returns on the first true, so
// ready runs at most once in a walk.
bool leafMet(FundingVerification& v, const std::string& key, const nlohmann::json& value,
             const std::function<void()>& ready) {
    v.visit(key, value);
    if (!v.allMet() || v.payerEmail == kNoPayerEmail) return false;
    if (ready) ready();
    return true;
}

// The host part of an address with its scheme ("https://h:1/p" gives "h"); empty when it has none.
std::string hostOfAddress(const std::string& address) {
    auto scheme = address.find("://");
    if (scheme == std::string::npos) return {};
    return hostOf(address.substr(scheme + 3));
}

std::string lower(std::string s) {
    // Changes only the letters A to Z, whatever the locale; other bytes stay as they are.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Gives null when the key is missing or the value is not an object, so lookups can be chained
// without a type test before each. A key holding a JSON null still gives a pointer. The result
// points into the answer and lives only as long as it does.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace

bool walkPayment(const nlohmann::json& answer, FundingVerification& verification,
                 const std::function<void()>& ready) {
    // The containers still to be opened; each one's leaves are compared as it is opened, so the
    // walk's memory grows with the answer's size, never its stack with the answer's depth.
    std::vector<const nlohmann::json*> open{&answer};
    // The container added last is opened first. In an object with a nested object under "a" and a
    // number under "b", the number is compared at once and the inside of "a" after that. Which
    // values have been seen when the walk stops early depends on this order.
    while (!open.empty()) {
        const nlohmann::json* node = open.back();
        open.pop_back();
        if (node->is_object()) {
            for (auto it = node->begin(); it != node->end(); ++it) {
                if (it->is_structured()) {
                    open.push_back(&*it);
                } else if (leafMet(verification, it.key(), *it, ready)) {
                    return true;
                }
            }
        } else if (node->is_array()) {
            // Values in an array have no key of their own: only what is inside them can match.
            for (const auto& item : *node)
                if (item.is_structured()) open.push_back(&item);
        }
    }
    // The flags set so far remain in the verification, so walking another answer with the same
    // object adds to them. An answer that is a bare value opens nothing and ends here too.
    return false;
}

bool serviceApprovalAddress(const std::string& url, const PaymentServiceSettings& settings) {
    // An approval address may carry a query, which usableRestBase() refuses, so the query and
    // fragment are cut off before the checks.
    std::string address = url.substr(0, url.find_first_of("?#"));
    if (address.find_first_of(" \t\r\n") != std::string::npos) return false;
    if (!usableRestBase(address)) return false;
    std::string host = lower(hostOfAddress(address));
    if (host.empty()) return false;
    // The host must equal that of one of the two configured addresses, apart from capitals; a
    // longer name that merely ends in it does not match. Port and path are not compared. A
    // configured address that is empty or unusable is skipped and cannot match.
    for (const std::string* known : {&settings.restBaseAddress, &settings.webAddress}) {
        if (known->empty() || !usableRestBase(*known)) continue;
        if (lower(hostOfAddress(*known)) == host) return true;
    }
    return false;
}

// Returns the first reason why the answer does not prove this payment, or nothing when all checks
// hold. Unlike walkPayment() it looks for each value at its own place, so a matching total
// elsewhere in the answer does not count.
std::optional<std::string> paymentMismatch(const nlohmann::json& answer,
                                           const std::string& paymentId, int amount,
                                           const PaymentServiceSettings& settings) {
    const nlohmann::json* id = member(answer, "id");
    if (!id || !isText(*id, paymentId)) return "the answer is about another payment";
    const nlohmann::json* transactions = member(answer, "transactions");
    // The size is settled here because the next line takes the first element without a test.
    if (!transactions || !transactions->is_array() || transactions->size() != 1)
        return "the payment has not exactly one transaction";
    const nlohmann::json& transaction = (*transactions)[0];
    const nlohmann::json* paid = member(transaction, "amount");
    const nlohmann::json* total = paid ? member(*paid, "total") : nullptr;
    const nlohmann::json* currency = paid ? member(*paid, "currency") : nullptr;
    // A total that is not a number reads as empty and so differs from the amount. For 50, "50.00"
    // passes and "50.01" does not.
    if (!total || numberOf(*total) != static_cast<double>(amount))
        return "the transaction's total is not the amount";
    if (!currency || !isText(*currency, "USD")) return "the transaction is not in USD";
    const nlohmann::json* related = member(transaction, "related_resources");
    const nlohmann::json* sale = nullptr;
    int sales = 0;
    if (related && related->is_array()) {
        // Entries without a sale are passed over. The pointer keeps the last sale found, but it is
        // used only once the count is known to be 1, which also means it is not null.
        for (const auto& resource : *related) {
            if (const nlohmann::json* s = member(resource, "sale")) {
                sale = s;
                ++sales;
            }
        }
    }
    if (sales != 1) return "the transaction has not exactly one sale";
    const nlohmann::json* state = member(*sale, "state");
    if (!state || !isText(*state, "completed")) return "the sale is not completed";
    const nlohmann::json* payee = member(transaction, "payee");
    // The merchant id and the email are each compared only when the settings name them; if both
    // are set, both must match. The id has to be the same to the letter, while capitals in the
    // email do not matter.
    if (!settings.payeeMerchantId.empty()) {
        const nlohmann::json* merchant = payee ? member(*payee, "merchant_id") : nullptr;
        if (!merchant || !isText(*merchant, settings.payeeMerchantId))
            return "the payee is not the merchant";
    }
    if (!settings.payeeEmail.empty()) {
        const nlohmann::json* email = payee ? member(*payee, "email") : nullptr;
        if (!email || !email->is_string() ||
            lower(email->get<std::string>()) != lower(settings.payeeEmail))
            return "the payee is not the merchant";
    }
    return std::nullopt;
}

// True only when the answer names this payment and its own state is one of the four below. False
// does not mean that money was taken: another payment's id, a missing state and an unlisted one
// such as "approved" give false too.
bool paymentNotTaken(const nlohmann::json& answer, const std::string& paymentId) {
    const nlohmann::json* id = member(answer, "id");
    const nlohmann::json* state = member(answer, "state");
    if (!id || !isText(*id, paymentId) || !state) return false;
    return isText(*state, "created") || isText(*state, "failed") || isText(*state, "canceled") ||
           isText(*state, "expired");
}

}  // namespace vesk::account
