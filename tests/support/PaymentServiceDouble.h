/*
 * Plays a payment service over real sockets. The server thread takes one connection at a time:
 * handle() reads the request, records it, lets route() choose the answer and sends it. A payment
 * goes from create() to the approval address, where a browser thread started by browse() is
 * redirected to the game, and then to execute; its state moves from "created" through
 * "approved-by-payer" to "approved", and lookups follow it. The test, server and browser threads
 * share the payments, the recorded requests and the replaced answers under one mutex, which is not
 * held during network calls.
 */
#pragma once
// The payment service's far side for tests: a small HTTP server on a free loopback port, in a
// thread of its own, speaking the token and lookup paths of the REST interface and the create,
// approve and execute steps of a payment. It keeps every request it was sent. A test can change
// any answer, and play the person at the browser (approve, cancel, or never come back).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Base64.h"

namespace vesk::testing {

struct RecordedRequest {
    std::string method;
    std::string path;  // with its query
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Names are compared exactly as sent, so "authorization" is not found as "Authorization". With
    // duplicates the first one wins.
    std::optional<std::string> header(const std::string& name) const {
        for (const auto& [n, v] : headers)
            if (n == name) return v;
        return std::nullopt;
    }
};

struct PlainAnswer {
    int status = 0;  // 0: nothing came back
    std::string location;
    std::string body;
};

// One blocking exchange with a loopback address ("http://127.0.0.1:PORT/path"), as a browser
// would make it (no redirects followed).
inline PlainAnswer plainGet(const std::string& url, int timeoutMs = 5000) {
    PlainAnswer answer;
    const std::string prefix = "http://127.0.0.1:";
    // An address of another form is not tried; the answer keeps status 0, as after a failed
    // connection.
    if (url.rfind(prefix, 0) != 0) return answer;
    std::size_t slash = url.find('/', prefix.size());
    // Without a slash the length wraps to a huge number and substr stops at the end of the text. A
    // port 8080 followed by "/ok?x=1" gives 8080 and the path "/ok?x=1"; with no path, "/" is
    // asked for.
    int port = std::stoi(url.substr(prefix.size(), slash - prefix.size()));
    std::string path = slash == std::string::npos ? "/" : url.substr(slash);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return answer;
    // Seconds and microseconds: 1500 ms becomes {1, 500000}. The limit holds for each single read,
    // not for the whole exchange.
    timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return answer;
    }
    // HTTP/1.0 without keep-alive asks the other side to close after its answer; the read loop
    // below takes that close as the end.
    std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // 0 is a closed connection, a negative result an error or the timeout; either way what has
        // arrived so far is still parsed.
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (text.rfind("HTTP/", 0) != 0) return answer;
    // Reads the number after the first space: "HTTP/1.1 302 Found" gives 302.
    answer.status = std::atoi(text.c_str() + text.find(' ') + 1);
    std::size_t end = text.find("\r\n\r\n");
    std::string head = text.substr(0, end);
    answer.body = end == std::string::npos ? "" : text.substr(end + 4);
    std::size_t at = 0;
    // Starts at the end of the status line and steps from one line break to the next. The last
    // header has no break after it, so its line runs to the end of `head`. The match on "Location:
    // " is case-sensitive, and 10 is its length.
    while ((at = head.find("\r\n", at)) != std::string::npos) {
        at += 2;
        std::size_t eol = head.find("\r\n", at);
        std::string line = head.substr(at, eol == std::string::npos ? eol : eol - at);
        if (line.rfind("Location: ", 0) == 0) answer.location = line.substr(10);
    }
    return answer;
}

class PaymentServiceDouble {
  public:
    // The field order matters: route() fills answers as {status, body}. `drop` and `delayMs` take
    // effect after routing, so a dropped request is still recorded and a dropped execute has still
    // changed its payment.
    struct Answer {
        int status = 200;
        std::string body;
        bool drop = false;  // close the connection without answering (a transport error)
        int delayMs = 0;    // answer this much later (a slow service)
    };

    // What the service knows of one payment.
    struct Payment {
        std::string id;
        std::string token;
        int amount = 0;
        std::string description;
        std::string returnUrl;
        std::string cancelUrl;
        // Becomes "approved-by-payer" when the browser approves and "approved" when the payment is
        // executed. A cancel leaves it as it is.
        std::string state = "created";
    };

    // The payee of every sale the double reports.
    static constexpr const char* kMerchantId = "MERCHANT7Q";

    // The server thread reads these values while it routes, and a test writes them without the
    // mutex, so change them before sending requests.
    std::string clientId = std::string(60, 'i');
    std::string clientSecret = std::string(60, 's');
    std::string accessToken = "A21AAtokenOfTheDouble-0123456789";
    std::string payerId = "PAYER7Q3";
    std::string payerEmail = "player@example.com";

    PaymentServiceDouble() {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int yes = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        // Port 0 lets the system pick a free port; getsockname() below reads back which one it
        // was.
        addr.sin_port = 0;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listen_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started last: the socket listens and port_ is set by then, and the members declared
        // after server_ have been constructed before this body runs.
        server_ = std::thread([this] { serve(); });
    }

    ~PaymentServiceDouble() {
        std::vector<std::thread> browsers;
        // Taken out under the lock but joined outside it, because a browser thread needs the mutex
        // to record its status; joining with the lock held could wait forever.
        with([&] { browsers.swap(browsers_); });
        for (auto& t : browsers)
            t.join();
        // Set after the browsers are done, since they may still need an answer from the server
        // thread. The socket is closed once that thread has ended and no longer polls it.
        stop_ = true;
        server_.join();
        ::close(listen_);
    }

    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

    // The token answer; empty: the standard one for the right credentials.
    void answerToken(std::optional<Answer> a) {
        with([&] { tokenAnswer_ = std::move(a); });
    }
    // The lookup answer for a payment id; empty: the standard lookup of a completed sale.
    void answerLookup(std::function<Answer(const std::string& id)> f) {
        // The function is later called on the server thread with the mutex held. It must not call
        // requests(), payment() or another method here that locks, or it would wait for itself.
        // The same goes for answerExecute().
        with([&] { lookupAnswer_ = std::move(f); });
    }
    // Replaces the answer to an execute the double has carried out (the payment is executed
    // whatever is answered): a lost answer, an error, an answer about another payment.
    void answerExecute(std::function<Answer(const std::string& id, const Answer& executed)> f) {
        with([&] { executeAnswer_ = std::move(f); });
    }
    // The amount a lookup of a payment the double did not create reports.
    void setLookupAmount(int amount) {
        with([&] { lookupAmount_ = amount; });
    }

    std::vector<RecordedRequest> requests() {
        std::lock_guard lock(mutex_);
        // A copy, so the test can walk through it while the server thread goes on adding requests.
        return requests_;
    }
    std::vector<RecordedRequest> requestsTo(const std::string& pathStart) {
        std::vector<RecordedRequest> out;
        for (auto& r : requests())
            if (r.path.rfind(pathStart, 0) == 0) out.push_back(r);
        return out;
    }
    std::optional<Payment> payment(const std::string& id) {
        std::lock_guard lock(mutex_);
        auto it = payments_.find(id);
        if (it == payments_.end()) return std::nullopt;
        return it->second;
    }

    // The standard lookup of a completed sale of `amount` dollars.
    static nlohmann::json completedSale(const std::string& id, int amount,
                                        const std::string& email) {
        // 50 becomes "50.00", used for the total, the subtotal and the sale's own amount alike.
        std::string total = std::to_string(amount) + ".00";
        // The JSON library turns a brace list of string-first pairs into an object, so the extra
        // brace level at "transactions" and "related_resources" is what makes each an array of
        // one.
        return {{"id", id},
                {"intent", "sale"},
                {"state", "approved"},
                {"payer",
                 {{"payment_method", "paypal"},
                  {"status", "VERIFIED"},
                  {"payer_info", {{"email", email}, {"payer_id", "PAYER7Q3"}}}}},
                {"transactions",
                 {{{"amount",
                    {{"total", total}, {"currency", "USD"}, {"details", {{"subtotal", total}}}}},
                   {"payee", {{"merchant_id", kMerchantId}}},
                   {"related_resources",
                    {{{"sale",
                       {{"id", "SALE-" + id},
                        {"state", "completed"},
                        {"amount", {{"total", total}, {"currency", "USD"}}},
                        {"parent_payment", id}}}}}}}}},
                {"create_time", "2026-12-24T03:00:00Z"}};
    }

    // The person at the browser: opens the approval address and approves or cancels there,
    // then the browser goes to the address the service sends it to (the game's listener). In a
    // thread of its own, as a browser is a program of its own.
    void browse(const std::string& approvalUrl, bool approve) {
        // Guards browsers_ while the thread is added. The new thread makes its calls without the
        // lock, as the server thread needs it to answer them.
        std::lock_guard lock(mutex_);
        browsers_.emplace_back([this, approvalUrl, approve] {
            // The approval address from create() already has a query with the token, so the choice
            // is joined with "&".
            std::string url = approvalUrl + (approve ? "&choice=approve" : "&choice=cancel");
            PlainAnswer a = plainGet(url);
            // A refused approval, such as an unknown token with its 400, ends here and leaves no
            // entry in browserLanded_.
            if (a.status != 302 || a.location.empty()) return;
            PlainAnswer back = plainGet(a.location);
            std::lock_guard lock2(mutex_);
            // Added once the second call is over, so entries stand in the order the browsers
            // finish, not the order they were started. 0 means the game's listener gave no answer.
            browserLanded_.push_back(back.status);
        });
    }
    // The browser goes straight to an address (the status it got is kept, 0 for none).
    void visit(const std::string& url) {
        std::lock_guard lock(mutex_);
        browsers_.emplace_back([this, url] {
            PlainAnswer a = plainGet(url);
            std::lock_guard lock2(mutex_);
            browserLanded_.push_back(a.status);
        });
    }
    // The HTTP status each browser got from the game's listener.
    std::vector<int> browserLanded() {
        std::lock_guard lock(mutex_);
        return browserLanded_;
    }

  private:
    template <class F>
    void with(F f) {
        std::lock_guard lock(mutex_);
        f();
    }

    void serve() {
        while (!stop_) {
            pollfd p{listen_, POLLIN, 0};
            // Waits 20 ms at most, so a set stop_ is noticed soon even when nobody connects.
            if (::poll(&p, 1, 20) <= 0) continue;
            int fd = ::accept(listen_, nullptr, nullptr);
            if (fd < 0) continue;
            // Runs to its end before the next accept, so a delayed answer also holds up
            // connections that come in meanwhile.
            handle(fd);
            ::close(fd);
        }
    }

    static std::string reason(int status) {
        switch (status) {
            case 200:
                return "OK";
            case 201:
                return "Created";
            case 302:
                return "Found";
            case 400:
                return "Bad Request";
            case 401:
                return "Unauthorized";
            default:
                return "Error";
        }
    }

    void handle(int fd) {
        // A client that goes silent is given up after 2 seconds per read; otherwise it would block
        // the one server thread and with it the destructor's join.
        timeval tv{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string text;
        char buf[4096];
        std::size_t headEnd = std::string::npos;
        std::size_t length = 0;
        for (;;) {
            // The end of the head is searched until found, and the body length is then read once.
            // Without a Content-Length it stays 0, so a plain GET is complete at the blank line.
            if (headEnd == std::string::npos) {
                headEnd = text.find("\r\n\r\n");
                if (headEnd != std::string::npos) {
                    std::string lower = text.substr(0, headEnd);
                    // Header names may come in any case; lowering a copy leaves the recorded ones
                    // as sent.
                    for (auto& c : lower)
                        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    auto cl = lower.find("content-length:");
                    // 15 is the length of "content-length:"; stoul skips the space after it.
                    if (cl != std::string::npos) length = std::stoul(lower.substr(cl + 15));
                }
            }
            // The 4 is the blank line's "\r\n\r\n". A 100-byte head with a 29-byte body is
            // complete at 133 bytes.
            if (headEnd != std::string::npos && text.size() >= headEnd + 4 + length) break;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            // A request cut short is neither recorded nor answered.
            if (n <= 0) return;
            text.append(buf, static_cast<std::size_t>(n));
        }
        RecordedRequest r;
        std::string head = text.substr(0, headEnd);
        r.body = text.substr(headEnd + 4, length);
        std::size_t eol = head.find("\r\n");
        std::string requestLine = head.substr(0, eol);
        // The text between the two spaces is the path: "GET /approve?token=x HTTP/1.1" gives
        // "/approve?token=x".
        std::size_t sp1 = requestLine.find(' ');
        std::size_t sp2 = requestLine.find(' ', sp1 + 1);
        r.method = requestLine.substr(0, sp1);
        r.path = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
        // A head that is just the request line has no line break, so the header loop does not run.
        std::size_t at = eol == std::string::npos ? head.size() : eol + 2;
        while (at < head.size()) {
            std::size_t e = head.find("\r\n", at);
            if (e == std::string::npos) e = head.size();
            std::string line = head.substr(at, e - at);
            auto colon = line.find(':');
            if (colon != std::string::npos) {
                // Skips the spaces after the colon; a header with nothing behind them is kept with
                // an empty value.
                std::size_t v = line.find_first_not_of(' ', colon + 1);
                r.headers.emplace_back(line.substr(0, colon),
                                       v == std::string::npos ? "" : line.substr(v));
            }
            at = e + 2;
        }
        Answer a;
        std::string location;
        {
            // Recording and routing share one lock, so a test that finds a request in requests()
            // also finds its effect on the payment. The lock ends before the delay, so the test
            // can look while a slow answer is pending.
            std::lock_guard lock(mutex_);
            requests_.push_back(r);
            a = route(r, location);
        }
        if (a.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(a.delayMs));
        // The caller closes the socket, so the client sees the connection end without a byte.
        if (a.drop) return;
        std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) +
                          "\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(a.body.size()) + "\r\nConnection: close\r\n";
        if (!location.empty()) out += "Location: " + location + "\r\n";
        out += "\r\n" + a.body;
        (void)!::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    }

    static std::string queryValue(const std::string& path, const std::string& key) {
        auto q = path.find('?');
        if (q == std::string::npos) return {};
        // The leading "&" lets the first key match like the others and keeps "token" from matching
        // inside "xtoken". In "&token=T1&choice=approve", "choice" is found at its "&", and key
        // length 6 plus 2 skips to "approve". Values are not percent-decoded.
        std::string query = "&" + path.substr(q + 1);
        auto at = query.find("&" + key + "=");
        if (at == std::string::npos) return {};
        at += key.size() + 2;
        return query.substr(at, query.find('&', at) - at);
    }

    bool bearerOk(const RecordedRequest& r) const {
        // A missing header is an empty optional, which equals no string, so it is refused too.
        return r.header("Authorization") == "Bearer " + accessToken;
    }

    // Called with the mutex held, so it uses payments_ and the replaced answers directly.
    // `location` stays empty except for a redirect. What matches no branch falls through to the
    // 404.
    Answer route(const RecordedRequest& r, std::string& location) {
        const std::string paymentPath = "/v1/payments/payment";
        if (r.method == "POST" && r.path == "/v1/oauth2/token") {
            // A replaced token answer is given before the credentials are looked at, so it also
            // reaches a client with wrong ones.
            if (tokenAnswer_) return *tokenAnswer_;
            if (r.header("Authorization") !=
                    "Basic " + engine::base64Encode(clientId + ":" + clientSecret) ||
                r.body != "grant_type=client_credentials")
                return {401, R"({"error":"invalid_client"})"};
            return {200, nlohmann::json{{"scope", "https://uri.paypal.com/services/payments"},
                                        {"access_token", accessToken},
                                        {"token_type", "Bearer"},
                                        {"expires_in", 32400}}
                             .dump()};
        }
        if (r.method == "POST" && r.path == paymentPath) return create(r);
        if (r.method == "GET" && r.path.rfind("/approve?", 0) == 0) {
            std::string token = queryValue(r.path, "token");
            // Looked up by token, since the browser does not know the payment id; the map is keyed
            // by id, so this walks through it.
            for (auto& [id, p] : payments_) {
                if (p.token != token) continue;
                if (queryValue(r.path, "choice") == "approve") {
                    p.state = "approved-by-payer";
                    // Joins with "&" when the return address already has a query. One ending in
                    // "/back" becomes
                    // "/back?paymentId=PAY-DOUBLE1&token=EC-DOUBLE1&PayerID=PAYER7Q3".
                    location = p.returnUrl +
                               (p.returnUrl.find('?') == std::string::npos ? "?" : "&") +
                               "paymentId=" + id + "&token=" + token + "&PayerID=" + payerId;
                } else {
                    location = p.cancelUrl +
                               (p.cancelUrl.find('?') == std::string::npos ? "?" : "&") +
                               "token=" + token;
                }
                return {302, "{}"};
            }
            return {400, R"({"name":"INVALID_TOKEN"})"};
        }
        if (r.path.rfind(paymentPath + "/", 0) == 0) {
            std::string rest = r.path.substr(paymentPath.size() + 1);
            if (!bearerOk(r)) return {401, R"({"error":"invalid_token"})"};
            const std::string execute = "/execute";
            // The length test demands an id before the suffix: "PAY-DOUBLE1/execute" has 19
            // characters, less 8 leaves the id's 11.
            if (r.method == "POST" && rest.size() > execute.size() &&
                rest.compare(rest.size() - execute.size(), execute.size(), execute) == 0) {
                std::string id = rest.substr(0, rest.size() - execute.size());
                auto it = payments_.find(id);
                // Parses without exceptions; broken JSON gives a value that is not an object and
                // ends in the 400 below.
                auto body = nlohmann::json::parse(r.body, nullptr, false);
                // Needs an approval by the browser and the same payer id. A second execute is
                // refused as well, because the state is then "approved".
                if (it == payments_.end() || it->second.state != "approved-by-payer" ||
                    !body.is_object() || body.value("payer_id", "") != payerId)
                    return {400, R"({"name":"PAYMENT_NOT_APPROVED_FOR_EXECUTION"})"};
                // Changed before the answer is chosen, so a later standard lookup shows the sale
                // as completed even if this answer was replaced or lost.
                it->second.state = "approved";
                Answer executed{200, completedSale(id, it->second.amount, payerEmail).dump()};
                return executeAnswer_ ? executeAnswer_(id, executed) : executed;
            }
            if (r.method == "GET") {
                // Replaces lookups for every id, those of payments created here included.
                if (lookupAnswer_) return lookupAnswer_(rest);
                auto it = payments_.find(rest);
                if (it != payments_.end() && it->second.state != "approved") {
                    // Created, maybe approved by the payer, never executed: nothing taken.
                    return {200,
                            nlohmann::json{{"id", rest}, {"intent", "sale"}, {"state", "created"}}
                                .dump()};
                }
                // An id not created here counts as a completed sale of lookupAmount_, so a test
                // can look up a payment without creating it first.
                int amount = it == payments_.end() ? lookupAmount_ : it->second.amount;
                return {200, completedSale(rest, amount, payerEmail).dump()};
            }
        }
        return {404, R"({"name":"NOT_FOUND"})"};
    }

    Answer create(const RecordedRequest& r) {
        const std::string paymentPath = "/v1/payments/payment";
        if (!bearerOk(r)) return {401, R"({"error":"invalid_token"})"};
        auto b = nlohmann::json::parse(r.body, nullptr, false);
        // at() throws on a missing key or a wrong type, also when the whole body was not JSON, and
        // the catch turns that into a 400. Without it the exception would leave the server thread
        // and end the process.
        try {
            Payment p;
            if (b.at("intent") != "sale" || b.at("payer").at("payment_method") != "paypal")
                return {400, R"({"name":"VALIDATION_ERROR"})"};
            const auto& t = b.at("transactions").at(0);
            if (t.at("amount").at("currency") != "USD") return {400, R"({"name":"CURRENCY"})"};
            // stoi stops at the point, so "25.00" gives 25 and cents are dropped.
            p.amount = std::stoi(t.at("amount").at("total").get<std::string>());
            p.description = t.value("description", "");
            p.returnUrl = b.at("redirect_urls").at("return_url");
            p.cancelUrl = b.at("redirect_urls").at("cancel_url");
            // Payments are not removed, so the count plus one is a fresh number: the first payment
            // is PAY-DOUBLE1 with token EC-DOUBLE1.
            int n = static_cast<int>(payments_.size()) + 1;
            p.id = "PAY-DOUBLE" + std::to_string(n);
            p.token = "EC-DOUBLE" + std::to_string(n);
            payments_[p.id] = p;
            return {201, nlohmann::json{{"id", p.id},
                                        {"intent", "sale"},
                                        {"state", "created"},
                                        {"links",
                                         {{{"href", address() + paymentPath + "/" + p.id},
                                           {"rel", "self"},
                                           {"method", "GET"}},
                                          {{"href", address() + "/approve?token=" + p.token},
                                           {"rel", "approval_url"},
                                           {"method", "REDIRECT"}}}}}
                             .dump()};
        } catch (const std::exception&) {
            return {400, R"({"name":"MALFORMED_REQUEST"})"};
        }
    }

    int listen_ = -1;
    int port_ = 0;
    // Atomic because the server thread reads it without the mutex.
    std::atomic<bool> stop_{false};
    std::thread server_;
    // Guards the members below it. listen_ and port_ need no lock, as they are set before the
    // server thread starts.
    std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
    std::map<std::string, Payment> payments_;
    std::optional<Answer> tokenAnswer_;
    std::function<Answer(const std::string&)> lookupAnswer_;
    std::function<Answer(const std::string&, const Answer&)> executeAnswer_;
    int lookupAmount_ = 50;
    std::vector<std::thread> browsers_;
    std::vector<int> browserLanded_;
};

}  // namespace vesk::testing
