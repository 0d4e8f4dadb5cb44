#include "store/couch/CouchSignUps.h"

#include <algorithm>

#include "store/couch/CouchClient.h"
#include "store/couch/CouchNames.h"

namespace vesk::store {

namespace {

// One long poll of the feed waits this long for a sign-up; the request's own time is longer.
constexpr long kFeedWaitMs = 60000;
constexpr long kRequestMs = kFeedWaitMs + 30000;
constexpr double kFirstPauseMs = 1000;
constexpr double kLongestPauseMs = 60000;
constexpr const char* kUserPrefix = "org.couchdb.user:";

bool accountCodeName(const std::string& name) {
    return name.size() == 12 && name[0] >= '1' && name[0] <= '9' &&
           name.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

SignUpFollower::SignUpFollower(const StoreSettings& admin, std::string database, engine::Http& http,
                               engine::TaskQueue& loop, engine::Timers& timers, engine::Log& log,
                               Opened opened)
    : admin_(admin),
      database_(std::move(database)),
      http_(http),
      loop_(loop),
      timers_(timers),
      log_(log),
      opened_(std::move(opened)) {}

SignUpFollower::~SignUpFollower() {
    lifetime_.end();
    if (timer_) timers_.cancel(timer_);
}

bool SignUpFollower::start(std::string* error) {
    std::string why;
    client_ = couch::Client::make(admin_, http_, log_, kRequestMs, &why);
    if (!client_) {
        if (error) *error = why;
        return false;
    }
    poll();
    return true;
}

// What the feed says is only which users changed; each is read and opened by the
// administrator's own requests, so nothing a sign-up wrote but its name is trusted.
void SignUpFollower::poll() {
    std::string path = "/_users/_changes?feed=longpoll&timeout=" + std::to_string(kFeedWaitMs) +
                       "&since=" + couch::urlEncode(since_);
    client_->send("GET", path, std::nullopt, lifetime_.guard([this](couch::Answer& a) {
        if (!a.ok() || !a.parsed || !a.json.is_object()) {
            log_.info("sign-ups: the feed of _users failed: " +
                      couch::Client::failure("following _users", a).message);
            pollLater();
            return;
        }
        failures_ = 0;
        const nlohmann::json& results = a.json.value("results", nlohmann::json::array());
        for (const auto& row : results) {
            if (!row.is_object() || row.value("deleted", false)) continue;
            std::string id = row.value("id", "");
            if (id.rfind(kUserPrefix, 0) != 0) continue;
            std::string name = id.substr(std::string(kUserPrefix).size());
            // The house and the administrator's own users are no players.
            if (!accountCodeName(name) || queued_.count(name)) continue;
            queued_.insert(name);
            waiting_.push_back(name);
        }
        auto last = a.json.find("last_seq");
        if (last != a.json.end())
            since_ = last->is_string() ? last->get<std::string>() : last->dump();
        openNext();
        poll();
    }),
                  kRequestMs, true);
}

void SignUpFollower::pollLater() {
    ++failures_;
    double pause = kFirstPauseMs;
    for (int i = 1; i < failures_ && pause < kLongestPauseMs; ++i)
        pause *= 2;
    pause = std::min(pause, kLongestPauseMs);
    timer_ = timers_.once(pause, lifetime_.guard([this] {
        timer_ = 0;
        poll();
    }));
}

void SignUpFollower::openNext() {
    if (opening_ || stopping_ || waiting_.empty()) return;
    opening_ = true;
    std::string code = waiting_.front();
    waiting_.pop_front();
    openPlayerAccount(admin_, database_, code, http_, loop_, log_,
                      lifetime_.guard([this, code](const OperatorResult& result) {
                          opening_ = false;
                          // A user changed again later is opened again then; one that cannot
                          // be opened now is tried again at the next start.
                          queued_.erase(code);
                          if (opened_) opened_(code, result);
                          openNext();
                      }));
}

}  // namespace vesk::store
