#pragma once
// A device's side of funding on an operator's server, where the house alone talks to the payment
// service and writes money: the device asks the house for a payment, is told where the player
// approves it, and tells the house when the player has (or has cancelled). It never holds the
// payment service's credentials and never writes a ledger.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/Engine.h"
#include "store/DocumentStore.h"

namespace vesk::account {

struct HouseFundingOffer {
    std::string requestId;
    std::string paymentId;
    std::string approvalUrl;
};

struct HouseFundingTimes {
    // How long the house has to answer a request with an offer.
    double offerMs = 60000;
    // How long, after the approval, the house has to say the payment is credited.
    double creditMs = 120000;
    // Between two readings of the house's answer when the store has no change feed.
    double pollMs = 250;
};

class HouseFunding {
  public:
    HouseFunding(engine::Engine& engine, store::DocumentStore& store, std::string database,
                 std::string accountCode, HouseFundingTimes times = {});
    ~HouseFunding();
    HouseFunding(const HouseFunding&) = delete;
    HouseFunding& operator=(const HouseFunding&) = delete;

    // Asks for `amount` dollars; the browser is to come back to `returnUrl` or `cancelUrl` (this
    // device's loopback listener). `done` gets the house's offer, or nothing (and why) when the
    // house refused or did not answer in time. One request at a time: a new one ends the last.
    void ask(int amount, const std::string& returnUrl, const std::string& cancelUrl,
             std::function<void(std::optional<HouseFundingOffer>, const std::string& why)> done);
    // The player approved the offered payment as `payerId`: the house executes, checks and
    // credits it. `done` gets true once the house says it is credited, false when it refused it,
    // nothing when it did not say in time (the house still finishes it; the balance shows it).
    void approved(const std::string& payerId, std::function<void(std::optional<bool>)> done);
    // The player cancelled at the payment service: the house closes the request.
    void cancelled();

  private:
    struct Core;
    std::shared_ptr<Core> core_;
};

}  // namespace vesk::account
