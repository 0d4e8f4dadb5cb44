#pragma once
// The house's funding desk. A device asks for 10, 50 or 100 dollars (account/HouseRequests.h);
// the house creates the payment at the payment service, tells the device where the player
// approves it, and once the device says the player approved, executes it, looks it up, checks it
// (the walk and the facts at their own places) and credits "account funds" under the payment's
// claim, once across all accounts. Every step is written into the house's journal before the next
// one is taken, so a house killed anywhere and started again finishes each request once.
#include <map>
#include <memory>
#include <string>

#include "house/House.h"

namespace vesk::house {

// The journal's steps of one funding request, in order.
inline constexpr const char* kReceived = "received";      // taken on; no payment yet
inline constexpr const char* kCreated = "created";        // the payment exists; the device was told
inline constexpr const char* kApproved = "approved";      // the player approved it (payer id known)
inline constexpr const char* kExecuted = "executed";      // the service took it
inline constexpr const char* kVerified = "verified";      // looked up and checked; credit fixed
inline constexpr const char* kCreditedStep = "credited";  // the credit is in the ledger
inline constexpr const char* kRefusedStep = "refused";    // ends without money
inline constexpr const char* kDone = "done";              // the device was told; closed

class FundingDesk final : public Desk {
  public:
    // `stopAfter`, for tests: the desk stops still (as a house killed there) once its journal
    // holds this step for a request.
    explicit FundingDesk(std::string stopAfter = {});
    ~FundingDesk() override;

    std::string name() const override { return "funding"; }
    std::vector<std::string> collections() const override;
    void start(HouseContext& house, std::function<void()> ready) override;
    void handle(const std::string& collection, const store::StoredDocument& document) override;
    bool wants(const std::string& collection, const std::string& documentId) const override;
    std::size_t open() const override;

    // The journal's id of a funding request.
    static std::string journalId(const std::string& requestId);

  private:
    struct Core;
    std::shared_ptr<Core> core_;
};

}  // namespace vesk::house
