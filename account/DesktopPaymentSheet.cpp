/*
 * Takes one payment at a time through the player's browser and reports the result once. An attempt
 * opens a local listener for the browser's return, then either gets a token and creates a payment
 * itself or asks the house for one, opens the approval page and waits. The return starts the
 * execution, by the service or by the house. Each step runs in a callback that reads the shared
 * attempt and begins the next; finish ends the attempt from any of them. The listener must be open
 * before a payment is requested, because the return addresses contain its port.
 */
#include "account/DesktopPaymentSheet.h"

#include <cctype>
#include <random>

#include "account/HouseRequests.h"
#include "engine/Browser.h"

namespace vesk::account {

namespace {

// Each digit carries four random bits, so the 32 digits asked for below make 128.
std::string randomHex(std::size_t n) {
    std::random_device device;
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += hex[device() % 16];
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Undoes form encoding: `a+b%2Fc` becomes `a b/c`. A percent sign without two hex digits after it,
// as in `%2` or `%zz`, is kept as it stands.
std::string decoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
                   hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The value of one key of a query ("a=1&b=2"), decoded; empty when absent.
std::string queryValue(const std::string& query, const std::string& key) {
    std::size_t at = 0;
    // An empty query still makes one pass, over an empty pair. After the last pair `at` is the
    // size plus one, which ends the loop.
    while (at <= query.size()) {
        std::size_t end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        // Split before decoding, so an encoded `%26` inside a value does not cut it short. The
        // first pair with the key wins, and pairs without an equals sign are skipped.
        std::string pair = query.substr(at, end - at);
        std::size_t eq = pair.find('=');
        if (eq != std::string::npos && decoded(pair.substr(0, eq)) == key)
            return decoded(pair.substr(eq + 1));
        at = end + 1;
    }
    return {};
}

}  // namespace

// Everything one payment needs from showPayment to finish. That `attempt_` is set is also the mark
// that a payment is under way, so callbacks test it before doing anything.
struct DesktopPaymentSheet::Attempt {
    PaymentListener listener;
    PaymentRequest request;
    // Set only when the game talks to the payment service itself; it stays empty when the house
    // takes the payment.
    std::string base;
    std::string nonce;
    std::string accessToken;
    // Empty until a payment exists; browserCameBack turns away every return until then.
    std::string paymentId;
    // Set when the approval has been accepted; from then on further returns and cancels are
    // refused.
    bool executing = false;
    std::shared_ptr<engine::LoopbackListener> loopback;
    std::uint64_t poller = 0;
    engine::TimerId timer = 0;
    // Ids stay listed after their answers came, so this is every request made, not just the open
    // ones.
    std::vector<engine::HttpRequestId> requests;
    // On an operator's server: the request to the house.
    std::unique_ptr<HouseFunding> house;
};

DesktopPaymentSheet::DesktopPaymentSheet(engine::Engine& engine, DesktopSheetOptions options)
    : engine_(engine), options_(std::move(options)) {
    // Fills in a default, so the later steps can call openBrowser without testing it.
    if (!options_.openBrowser) {
        engine::Log* log = &engine_.log();
        options_.openBrowser = [log](const std::string& url) {
            return engine::openInBrowser(url, *log);
        };
    }
}

DesktopPaymentSheet::~DesktopPaymentSheet() {
    // Comes first, so that guarded callbacks, which hold `this`, are cut off before the rest is
    // taken down. The payment's listener is not called from here.
    lifetime_.end();
    if (!attempt_) return;
    for (auto id : attempt_->requests)
        engine_.http().cancel(id);
    if (attempt_->poller) engine_.removePoller(attempt_->poller);
    engine_.timers().cancel(attempt_->timer);
}

// Sends a request and routes its answer to the member function given as the next step. The answer
// is dropped if the attempt has ended, so those steps may use `attempt_` without testing it.
template <class F>
void DesktopPaymentSheet::send(engine::HttpRequest r, F then) {
    auto id = engine_.http().request(std::move(r),
                                     lifetime_.guard([this, then](const engine::HttpResponse& a) {
                                         if (attempt_) (this->*then)(a);
                                     }));
    attempt_->requests.push_back(id);
}

void DesktopPaymentSheet::showPayment(const PaymentRequest& request, PaymentListener listener) {
    // The refusal is posted, as finish also does, so a listener never runs inside the call to
    // showPayment.
    if (attempt_) {
        // One payment at a time; the one under way goes on.
        engine_.post([listener] { listener(std::nullopt); });
        return;
    }
    attempt_ = std::make_unique<Attempt>();
    attempt_->listener = std::move(listener);
    attempt_->request = request;
    store::DocumentStore* store = options_.houseStore ? options_.houseStore() : nullptr;
    if (!store) {
        begin(false);
        return;
    }
    // On an operator's server the house takes the payment; elsewhere the game does.
    house::askOperatorServer(
        *store, options_.database, lifetime_.guard([this](std::optional<bool> operatorServer) {
            if (!attempt_) return;
            // No answer ends the attempt instead of falling back to either side, since a wrong
            // guess would send the money the wrong way.
            if (!operatorServer) {
                finish(std::nullopt, "the store cannot say whether a house takes payments");
                return;
            }
            begin(*operatorServer);
        }));
}

void DesktopPaymentSheet::begin(bool throughHouse) {
    if (!throughHouse) {
        // Checked before a port is opened. The house path skips this, as it uses neither the
        // address nor the credentials held here.
        auto base = usableRestBase(options_.settings.restBaseAddress);
        if (!base || options_.settings.productionClientId.empty()) {
            finish(std::nullopt, "no usable payment service address or credentials");
            return;
        }
        attempt_->base = *base;
    }
    attempt_->loopback = engine::LoopbackListener::open(engine_.log());
    if (!attempt_->loopback) {
        finish(std::nullopt, "no loopback port for the browser's return");
        return;
    }
    // The return addresses carry a secret of this attempt, so only the browser the service sent
    // back can end it.
    attempt_->nonce = randomHex(32);
    // Told to the log before any return address is built from it.
    engine_.log().addSecret(attempt_->nonce);
    attempt_->poller = engine_.addPoller(lifetime_.guard([this] {
        if (!attempt_ || !attempt_->loopback) return;
        // The listener is held here: an answer may end the attempt inside the poll.
        auto loopback = attempt_->loopback;
        loopback->poll([this](const engine::LoopbackRequest& r) { return browserCameBack(r); });
    }));
    // Runs from here to the end of the attempt, so it also covers the token, the creation and the
    // execution, not only the wait for the browser.
    attempt_->timer = engine_.timers().once(options_.returnTimeoutMs, lifetime_.guard([this] {
        if (!attempt_) return;
        // The timer has already fired; zero keeps finish from cancelling it.
        attempt_->timer = 0;
        finish(std::nullopt, "the browser did not come back in time");
    }));
    if (throughHouse) {
        askHouse();
        return;
    }
    const PaymentServiceSettings& s = options_.settings;
    engine_.log().addSecret(s.productionClientSecret);
    // The encoded pair is registered as well, because the secret alone would not match once it is
    // encoded together with the client id.
    engine_.log().addSecret(basicCredentials(s.productionClientId, s.productionClientSecret));
    send(tokenRequest(attempt_->base, s), &DesktopPaymentSheet::tokenAnswered);
}

// With port 50123 the result ends in `:50123/` and the nonce; callers add `/return` or `/cancel`.
// The loopback must be open by now.
std::string DesktopPaymentSheet::returnBase() const {
    return "http://127.0.0.1:" + std::to_string(attempt_->loopback->port()) + "/" + attempt_->nonce;
}

void DesktopPaymentSheet::askHouse() {
    attempt_->house = std::make_unique<HouseFunding>(
        engine_, *options_.houseStore(), options_.database,
        options_.accountCode ? options_.accountCode() : std::string());
    const std::string back = returnBase();
    // The same return addresses as on the direct path, so browserCameBack serves both.
    attempt_->house->ask(
        attempt_->request.amount, back + "/return", back + "/cancel",
        lifetime_.guard([this](std::optional<HouseFundingOffer> offer, const std::string& why) {
            if (!attempt_) return;
            if (!offer) {
                finish(std::nullopt, why);
                return;
            }
            // The house checked the page is the service's; the browser still opens only an
            // https page (or one on this machine, a test service).
            std::string page = offer->approvalUrl.substr(0, offer->approvalUrl.find_first_of("?#"));
            // The query and fragment are cut off for the first check, so a page ending in
            // `/pay?token=x` is judged as `/pay`. The comparison with the service's own hosts is
            // made only when a service address is configured, as there is nothing to compare with
            // otherwise.
            if (!plainPaymentToken(offer->paymentId) || !usableRestBase(page) ||
                (!options_.settings.restBaseAddress.empty() &&
                 !serviceApprovalAddress(offer->approvalUrl, options_.settings))) {
                finish(std::nullopt, "the house's approval page is not the payment service's");
                return;
            }
            // Must be set before the browser opens, since the return is matched against it.
            attempt_->paymentId = offer->paymentId;
            if (!options_.openBrowser(offer->approvalUrl)) {
                finish(std::nullopt, "the approval page could not be opened");
                return;
            }
            engine_.log().info("payment sheet: waiting for the browser (the house takes it)");
        }));
}

void DesktopPaymentSheet::tokenAnswered(const engine::HttpResponse& r) {
    // A failed request and a body without a token are treated alike.
    auto token = r.ok() ? accessTokenOf(r.body) : std::nullopt;
    if (!token) {
        finish(std::nullopt, "no access token (HTTP " + std::to_string(r.status) + ")");
        return;
    }
    // Registered before the token is put into a request.
    engine_.log().addSecret(*token);
    attempt_->accessToken = *token;
    const std::string back = returnBase();
    send(createRequest(attempt_->base, attempt_->accessToken, attempt_->request.amount,
                       attempt_->request.shortDescription, back + "/return", back + "/cancel",
                       options_.settings.requestTimeoutMs),
         &DesktopPaymentSheet::created);
}

void DesktopPaymentSheet::created(const engine::HttpResponse& r) {
    auto payment = r.ok() ? createdPaymentOf(r.body) : std::nullopt;
    if (!payment) {
        finish(std::nullopt, "the payment was not created (HTTP " + std::to_string(r.status) + ")");
        return;
    }
    attempt_->paymentId = payment->paymentId;
    const std::string& approval = payment->approvalUrl;
    // The approval page must be the service's own: on its REST host or its web host.
    if (!serviceApprovalAddress(approval, options_.settings)) {
        finish(std::nullopt, "the approval page is not the payment service's");
        return;
    }
    // Written down before the player can pay: whatever becomes of this attempt or this run, the
    // game looks the payment up until it is credited or known not taken.
    if (options_.recordCreated &&
        !options_.recordCreated(attempt_->paymentId, attempt_->request.amount)) {
        finish(std::nullopt, "the payment could not be written down; it is not offered");
        return;
    }
    if (!options_.openBrowser(approval)) {
        finish(std::nullopt, "the approval page could not be opened");
        return;
    }
    engine_.log().info("payment sheet: waiting for the browser");
}

// Judges a request in order: method, nonce, state of the attempt, path, then the ids. A request
// that fails a check gets an error page and leaves the attempt as it was, so a stray one cannot
// end it.
engine::LoopbackAnswer DesktopPaymentSheet::browserCameBack(const engine::LoopbackRequest& r) {
    if (!attempt_ || r.method != "GET") return {400, "<p>Bad request.</p>"};
    const std::string prefix = "/" + attempt_->nonce + "/";
    if (attempt_->nonce.empty() || r.target.rfind(prefix, 0) != 0)
        return {404, "<p>Nothing here.</p>"};
    // For a target of the nonce followed by `/return?paymentId=P1&PayerID=Q2`, the path is
    // `return` and the query is `paymentId=P1&PayerID=Q2`.
    std::string rest = r.target.substr(prefix.size());
    std::string path = rest.substr(0, rest.find('?'));
    std::string query = rest.find('?') == std::string::npos ? "" : rest.substr(rest.find('?') + 1);
    if (attempt_->paymentId.empty() || attempt_->executing) {
        return {400, "<p>This payment is no longer waiting.</p>"};
    }
    if (path == "cancel") {
        // The house is told first, because finish gives up the attempt that owns it.
        if (attempt_->house) attempt_->house->cancelled();
        // After this `attempt_` is empty, so the page below is built without it; the poller's own
        // copy of the loopback is still there to send it.
        finish(std::nullopt, "the payment was cancelled in the browser");
        return {200,
                "<h1>Payment cancelled</h1><p>Nothing was paid. You can close this page and "
                "go back to Vesk Rummy.</p>"};
    }
    if (path != "return") return {404, "<p>Nothing here.</p>"};
    std::string payerId = queryValue(query, "PayerID");
    if (queryValue(query, "paymentId") != attempt_->paymentId || !plainPaymentToken(payerId)) {
        // Not the return of the payment this attempt created: the attempt goes on.
        return {400, "<p>This is not the payment the game is waiting for.</p>"};
    }
    // Set before the request goes out, so reloading the return page cannot execute the payment a
    // second time.
    attempt_->executing = true;
    if (attempt_->house) {
        attempt_->house->approved(payerId, lifetime_.guard([this](std::optional<bool> credited) {
            if (!attempt_) return;
            // Three results are told apart: nothing means not known yet, false means refused, true
            // means credited. Only the last gives the listener an answer.
            if (!credited) {
                finish(std::nullopt,
                       "the house has not said yet; the balance shows the payment once credited");
                return;
            }
            if (!*credited) {
                finish(std::nullopt, "the house refused the payment");
                return;
            }
            if (options_.funded) options_.funded();
            // Same shape as the answer built in executed, so the listener reads both alike.
            nlohmann::json answer = {
                {"response", {{"id", attempt_->paymentId}, {"state", "credited"}}}};
            finish(answer.dump(), "the house credited the payment");
        }));
        return {200,
                "<h1>Thank you</h1><p>Your payment is being completed. You can close this page "
                "and go back to Vesk Rummy.</p>"};
    }
    send(executeRequest(attempt_->base, attempt_->accessToken, attempt_->paymentId, payerId,
                        options_.settings.requestTimeoutMs),
         &DesktopPaymentSheet::executed);
    // The page goes out before the result is known, so it says only that the payment is being
    // completed.
    return {200,
            "<h1>Thank you</h1><p>Your payment is being completed. You can close this page "
            "and go back to Vesk Rummy.</p>"};
}

void DesktopPaymentSheet::executed(const engine::HttpResponse& r) {
    // Parsing without exceptions gives a value that is no object when the body is broken, and a
    // failed request gives null; the one test below catches both.
    auto j = r.ok() ? nlohmann::json::parse(r.body, nullptr, false) : nlohmann::json();
    if (!j.is_object() || !j.contains("id") || !j["id"].is_string() || !j.contains("state") ||
        !j["state"].is_string()) {
        finish(std::nullopt,
               "the payment was not executed (HTTP " + std::to_string(r.status) + ")");
        return;
    }
    // An answer about another payment says nothing of ours; ours is looked up all the same.
    if (j["id"] != attempt_->paymentId) {
        finish(std::nullopt, "the execute answered about another payment");
        return;
    }
    // The state is passed on as the service gave it. Nothing here judges whether it means paid;
    // that is left to the listener.
    nlohmann::json answer = {{"response", {{"id", attempt_->paymentId}, {"state", j["state"]}}}};
    finish(answer.dump(), "the payment was executed");
}

// The one way out of an attempt, whatever the result. It needs `attempt_` to be set, which is why
// each callback tests that first.
void DesktopPaymentSheet::finish(const std::optional<std::string>& answer, const std::string& why) {
    engine_.log().info("payment sheet: " + why);
    // Moved out before anything else, so callbacks still to come find no attempt and the listener
    // can start a new payment.
    std::unique_ptr<Attempt> done = std::move(attempt_);
    for (auto id : done->requests)
        engine_.http().cancel(id);
    if (done->timer) engine_.timers().cancel(done->timer);
    // The poller and the listener may be running right now: both go on the next loop turn.
    std::uint64_t poller = done->poller;
    // The posted function shares ownership, which keeps the listener's socket object alive until
    // that turn has run.
    std::shared_ptr<engine::LoopbackListener> loopback = std::move(done->loopback);
    PaymentListener listener = std::move(done->listener);
    // The engine is captured instead of `this`, so the result still reaches the listener if the
    // sheet is destroyed before the next turn.
    engine::Engine* engine = &engine_;
    engine_.post([engine, poller, loopback, listener, answer] {
        if (poller) engine->removePoller(poller);
        if (listener) listener(answer);
    });
}

}  // namespace vesk::account
