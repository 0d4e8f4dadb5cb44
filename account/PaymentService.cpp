#include "account/PaymentService.h"

#include <cmath>
#include <cstdlib>

#include "engine/Base64.h"

namespace vesk::account {

namespace {

bool startsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

// The host of an address after its scheme, without a port.
std::string hostOf(const std::string& rest) {
    std::string authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string::npos) return {};  // no user part in a base address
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
    if (text.empty() || text.find_first_not_of("0123456789.-+") != std::string::npos)
        return std::nullopt;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// An id goes into a path: anything but the unreserved characters is escaped, so no id can reach
// another path or add a query.
std::string pathSegment(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    // "." and ".." are path steps, not names.
    if (out == "." || out == "..") return out == "." ? "%2E" : "%2E%2E";
    return out;
}

bool isText(const nlohmann::json& value, const char* text) {
    return value.is_string() && value.get_ref<const std::string&>() == text;
}

}  // namespace

std::optional<std::string> usableRestBase(const std::string& address) {
    std::string base = address;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    if (base.find_first_of(" \t\r\n?#") != std::string::npos) return std::nullopt;
    if (startsWith(base, "https://")) {
        return hostOf(base.substr(8)).empty() ? std::nullopt : std::optional(base);
    }
    if (startsWith(base, "http://")) {
        std::string host = hostOf(base.substr(7));
        if (host == "127.0.0.1" || host == "localhost" || host == "[::1]") return base;
    }
    return std::nullopt;
}

std::string basicCredentials(const std::string& clientId, const std::string& clientSecret) {
    return "Basic " + engine::base64Encode(clientId + ":" + clientSecret);
}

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
    r.timeoutMs = kPaymentRequestTimeoutMs;
    return r;
}

engine::HttpRequest lookupRequest(const std::string& base, const std::string& paymentId,
                                  const std::string& accessToken) {
    engine::HttpRequest r;
    r.method = "GET";
    r.url = base + "/v1/payments/payment/" + pathSegment(paymentId);
    r.headers = {
        {"content-type", "application/json"},
        {"Authorization", "Bearer " + accessToken},
    };
    r.timeoutMs = kPaymentRequestTimeoutMs;
    return r;
}

std::optional<std::string> accessTokenOf(const std::string& body) {
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    auto it = j.find("access_token");
    if (it == j.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        return std::nullopt;
    return it->get<std::string>();
}

void FundingVerification::visit(const std::string& key, const nlohmann::json& value) {
    if (key == "state" && isText(value, "approved")) {
        approved = true;
    } else if (key == "id" && paymentId && isText(value, paymentId->c_str())) {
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
        payerEmail = value.is_string() ? value.get<std::string>() : value.dump();
    }
}

namespace {

// Depth-first over every key and value; false once `ready` has run (the walk stops there).
bool walkNode(const nlohmann::json& node, FundingVerification& v,
              const std::function<void()>& ready, int depth) {
    // An answer nested this deep is no payment; stop instead of exhausting the stack.
    if (depth > 200) return true;
    auto leaf = [&](const std::string& key, const nlohmann::json& value) {
        v.visit(key, value);
        if (v.allMet() && v.payerEmail != kNoPayerEmail) {
            if (ready) ready();
            return false;
        }
        return true;
    };
    if (node.is_object()) {
        for (auto it = node.begin(); it != node.end(); ++it) {
            if (it->is_structured()) {
                if (!walkNode(*it, v, ready, depth + 1)) return false;
            } else if (!leaf(it.key(), *it)) {
                return false;
            }
        }
    } else if (node.is_array()) {
        // Values in an array have no key of their own: only what is inside them can match.
        for (const auto& item : node) {
            if (item.is_structured() && !walkNode(item, v, ready, depth + 1)) return false;
        }
    }
    return true;
}

}  // namespace

bool walkPayment(const nlohmann::json& answer, FundingVerification& verification,
                 const std::function<void()>& ready) {
    return !walkNode(answer, verification, ready, 0);
}

}  // namespace vesk::account
