#pragma once
// The HTTP side of the hosted backend: the server's address, the credentials and one request at a
// time turned into a parsed answer. The credentials go only into the Authorization header, which
// is never logged.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/Http.h"
#include "engine/Log.h"
#include "store/DocumentStore.h"
#include "store/TimeStamp.h"

namespace vesk::store {

struct StoreSettings;

namespace couch {

using store::ErrorCode;
using store::kBadAnswer;
using store::kBadArgument;
using store::kErrorAnswer;
using store::kLostRace;
using store::kNoAnswer;

struct Answer {
    long status = 0;
    // The parsed body; null when it was empty or not JSON (`parsed` false then).
    nlohmann::json json;
    bool parsed = false;
    // The answer's text, kept only when it is an answer that did not parse as a whole (so that a
    // listing can still read the rows that do).
    std::string raw;
    // The answer was over the size the client takes (its text was not kept).
    bool tooLarge = false;
    std::string transportError;

    bool ok() const { return status >= 200 && status < 300; }
    // The server's own error word ("not_found", "conflict", ...), or empty.
    std::string errorWord() const;
};

class Client {
  public:
    // nullptr (and `error`) when the address or the keys are not usable.
    // Answers over `maxAnswerBytes` are not parsed: parsing takes several times the text's size,
    // so this keeps what one answer can cost well under the HTTP client's own limit.
    static std::unique_ptr<Client> make(const StoreSettings& settings, engine::Http& http,
                                        engine::Log& log, long timeoutMs, std::string* error,
                                        std::size_t maxAnswerBytes = kDefaultMaxAnswerBytes);
    static constexpr std::size_t kDefaultMaxAnswerBytes = 4u * 1024u * 1024u;
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // `path` starts with '/' and is already encoded. The callback runs later on the loop, unless
    // the client is destroyed or the request cancelled first (then it never runs); it may take
    // the answer's JSON apart. `timeoutMs` above 0 replaces the client's own time for this
    // request (a long poll's); `heldUntilChange` marks a long poll (engine::HttpRequest).
    // `maxAnswerBytes` above 0 lowers the client's own bound on the answer for this request: the
    // transfer stops there and the answer is `tooLarge`.
    engine::HttpRequestId send(const std::string& method, const std::string& path,
                               const std::optional<nlohmann::json>& body,
                               std::function<void(Answer&)> done, long timeoutMs = 0,
                               bool heldUntilChange = false, std::size_t maxAnswerBytes = 0);
    void cancel(engine::HttpRequestId id);

    engine::Log& log() { return log_; }

    // A failure for the log, from an answer that was not the one hoped for.
    static StoreFailure failure(const std::string& what, const Answer& answer);

  private:
    Client(engine::Http& http, engine::Log& log, std::string base, std::string authorization,
           long timeoutMs, std::size_t maxAnswerBytes);

    engine::Http& http_;
    engine::Log& log_;
    std::string base_;
    std::string authorization_;
    long timeoutMs_;
    std::size_t maxAnswerBytes_;
    std::set<engine::HttpRequestId> inFlight_;
};

// Whether the store's keys may go to this address: https, or plain http to a loopback host
// (localhost, 127.x.x.x, [::1]), where nothing between can read them.
bool mayCarryCredentials(const std::string& address);

using store::wallClockMs;

}  // namespace couch
}  // namespace vesk::store
