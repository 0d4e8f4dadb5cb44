/*
 * Turns store settings into an HTTP client, and each request into one Answer. `make` checks the
 * address and then the keys, and only then builds a Client holding the base address and a ready
 * Authorization value. `send` adds these to a request and records its id in `inFlight_` until the
 * reply arrives; cancelling and destruction work from that set. The reply handler sorts a response
 * into parsed, unparsed or too large, and `failure` later turns the same Answer into a message and
 * an error code.
 */
#include "store/couch/CouchClient.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "engine/Base64.h"
#include "store/StoreFactory.h"
#include "store/couch/CouchNames.h"

namespace vesk::store::couch {

namespace {

bool isKey(const std::string& s) {
    // The match is exact: capital hex digits are refused, not folded to lowercase.
    if (s.size() != 64) return false;
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// A store user's name as this client sends it: a 64-digit key, an account code or the house's
// name. Nothing that could end the user part of Basic credentials (':') or hide in a log line.
bool isUserName(const std::string& s) {
    if (s.empty() || s.size() > 128 || s[0] == '_') return false;
    for (char c : s) {
        bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '_' ||
                     c == '.' || c == '(' || c == ')' || c == '$' || c == '+';
        if (!plain) return false;
    }
    return true;
}

// "http(s)://host[:port][/prefix]" without a user part, query or fragment; trailing '/' dropped.
bool parseAddress(const std::string& address, std::string& base, std::string& problem) {
    std::size_t schemeEnd = 0;
    if (address.rfind("http://", 0) == 0) {
        schemeEnd = 7;
    } else if (address.rfind("https://", 0) == 0) {
        schemeEnd = 8;
    } else {
        problem = "the hosted store's address must start with http:// or https://";
        return false;
    }
    // The whole address is checked, path prefix included; the cast keeps bytes above 127 from
    // counting as negative where char is signed.
    for (char c : address) {
        if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 127) {
            problem = "the hosted store's address holds a space or control character";
            return false;
        }
    }
    if (address.find_first_of("?#") != std::string::npos) {
        problem = "the hosted store's address must not carry a query or fragment";
        return false;
    }
    std::size_t pathStart = address.find('/', schemeEnd);
    std::string authority = address.substr(
        schemeEnd, pathStart == std::string::npos ? std::string::npos : pathStart - schemeEnd);
    // Only the part before the first '/' is searched, so an '@' inside a path prefix is accepted.
    if (authority.find('@') != std::string::npos) {
        problem = "credentials belong in the key settings, not in the address";
        return false;
    }
    if (authority.empty() || authority[0] == ':') {
        problem = "the hosted store's address has no host";
        return false;
    }
    base = address;
    // Request paths begin with '/', so a prefix given as "/db/" is kept as "/db" to avoid a double
    // slash. The host check above ensures this loop stops before it reaches the scheme.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return true;
}

}  // namespace

std::string Answer::errorWord() const {
    if (parsed && json.is_object()) {
        auto it = json.find("error");
        if (it != json.end() && it->is_string()) return it->get<std::string>();
    }
    return {};
}

std::unique_ptr<Client> Client::make(const StoreSettings& settings, engine::Http& http,
                                     engine::Log& log, long timeoutMs, std::string* error,
                                     std::size_t maxAnswerBytes) {
    std::string base;
    std::string problem;
    // This comes before the credentials check because it refuses a user part: with no '@' left,
    // the text before a ':' really is the host.
    if (!parseAddress(settings.address, base, problem)) {
        if (error) *error = problem;
        return nullptr;
    }
    std::string authorization;
    // Both empty means anonymous access, with no Authorization header. A single key given alone
    // counts as keys and then fails the shape check below.
    bool noKeys = settings.apiKey.empty() && settings.secretKey.empty();
    if (!noKeys && !mayCarryCredentials(base)) {
        std::string line =
            "the store's keys are sent only over https, or over http to this "
            "machine: refusing " +
            base;
        log.info("store: " + line);
        if (error) *error = line;
        return nullptr;
    }
    if (!noKeys) {
        if (!isUserName(settings.apiKey) || !isKey(settings.secretKey)) {
            if (error)
                *error =
                    "the store's API key must be a store user's name (64 lowercase hex digits, "
                    "an account code) and its secret key 64 lowercase hex digits";
            return nullptr;
        }
        std::string encoded = engine::base64Encode(settings.apiKey + ":" + settings.secretKey);
        log.addSecret(settings.apiKey);
        log.addSecret(settings.secretKey);
        // The encoded pair is registered as well, since neither key appears as written inside the
        // Base64 text.
        log.addSecret(encoded);
        authorization = "Basic " + encoded;
    }
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<Client>(new Client(http, log, std::move(base), std::move(authorization),
                                              timeoutMs, maxAnswerBytes));
}

Client::Client(engine::Http& http, engine::Log& log, std::string base, std::string authorization,
               long timeoutMs, std::size_t maxAnswerBytes)
    : http_(http),
      log_(log),
      base_(std::move(base)),
      authorization_(std::move(authorization)),
      timeoutMs_(timeoutMs),
      maxAnswerBytes_(maxAnswerBytes) {}

Client::~Client() {
    // The reply handlers capture `this`, so a request left running could call back into a
    // destroyed client.
    for (auto id : inFlight_)
        http_.cancel(id);
}

engine::HttpRequestId Client::send(const std::string& method, const std::string& path,
                                   const std::optional<nlohmann::json>& body,
                                   std::function<void(Answer&)> done, long timeoutMs,
                                   bool heldUntilChange, std::size_t maxAnswerBytes) {
    // A caller can lower the client's bound but not raise it. With a limit of 1000 the transfer
    // may hold 1001 bytes: a body of 1000 is taken, one of 1001 is too large.
    std::size_t bound =
        maxAnswerBytes > 0 ? std::min(maxAnswerBytes, maxAnswerBytes_) : maxAnswerBytes_;
    engine::HttpRequest request;
    request.heldUntilChange = heldUntilChange;
    // One byte over a bound of the caller's is enough to know the answer is over it.
    if (maxAnswerBytes > 0) request.maxBodyBytes = bound + 1;
    request.method = method;
    request.url = base_ + path;
    request.timeoutMs = timeoutMs > 0 ? timeoutMs : timeoutMs_;
    request.headers.emplace_back("Accept", "application/json");
    if (body) {
        request.headers.emplace_back("Content-Type", "application/json");
        // Invalid UTF-8 in a string is written as the replacement character; the default handler
        // would throw.
        request.body = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    if (!authorization_.empty()) request.headers.emplace_back("Authorization", authorization_);
    // The handler is built before its id is known, so the id reaches it through this shared slot.
    // That relies on the reply coming after `request` returns: an earlier one would erase 0 and
    // leave the real id in the set.
    auto slot = std::make_shared<engine::HttpRequestId>(0);
    engine::HttpRequestId id =
        http_.request(std::move(request),
                      [this, slot, bound, done = std::move(done)](const engine::HttpResponse& r) {
                          // Done before `done` runs, so that a callback which destroys the client
                          // does not make it cancel a finished request. No member is touched after
                          // the callback for the same reason.
                          inFlight_.erase(*slot);
                          Answer answer;
                          answer.status = r.status;
                          answer.transportError = r.error;
                          if (r.status == 0 && r.error == "answer too large")
                              answer.tooLarge = true;
                          // A body that arrived whole but over the bound is rewritten to look like
                          // a stopped transfer, so callers meet one form: status 0 and `tooLarge`.
                          if (r.status != 0 && r.body.size() > bound) {
                              answer.tooLarge = true;
                              answer.status = 0;
                              answer.transportError = "answer too large";
                          } else if (r.status != 0 && !r.body.empty()) {
                              // With exceptions off, bad JSON comes back as a discarded value,
                              // replaced below by a plain null. The raw text is kept for 2xx
                              // answers only.
                              answer.json = nlohmann::json::parse(r.body, nullptr, false);
                              answer.parsed = !answer.json.is_discarded();
                              if (!answer.parsed) {
                                  answer.json = nullptr;
                                  if (answer.ok()) answer.raw = r.body;
                              }
                          }
                          done(answer);
                      });
    *slot = id;
    inFlight_.insert(id);
    return id;
}

void Client::cancel(engine::HttpRequestId id) {
    // An id that has finished, or that this client did not start, is not passed on to the shared
    // HTTP client.
    if (inFlight_.erase(id)) http_.cancel(id);
}

StoreFailure Client::failure(const std::string& what, const Answer& answer) {
    StoreFailure f;
    f.httpCode = static_cast<int>(answer.status);
    // The order of cases matters: status 0 covers transport errors and oversized answers, and a
    // 2xx status means the caller could not use the body. What remains is an error answer: "save"
    // with status 409 and the word "conflict" gives "save: conflict", or "save: HTTP 409" without
    // a word.
    if (answer.status == 0) {
        f.message = what + ": no answer from the store";
        f.appErrorCode = kNoAnswer;
        f.details = answer.transportError;
        return f;
    }
    if (answer.ok()) {
        f.message = what + ": the store's answer could not be read";
        f.appErrorCode = kBadAnswer;
        return f;
    }
    f.appErrorCode = kErrorAnswer;
    std::string word = answer.errorWord();
    f.message = what + ": " + (word.empty() ? "HTTP " + std::to_string(answer.status) : word);
    if (answer.parsed && answer.json.is_object()) {
        auto reason = answer.json.find("reason");
        if (reason != answer.json.end() && reason->is_string())
            f.details = reason->get<std::string>();
    }
    return f;
}

// Plain http carries the keys readable by anyone on the way, so it is taken only to a loopback
// host, where the way is this machine.
bool mayCarryCredentials(const std::string& base) {
    // Any scheme but these two is refused, and the scheme is matched in lowercase only.
    if (base.rfind("http://", 0) != 0) return base.rfind("https://", 0) == 0;
    std::string rest = base.substr(7);
    std::string authority = rest.substr(0, rest.find('/'));
    std::string host;
    if (!authority.empty() && authority[0] == '[') {
        // "[::1]:80" gives "[::1]". Without a closing bracket, npos + 1 wraps to 0 and the host is
        // empty, which fails the tests below.
        host = authority.substr(0, authority.find(']') + 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    for (char& c : host)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (host == "localhost" || host == "[::1]") return true;
    // 127.0.0.0/8, written as four plain decimal parts.
    if (host.rfind("127.", 0) != 0) return false;
    int parts = 0;
    std::size_t i = 0;
    // The `<=` allows one more pass after a trailing dot, where the empty part refuses
    // "127.0.0.1.". "127.1" ends with two parts and is refused, and a name such as "127.example"
    // fails the digit test.
    while (i <= host.size()) {
        std::size_t dot = host.find('.', i);
        std::string part = host.substr(i, dot == std::string::npos ? std::string::npos : dot - i);
        // The length and digit tests come first so that `stoi` gets one to three digits and cannot
        // throw.
        if (part.empty() || part.size() > 3 ||
            part.find_first_not_of("0123456789") != std::string::npos || std::stoi(part) > 255)
            return false;
        ++parts;
        if (dot == std::string::npos) break;
        i = dot + 1;
    }
    return parts == 4;
}

}  // namespace vesk::store::couch
