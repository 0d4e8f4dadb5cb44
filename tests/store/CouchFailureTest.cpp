// A store that is down, hangs or answers rubbish: every call ends with one clean failure.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "CouchServer.h"
#include "engine/Engine.h"
#include "store/StoreFactory.h"
#include "store/couch/CouchClient.h"
#include "store/couch/CouchStore.h"

namespace vesk::testing {
namespace {

using nlohmann::json;

// A loopback TCP server that answers every request with the same bytes (or, with an empty
// answer, never answers and holds the connection open). It stops when destroyed.
class TinyServer {
  public:
    // The socket is listening before the thread starts, so a client that connects early waits in
    // the backlog instead of being refused. If bind or listen fails, port_ stays 0.
    explicit TinyServer(std::string answer, bool closeAfter = true)
        : answer_(std::move(answer)), closeAfter_(closeAfter) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int yes = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::listen(listener_, 16) == 0) {
            // sin_port was left at zero, so the system picked a free port. getsockname reads it
            // back, in network byte order.
            socklen_t len = sizeof addr;
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
            port_ = ntohs(addr.sin_port);
        }
        // Started last: serve() reads listener_ without a lock, so it must be set by now.
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters: raise the flag, join, then close. serve() checks stop_ once a round, so
    // the join waits for the round under way, and no descriptor is closed while the thread may
    // still use it.
    ~TinyServer() {
        stop_ = true;
        thread_.join();
        for (int fd : open_)
            ::close(fd);
        ::close(listener_);
    }
    int port() const { return port_; }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int connections() const { return connections_; }

  private:
    // Takes one connection at a time, reads from it once and sends one answer. Further clients
    // wait in the backlog meanwhile.
    void serve() {
        // Bounded: a test lasts seconds; the loop ends with the object.
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            // The 20 ms limit brings the loop back to its check of stop_ when nobody connects. A
            // bare accept would block, and the join in the destructor would never return.
            if (::poll(&p, 1, 20) <= 0) continue;
            int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) continue;
            // Counted on accept, before anything is read, so a client that connects and sends
            // nothing counts too.
            ++connections_;
            // Read what the client sends (up to a moment), then answer.
            char buffer[4096];
            pollfd in{fd, POLLIN, 0};
            // Waits up to 200 ms for the request. Its content is ignored, since the answer does
            // not depend on it.
            if (::poll(&in, 1, 200) > 0) (void)::recv(fd, buffer, sizeof buffer, 0);
            // The descriptor is kept, not closed: a close would give the client an error at once,
            // while an open, silent connection makes it run into its own timeout.
            if (answer_.empty()) {
                open_.push_back(fd);
                continue;
            }
            (void)::send(fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
            // Closing marks the end of the answer. A body shorter than its Content-Length then
            // shows as cut off at once, without waiting for a timeout.
            if (closeAfter_) {
                ::shutdown(fd, SHUT_RDWR);
                ::close(fd);
            } else {
                open_.push_back(fd);
            }
        }
    }

    std::string answer_;
    bool closeAfter_;
    int listener_ = -1;
    int port_ = 0;
    // Both atomics cross threads: the test's thread sets stop_ for the server's thread, and
    // connections_ goes the other way.
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    // Filled by the serving thread and read by the destructor after the join, so it needs no lock.
    std::vector<int> open_;
    std::thread thread_;
};

// Content-Length is taken from the body, so the framing is right and just the status or the
// content is odd. Each header in extra must bring its own line end, because the blank line that
// ends the headers follows directly.
std::string httpAnswer(const std::string& status, const std::string& body,
                       const std::string& extra = {}) {
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + extra + "\r\n" + body;
}

// What one operation reported. Successes and failures are counted, not flagged, so that a second
// callback shows up.
struct Counted {
    int successes = 0;
    int failures = 0;
    store::StoreFailure last;
};

// Every operation of the store once; true when each ended in exactly one failure.
void expectEveryOperationFails(engine::Engine& e, store::DocumentStore& store,
                               double realLimitMs = 10000) {
    // One slot per operation, in the order of the calls below: 0 insert, 1 list, 2 fetch, 3 merge,
    // 4 remove. "operation 3" in a failed check therefore means mergeKeys.
    std::vector<Counted> counts(5);
    // Builds the failure handler for slot i. The handler runs after this call has returned, so it
    // holds its own copy of i, while counts is shared by reference.
    auto failure = [&counts](int i) {
        return [&counts, i](const store::StoreFailure& f) {
            ++counts[i].failures, counts[i].last = f;
        };
    };
    store.insertDocument(
        "veskDB", "c", {{"x", 1}}, [&](const store::StoredDocument&) { ++counts[0].successes; },
        failure(0));
    store.listDocuments(
        "veskDB", "c", [&](const std::vector<store::StoredDocument>&) { ++counts[1].successes; },
        failure(1));
    store.fetchDocument(
        "veskDB", "c", "id", [&](const store::StoredDocument&) { ++counts[2].successes; },
        failure(2));
    store.mergeKeys(
        "veskDB", "c", "id", {{"x", 2}}, [&] { ++counts[3].successes; }, failure(3));
    store.removeDocument(
        "veskDB", "c", "id", [&] { ++counts[4].successes; }, failure(4));
    auto start = std::chrono::steady_clock::now();
    // A success ends the wait as well as a failure does, so a wrongly successful call is reported
    // by the counts below and not as a call that never answered.
    bool all = e.runUntil(
        [&] {
            for (const auto& c : counts) {
                if (c.successes + c.failures == 0) return false;
            }
            return true;
        },
        realLimitMs);
    ASSERT_TRUE(all) << "a call never answered";
    double tookMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(tookMs, realLimitMs);
    // Gives a second callback of the same operation time to arrive before the exact counts are
    // checked.
    e.advance(200);
    for (std::size_t i = 0; i < counts.size(); ++i) {
        EXPECT_EQ(counts[i].successes, 0) << "operation " << i;
        EXPECT_EQ(counts[i].failures, 1) << "operation " << i;
        EXPECT_FALSE(counts[i].last.message.empty()) << "operation " << i;
    }
}

// A null store fails the check with the factory's reason. The tests declare the engine before the
// store, so the store is destroyed first.
std::unique_ptr<store::DocumentStore> storeAt(engine::Engine& e, const std::string& address,
                                              long timeoutMs = 400) {
    store::CouchOptions options;
    options.requestTimeoutMs = timeoutMs;
    std::string error;
    auto store = store::makeCouchStore(
        store::StoreSettings{address, std::string(64, '1'), std::string(64, '2')}, e.http(), e,
        e.log(), &error, options);
    EXPECT_NE(store, nullptr) << error;
    return store;
}

TEST(CouchFailure, AStoreThatIsDownFailsEveryCallAtOnce) {
    engine::Engine e(engine::EngineConfig{});
    auto store = storeAt(e, "http://127.0.0.1:" + std::to_string(freeLoopbackPort()), 5000);
    // The limit of 4000 ms is below the store's request timeout of 5000 ms, so calls that failed
    // merely by running into that timeout would not pass.
    expectEveryOperationFails(e, *store, 4000);
}

TEST(CouchFailure, AStoreThatNeverAnswersTimesOut) {
    engine::Engine e(engine::EngineConfig{});
    TinyServer silent("");
    auto store = storeAt(e, silent.address(), 300);
    expectEveryOperationFails(e, *store, 5000);
    // Shows that the store did reach the server, so the failures are not from a connection that
    // was never made.
    EXPECT_GE(silent.connections(), 1);
}

TEST(CouchFailure, RubbishAnswersFailCleanly) {
    // Each answer must fail all five operations, whatever its status says. Among them are valid
    // JSON of the wrong shape (rows as a number, revisions that are not strings), a redirect, and
    // a body announced as 100000 bytes that stops after 10.
    const std::vector<std::string> answers = {
        "this is not HTTP at all\r\n\r\n",
        httpAnswer("200 OK", "{not json"),
        httpAnswer("200 OK", "[1,2,3]"),
        httpAnswer("200 OK", "{\"rows\": 5, \"ok\": true, \"rev\": 7, \"_rev\": {}}"),
        httpAnswer("200 OK", "{\"rows\": [{\"id\": \"zzz:1\", \"doc\": {\"body\": {}}}]}"),
        httpAnswer("201 Created", ""),
        httpAnswer("500 Internal Server Error", "<html>oops</html>"),
        httpAnswer("302 Found", "", "Location: http://127.0.0.2:1/\r\n"),
        "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n{\"rows\": [",
        std::string(200000, '\0'),
    };
    for (const auto& answer : answers) {
        // Cut to 40 characters because the last answer is 200000 zero bytes long.
        SCOPED_TRACE(answer.substr(0, 40));
        engine::Engine e(engine::EngineConfig{});
        TinyServer rubbish(answer);
        auto store = storeAt(e, rubbish.address(), 1000);
        expectEveryOperationFails(e, *store);
    }
}

TEST(CouchFailure, DestroyingTheStoreWithCallsUnderWayRunsNoCallback) {
    engine::Engine e(engine::EngineConfig{});
    TinyServer silent("");
    int calls = 0;
    {
        // The inner block destroys the store while its request is unanswered: the server stays
        // silent, and the 100 ms of the advance are well short of the 2000 ms timeout.
        auto store = storeAt(e, silent.address(), 2000);
        store->listDocuments(
            "veskDB", "c", [&](const std::vector<store::StoredDocument>&) { ++calls; },
            [&](const store::StoreFailure&) { ++calls; });
        e.advance(100);
    }
    // Destroying the store must also withdraw its request from the engine's HTTP client, which
    // lives on.
    EXPECT_EQ(e.http().pending(), 0u);
    // The condition is never true, so this simply keeps the engine running for 300 ms, in which a
    // stray callback would be counted.
    e.runUntil([] { return false; }, 300);
    EXPECT_EQ(calls, 0);
}

TEST(CouchFailure, BadNamesFailOnALaterTurnNotInsideTheCall) {
    engine::Engine e(engine::EngineConfig{});
    auto store = storeAt(e, "http://127.0.0.1:1");
    int failures = 0;
    // Stays true until all seven calls have returned. A handler run from within a call would see
    // it true and fail the check.
    bool inside = true;
    auto fail = [&](const store::StoreFailure& f) {
        EXPECT_FALSE(inside);
        EXPECT_EQ(f.appErrorCode, store::couch::kBadArgument);
        ++failures;
    };
    // Each call has one bad argument: an empty database name, an empty collection, an array as
    // body, an empty id, a number to merge, an empty id again, and a name of 300 characters.
    store->insertDocument(
        "", "c", json::object(), [](const store::StoredDocument&) {}, fail);
    store->insertDocument(
        "veskDB", "", json::object(), [](const store::StoredDocument&) {}, fail);
    store->insertDocument(
        "veskDB", "c", json::array(), [](const store::StoredDocument&) {}, fail);
    store->fetchDocument(
        "veskDB", "c", "", [](const store::StoredDocument&) {}, fail);
    store->mergeKeys(
        "veskDB", "c", "id", 5, [] {}, fail);
    store->removeDocument(
        "veskDB", "c", "", [] {}, fail);
    store->listDocuments(
        std::string(300, 'a'), "c", [](const std::vector<store::StoredDocument>&) {}, fail);
    inside = false;
    // A single frame must deliver all seven failures. The expected code is kBadArgument, so an
    // error from trying to connect would not pass.
    e.frame();
    EXPECT_EQ(failures, 7);
}

// The HTTP client itself: one callback per request, cancel means none, header values stay out
// of the log.
TEST(CurlHttp, EveryRequestEndsOnceAndCancelledOnesNever) {
    engine::Engine e(engine::EngineConfig{});
    TinyServer ok(httpAnswer("200 OK", "{\"fine\": true}"));
    auto& http = e.http();
    int answered = 0;
    int cancelledCalls = 0;
    engine::HttpResponse last;
    for (int i = 0; i < 5; ++i) {
        engine::HttpRequest r;
        r.url = ok.address() + "/x";
        r.timeoutMs = 3000;
        http.request(r, [&](const engine::HttpResponse& resp) { ++answered, last = resp; });
    }
    engine::HttpRequest r;
    r.url = ok.address() + "/y";
    auto id = http.request(r, [&](const engine::HttpResponse&) { ++cancelledCalls; });
    // Cancelled before the engine has had a turn, so its callback must not run even though the
    // server would answer.
    http.cancel(id);
    ASSERT_TRUE(e.runUntil([&] { return answered == 5; }, 5000));
    // The wait above ends at the fifth answer. This extra time would let a sixth one, or the
    // cancelled one, show itself.
    e.runUntil([] { return false; }, 100);
    EXPECT_EQ(answered, 5);
    EXPECT_EQ(cancelledCalls, 0);
    EXPECT_EQ(last.status, 200);
    EXPECT_EQ(last.body, "{\"fine\": true}");
    EXPECT_EQ(http.pending(), 0u);
}

TEST(CurlHttp, FailuresCarryAReasonAndNoHeaderValue) {
    engine::Engine e(engine::EngineConfig{});
    auto& http = e.http();
    const std::string secretValue = "Bearer s3cr3t-value-that-must-not-show";
    std::vector<engine::HttpResponse> got;
    bool inside = false;
    // A port from freeLoopbackPort, a scheme other than HTTP, text that is no URL, and a URL with
    // a user and password. The first and last also carry words that must stay out of the log.
    for (const std::string& url :
         {"http://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/a?token=hidden",
          std::string("ftp://127.0.0.1/x"), std::string("not a url"),
          std::string("http://user:pw@127.0.0.1:1/")}) {
        engine::HttpRequest r;
        r.url = url;
        r.timeoutMs = 2000;
        r.headers.emplace_back("Authorization", secretValue);
        // Raised just around the call: even a URL that can be refused at once must report through
        // a later turn.
        inside = true;
        http.request(r, [&](const engine::HttpResponse& resp) {
            EXPECT_FALSE(inside);
            got.push_back(resp);
        });
        inside = false;
    }
    ASSERT_TRUE(e.runUntil([&] { return got.size() == 4; }, 5000));
    for (const auto& resp : got) {
        // Status 0 means that no HTTP answer came. The reason is in error instead.
        EXPECT_EQ(resp.status, 0);
        EXPECT_FALSE(resp.error.empty());
    }
    for (const auto& line : e.log().lines()) {
        EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
        EXPECT_EQ(line.find("hidden"), std::string::npos) << line;
        EXPECT_EQ(line.find("pw@"), std::string::npos) << line;
    }
}

// A real-time loop waits between its frames in idleUntil: an answer, or work posted from another
// thread, is handed over as it comes, in a turn that does not move the clock, and the wait still
// lasts until the time asked.
TEST(CurlHttp, BetweenFramesAnAnswerAndAPostFromAnotherThreadAreTakenAsTheyCome) {
    using Clock = std::chrono::steady_clock;
    engine::Engine e(engine::EngineConfig{});
    TinyServer ok(httpAnswer("200 OK", "{}"));
    engine::HttpRequest r;
    r.url = ok.address() + "/x";
    r.timeoutMs = 3000;
    // Starts at -1 to tell the outcomes apart: -1 is no answer, 0 an answer during the wait, and
    // more than 0 an answer after the clock had moved.
    double answeredOnClock = -1;
    e.http().request(r, [&](const engine::HttpResponse& resp) {
        EXPECT_EQ(resp.status, 200);
        answeredOnClock = e.now();
    });
    auto until = Clock::now() + std::chrono::milliseconds(1500);
    e.idleUntil(until);
    EXPECT_EQ(answeredOnClock, 0) << "not handed over while the loop waited";
    EXPECT_GE(Clock::now(), until);

    bool ran = false;
    std::thread other([&] {
        // The delay lets the main thread enter idleUntil first, so that the post arrives in the
        // middle of the wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        e.postFromAnyThread([&] { ran = true; });
    });
    e.idleUntil(Clock::now() + std::chrono::milliseconds(1500));
    other.join();
    EXPECT_TRUE(ran) << "not taken while the loop waited";
    EXPECT_EQ(e.now(), 0);
}

TEST(CurlHttp, RedirectsAreNotFollowed) {
    engine::Engine e(engine::EngineConfig{});
    TinyServer target(httpAnswer("200 OK", "{\"moved\": true}"));
    // A 307 asks the client to repeat the same method and body elsewhere, so following it would
    // send the PUT to target. That server really listens, so a followed redirect would show as
    // status 200 and a connection there.
    TinyServer redirect(httpAnswer("307 Temporary Redirect", "",
                                   "Location: " + target.address() + "/elsewhere\r\n"));
    engine::HttpRequest r;
    r.method = "PUT";
    r.url = redirect.address() + "/doc";
    r.body = "{}";
    engine::HttpResponse got;
    bool done = false;
    e.http().request(r, [&](const engine::HttpResponse& resp) { got = resp, done = true; });
    ASSERT_TRUE(e.runUntil([&] { return done; }, 5000));
    EXPECT_EQ(got.status, 307);
    EXPECT_EQ(target.connections(), 0);
}

}  // namespace
}  // namespace vesk::testing
