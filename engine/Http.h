#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vesk::engine {

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Every request ends: with an answer, or with a failure after this long.
    long timeoutMs = 15000;
    // A long poll, which the server holds until something changes: not counted by pending(), so
    // that whoever waits for the answers under way does not wait for it.
    bool heldUntilChange = false;
    // Above 0: an answer body longer than this is not taken (the transfer stops there and fails
    // as "answer too large"), for answers whose size anyone could choose.
    std::size_t maxBodyBytes = 0;
};

struct HttpResponse {
    // 0 when no answer came (connection refused, time-out, bad address); `error` says why.
    long status = 0;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string error;

    bool ok() const { return status >= 200 && status < 300; }
};

using HttpRequestId = std::uint64_t;

// Asynchronous HTTP: request() returns at once; the callback runs later on the loop, exactly once,
// unless the request is cancelled first. Header values (credentials) are never logged.
class Http {
  public:
    virtual ~Http() = default;
    virtual HttpRequestId request(HttpRequest request,
                                  std::function<void(const HttpResponse&)> done) = 0;
    virtual void cancel(HttpRequestId id) = 0;
    // Requests still waiting for an answer, long polls under way left out.
    virtual std::size_t pending() const = 0;
    // Called by the loop every frame: moves the transfers on and runs the callbacks of finished
    // ones. Never blocks.
    virtual void poll() = 0;
    // Between frames: waits until `until`, or less once a transfer has something to take in or
    // wake() was called. True when it came back before `until`.
    virtual bool waitUntil(std::chrono::steady_clock::time_point until) = 0;
    // Ends the wait under way, or the next one, at once. From any thread.
    virtual void wake() = 0;
};

}  // namespace vesk::engine
