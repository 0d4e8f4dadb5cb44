#pragma once
// Opens the accounts devices sign up on an operator's server, as they arrive: follows the change
// feed of `_users` with the server administrator's credential and opens every store user named
// by an account code (`openPlayerAccount`: the role "player" and its ledger's database), one at
// a time. Opening is idempotent, so a start walks every user once from the beginning of the
// feed, which also finishes an opening an earlier run was stopped in.
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "engine/Http.h"
#include "engine/Lifetime.h"
#include "engine/Log.h"
#include "engine/TaskQueue.h"
#include "engine/Timers.h"
#include "store/StoreFactory.h"
#include "store/couch/CouchOperator.h"

namespace vesk::store {

namespace couch {
class Client;
}

class SignUpFollower {
  public:
    // `opened` hears of every account it opened or found open, and of every failure.
    using Opened = std::function<void(const std::string& accountCode, const OperatorResult&)>;
    SignUpFollower(const StoreSettings& admin, std::string database, engine::Http& http,
                   engine::TaskQueue& loop, engine::Timers& timers, engine::Log& log,
                   Opened opened);
    ~SignUpFollower();
    SignUpFollower(const SignUpFollower&) = delete;
    SignUpFollower& operator=(const SignUpFollower&) = delete;

    // False (and `error`) when the credential or address is not usable.
    bool start(std::string* error);
    // No opening is begun from now on; `idle()` once the one under way has finished.
    void stop() { stopping_ = true; }
    bool idle() const { return !opening_; }

  private:
    void poll();
    void pollLater();
    void openNext();

    StoreSettings admin_;
    std::string database_;
    engine::Http& http_;
    engine::TaskQueue& loop_;
    engine::Timers& timers_;
    engine::Log& log_;
    Opened opened_;
    std::unique_ptr<couch::Client> client_;
    std::string since_ = "0";
    std::deque<std::string> waiting_;
    std::set<std::string> queued_;
    bool opening_ = false;
    bool stopping_ = false;
    int failures_ = 0;
    engine::TimerId timer_ = 0;
    engine::Lifetime lifetime_;
};

}  // namespace vesk::store
