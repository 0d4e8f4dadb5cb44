#pragma once
// A withdrawal on an operator's server, where only the house moves money: the device asks the
// house (a document of "withdrawalAsk" naming its account) and shows what the house answers.
// The house debits the whole balance, or refuses and says why (account/HouseRequests.h).
#include <memory>
#include <optional>
#include <string>

#include "account/Withdrawal.h"
#include "engine/Engine.h"
#include "engine/Lifetime.h"

namespace vesk::account {

// How long the device looks for the house's answer, and how often.
inline constexpr double kHouseAnswerWaitMs = 120000;
inline constexpr double kHouseAnswerPollMs = 1000;

// The line the player is shown for a refusal the house gave with `reason`.
std::string refusalLine(const std::string& reason);

class HouseWithdrawalFlow {
  public:
    explicit HouseWithdrawalFlow(WithdrawalContext context);
    ~HouseWithdrawalFlow();
    HouseWithdrawalFlow(const HouseWithdrawalFlow&) = delete;
    HouseWithdrawalFlow& operator=(const HouseWithdrawalFlow&) = delete;

    void setHooks(WithdrawalHooks hooks) { hooks_ = std::move(hooks); }

    // As WithdrawalFlow's: true when a withdrawal may begin; withdraw() after the feedback.
    bool tapped();
    // Asks the house, then looks for its answer until it comes or kHouseAnswerWaitMs pass.
    void withdraw();
    void abandonTap() { underWay_ = false; }
    bool underWay() const { return underWay_; }

  private:
    void lookForAnswer(const std::string& askId, double waitedMs);
    void answered(const nlohmann::json& answer);
    engine::Log& log() { return context_.engine.log(); }

    WithdrawalContext context_;
    WithdrawalHooks hooks_;
    bool underWay_ = false;
    engine::TimerId timer_ = 0;
    engine::Lifetime lifetime_;
};

}  // namespace vesk::account
