// HTTP over libcurl's multi interface. Nothing here blocks but waitUntil: the loop calls poll()
// every frame, which moves the transfers on and hands finished ones to their callbacks, and a
// real-time loop waits between frames in waitUntil, which comes back as soon as a socket has
// something, so that an answer need not sit until the next frame.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "engine/Engine.h"

namespace vesk::engine {

namespace {

// A garbage server must not be able to fill the memory: answers past this size are cut off and
// reported as failures.
constexpr std::size_t kMaxBody = 64u * 1024u * 1024u;
constexpr std::size_t kMaxHeaderBytes = 256u * 1024u;

// curl's global setup is to run once per process, however many clients are made, and before any
// other curl call.
void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The address as it may be logged: no user part, no query.
std::string loggableUrl(const std::string& url) {
    std::string out = url;
    auto q = out.find_first_of("?#");
    if (q != std::string::npos) out.erase(q);
    auto scheme = out.find("://");
    if (scheme != std::string::npos) {
        auto hostStart = scheme + 3;
        auto pathStart = out.find('/', hostStart);
        auto at = out.find('@', hostStart);
        if (at != std::string::npos && (pathStart == std::string::npos || at < pathStart)) {
            out.erase(hostStart, at + 1 - hostStart);
        }
    }
    return out;
}

std::string trim(std::string s) {
    auto notSpace = [](unsigned char c) { return c != ' ' && c != '\t' && c != '\r' && c != '\n'; };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

// One request with all that curl points into while it runs. Its address is given to curl as
// callback data and its errorBuffer is written by curl, so it lives on the heap behind a
// unique_ptr and must not be copied or moved itself; only the pointer passes from list to list.
struct Transfer {
    HttpRequestId id = 0;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    std::string method;
    std::string url;
    HttpResponse response;
    std::size_t headerBytes = 0;
    bool tooLarge = false;
    bool held = false;
    std::size_t maxBody = kMaxBody;
    std::function<void(const HttpResponse&)> done;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    ~Transfer() {
        // The handle goes first, since curl uses the header list without copying it.
        if (easy) curl_easy_cleanup(easy);
        if (headerList) curl_slist_free_all(headerList);
    }
};

// Called by curl for each piece of the body. The size is checked before appending, so the stored
// body never grows past maxBody, and tooLarge lets finish() tell this stop from other write
// errors.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    if (t->response.body.size() + n > t->maxBody) {
        t->tooLarge = true;
        return 0;  // makes curl stop with a write error
    }
    t->response.body.append(data, n);
    return n;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    // Counts every header line of the transfer and is not reset by a new status line, so a run of
    // interim answers cannot get round the limit.
    t->headerBytes += n;
    if (t->headerBytes > kMaxHeaderBytes) {
        t->tooLarge = true;
        return 0;
    }
    std::string line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line (after a 100 Continue or a redirect): the headers start over.
        t->response.headers.clear();
        return n;
    }
    // "Content-Type: text/html" is stored as "Content-Type" and "text/html". The blank line that
    // ends the headers has no colon and is skipped. Repeated names stay separate entries in the
    // order received.
    auto colon = line.find(':');
    if (colon != std::string::npos) {
        t->response.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    return n;
}

class CurlHttp final : public Http {
  public:
    explicit CurlHttp(Log& log) : log_(log) {
        initCurlOnce();
        multi_ = curl_multi_init();
    }

    ~CurlHttp() override {
        // Handles must leave the multi handle before they are cleaned up, and the multi handle
        // goes last. Requests still open are dropped without their callbacks being run.
        for (auto& [id, t] : transfers_) {
            if (t->easy) curl_multi_remove_handle(multi_, t->easy);
        }
        transfers_.clear();
        if (multi_) curl_multi_cleanup(multi_);
    }

    bool usable() const { return multi_ != nullptr; }

    HttpRequestId request(HttpRequest request,
                          std::function<void(const HttpResponse&)> done) override {
        HttpRequestId id = ++nextId_;
        auto t = std::make_unique<Transfer>();
        t->id = id;
        t->method = request.method;
        t->url = request.url;
        t->held = request.heldUntilChange;
        t->done = std::move(done);
        std::string problem = setUp(*t, request);
        if (problem.empty() && curl_multi_add_handle(multi_, t->easy) != CURLM_OK) {
            problem = "the transfer could not be started";
        }
        if (!problem.empty()) {
            // Still answered later on the loop, never inside this call.
            t->response.status = 0;
            t->response.error = problem;
            failed_.push_back(std::move(t));
            return id;
        }
        transfers_.emplace(id, std::move(t));
        // Sent now rather than at the next frame: a round trip on loopback is far shorter than
        // a frame. Finished transfers are still only handed over in poll().
        int running = 0;
        curl_multi_perform(multi_, &running);
        return id;
    }

    // The callback of a cancelled request is never run. An unknown or already answered id changes
    // nothing, so a callback may cancel its own id.
    void cancel(HttpRequestId id) override {
        auto it = transfers_.find(id);
        if (it != transfers_.end()) {
            curl_multi_remove_handle(multi_, it->second->easy);
            transfers_.erase(it);
        }
        std::erase_if(failed_, [id](const std::unique_ptr<Transfer>& t) { return t->id == id; });
        std::erase_if(finished_, [id](const std::unique_ptr<Transfer>& t) { return t->id == id; });
    }

    // Running held requests are left out, as they may stay open for long by design. Once such a
    // request has ended or failed to start, it counts until its callback is taken up.
    std::size_t pending() const override {
        std::size_t held = static_cast<std::size_t>(std::count_if(
            transfers_.begin(), transfers_.end(), [](const auto& t) { return t.second->held; }));
        return transfers_.size() - held + failed_.size() + finished_.size();
    }

    void poll() override {
        // Failures are moved before any callback runs. A callback that starts another bad request
        // puts it in the emptied failed_, to be answered at the next poll, so this call cannot go
        // round forever.
        for (auto& t : failed_)
            finished_.push_back(std::move(t));
        failed_.clear();
        if (!transfers_.empty()) {
            int running = 0;
            curl_multi_perform(multi_, &running);
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
                if (msg->msg != CURLMSG_DONE) continue;
                // Both values are read from msg before finish() takes the handle out of curl,
                // after which msg is no longer valid.
                finish(msg->easy_handle, msg->data.result);
            }
        }
        // Each callback may start or cancel requests, so take them off the list one at a time.
        while (!finished_.empty()) {
            auto t = std::move(finished_.front());
            finished_.pop_front();
            // Only transfers without an HTTP answer are logged; a 404 has a status and goes to the
            // callback alone.
            if (t->response.status == 0) {
                log_.info("http " + t->method + " " + loggableUrl(t->url) +
                          " failed: " + t->response.error);
            }
            auto done = std::move(t->done);
            HttpResponse response = std::move(t->response);
            // Callback and response are moved out first, so curl's handle is already freed while
            // the callback runs.
            t.reset();
            if (done) done(response);
        }
    }

    bool waitUntil(std::chrono::steady_clock::time_point until) override {
        // Whole milliseconds, rounded up: a wait that times out ends at `until` or just after,
        // so that only an answer or a wake-up comes back early.
        auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                .count();
        if (left <= 0) return false;
        int events = 0;
        curl_multi_poll(multi_, nullptr, 0, static_cast<int>(left), &events);
        return std::chrono::steady_clock::now() < until;
    }

    void wake() override { curl_multi_wakeup(multi_); }

  private:
    // Fills in the curl handle and returns an empty string, or the reason it cannot start. On an
    // early return the handle is not yet in the multi handle, and what was allocated is freed with
    // the Transfer.
    std::string setUp(Transfer& t, const HttpRequest& r) {
        t.easy = curl_easy_init();
        if (!t.easy) return "no transfer handle";
        CURL* e = t.easy;
        if (r.url.rfind("http://", 0) != 0 && r.url.rfind("https://", 0) != 0) {
            return "not an http(s) address";
        }
        curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        // No redirects at all: an answer that points elsewhere comes back as it is.
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        // Keeps curl from using signals for its timeouts, which would disturb other threads.
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        // curl reads 0 as no time limit for the transfer, so zero or negative values become 1 ms
        // instead.
        long timeout = std::max(1L, r.timeoutMs);
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeout);
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, timeout);
        curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorBuffer);
        // A request can lower the limit but not raise it; 0 keeps kMaxBody.
        if (r.maxBodyBytes > 0) t.maxBody = std::min(kMaxBody, r.maxBodyBytes);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");

        const std::string& m = r.method;
        if (m == "GET") {
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        } else if (m == "HEAD") {
            // Without this curl would wait for a body that an answer to HEAD does not have.
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else {
            // The method is written into the request line as it is, where a space or line break
            // would change the line's meaning.
            if (m.empty() || m.find_first_of(" \r\n\t") != std::string::npos) {
                return "bad method";
            }
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
            if (!r.body.empty() || m == "POST" || m == "PUT") {
                // The size must be set before COPYPOSTFIELDS, which copies that many bytes;
                // otherwise curl would measure the body as a C string and stop at a zero byte.
                // POST and PUT come here even with an empty body, so that a length of 0 is sent.
                curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                                 static_cast<curl_off_t>(r.body.size()));
                curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, r.body.c_str());
            }
        }

        // No 100-continue round trip before a body.
        t.headerList = curl_slist_append(t.headerList, "Expect:");
        for (const auto& [name, value] : r.headers) {
            if (name.empty() || name.find_first_of(":\r\n") != std::string::npos ||
                value.find_first_of("\r\n") != std::string::npos) {
                return "bad header";
            }
            std::string line = name + ": " + value;
            // On failure the append returns null and leaves the old list intact, so t.headerList
            // keeps it for the destructor to free.
            curl_slist* grown = curl_slist_append(t.headerList, line.c_str());
            if (!grown) return "out of memory";
            t.headerList = grown;
        }
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headerList);
        return {};
    }

    // Moves an ended transfer from transfers_ to finished_, finding it through the pointer stored
    // with CURLOPT_PRIVATE. Any HTTP status counts as an answer, even 500; status 0 marks a
    // transfer that got none or broke off.
    void finish(CURL* easy, CURLcode result) {
        Transfer* raw = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, reinterpret_cast<char**>(&raw));
        curl_multi_remove_handle(multi_, easy);
        if (!raw) return;
        auto it = transfers_.find(raw->id);
        if (it == transfers_.end()) return;
        auto t = std::move(it->second);
        transfers_.erase(it);
        if (result == CURLE_OK) {
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            t->response.status = status;
            if (status == 0) t->response.error = "no HTTP answer";
        } else {
            t->response.status = 0;
            // What arrived before the break is thrown away, so a caller never takes half an answer
            // for a whole one.
            t->response.body.clear();
            t->response.headers.clear();
            if (t->tooLarge) {
                t->response.error = "answer too large";
            } else {
                t->response.error =
                    t->errorBuffer[0] ? std::string(t->errorBuffer) : curl_easy_strerror(result);
            }
        }
        finished_.push_back(std::move(t));
    }

    Log& log_;
    CURLM* multi_ = nullptr;
    HttpRequestId nextId_ = 0;
    std::map<HttpRequestId, std::unique_ptr<Transfer>> transfers_;
    std::deque<std::unique_ptr<Transfer>> failed_;
    std::deque<std::unique_ptr<Transfer>> finished_;
};

}  // namespace

// Gives null when curl has no multi handle, so the caller must check. The log is kept by reference
// and must outlive the client.
std::unique_ptr<Http> makeCurlHttp(Log& log) {
    auto http = std::make_unique<CurlHttp>(log);
    if (!http->usable()) {
        log.info("http: no curl multi handle");
        return nullptr;
    }
    return http;
}

}  // namespace vesk::engine
