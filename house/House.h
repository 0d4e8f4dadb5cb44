#pragma once
// The house: the operator's service, the only writer of money on an operator's server. It follows
// the store's change feed on the collections devices write their requests to and hands every
// document that changed there to the desk that serves the collection. Each desk (funding, and
// whatever else the house answers) keeps its own journal in the store, so the house can be
// stopped or killed at any moment and, started again, finishes what it had begun.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "account/PaymentService.h"
#include "account/PostingQueue.h"
#include "common/Random.h"
#include "engine/Engine.h"
#include "engine/Lifetime.h"
#include "store/DocumentStore.h"

namespace vesk::house {

struct HouseSettings {
    std::string database = "veskDB";
    // The payment service's credentials: on this machine only, never on a device.
    account::PaymentServiceSettings payments;
    // One long poll of the change feed waits at most this long before it is asked again.
    long watchMs = 60000;
    // Without a change feed (or after it failed) every followed collection is listed this often.
    double pollMs = 2000;
    // The pause after a failed step: doubling from the first up to the longest.
    account::RetryPolicy retry{1000, 60000};
};

// What a desk may use: the running engine (loop, timers, HTTP, log), the house's store and its
// settings.
struct HouseContext {
    engine::Engine& engine;
    store::DocumentStore& store;
    common::RandomGenerator& random;
    const HouseSettings& settings;

    engine::Log& log() { return engine.log(); }
};

// One kind of request the house serves. A desk is handed every document of its collections that
// it may not have seen (changed, or found by a listing), as often as that happens: it must take
// each request on once, whatever it is handed again.
class Desk {
  public:
    virtual ~Desk() = default;
    // For the log.
    virtual std::string name() const = 0;
    // Collections of the shared database whose documents this desk is handed.
    virtual std::vector<std::string> collections() const = 0;
    // Once, when the house starts: take up what the journal says was under way. `ready` runs
    // when the desk may be handed documents (the journal is read); it is not handed any before.
    virtual void start(HouseContext& house, std::function<void()> ready) = 0;
    virtual void handle(const std::string& collection, const store::StoredDocument& document) = 0;
    // Whether a changed document is worth reading: a desk says no to what it removed itself,
    // whose change is only its own removal.
    virtual bool wants(const std::string& /*collection*/, const std::string& /*documentId*/) const {
        return true;
    }
    // How many requests it has under way (not finished), for the log and for tests.
    virtual std::size_t open() const = 0;
};

class House {
  public:
    House(engine::Engine& engine, store::DocumentStore& store, HouseSettings settings);
    ~House();
    House(const House&) = delete;
    House& operator=(const House&) = delete;

    // Before start().
    void addDesk(std::unique_ptr<Desk> desk);

    // Starts every desk, then follows their collections: the change feed first (a listing once
    // the feed is watched, for what came while the house was away), and a listing every
    // `pollMs` instead when the store has no feed or the feed fails.
    void start();
    // Stops following; answers still on their way find the house gone.
    void stop();

    std::size_t open() const;
    bool ready() const { return ready_; }
    const std::vector<std::unique_ptr<Desk>>& desks() const { return desks_; }

  private:
    struct Followed;
    void follow(Followed& f);
    void watch(Followed& f);
    void list(Followed& f);
    void fetchChanged(Followed& f, const std::vector<std::string>& ids);
    void poll(Followed& f);

    engine::Engine& engine_;
    store::DocumentStore& store_;
    HouseSettings settings_;
    common::RandomGenerator random_;
    HouseContext context_;
    std::vector<std::unique_ptr<Desk>> desks_;
    std::vector<std::unique_ptr<Followed>> followed_;
    bool started_ = false;
    bool ready_ = false;
    engine::Lifetime lifetime_;
};

}  // namespace vesk::house
