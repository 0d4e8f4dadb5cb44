#pragma once
// Funding the account: the player picks 10, 50 or 100 dollars, the payment sheet takes the
// payment, and only a payment that the payment service itself confirms (looked up by its id and
// checked condition by condition) is credited to the ledger, once. The look-up and the credit are
// the payment settler's (PaymentSettler.h), which goes on after the attempt has ended until every
// payment the game has heard of is credited or known not taken.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account/PaymentService.h"
#include "account/PaymentSettler.h"
#include "account/PaymentSheet.h"
#include "engine/Engine.h"
#include "engine/Lifetime.h"

namespace vesk::account {

// What the flow needs of the running app. The references outlive the flow.
struct FundingContext {
    engine::Engine& engine;
    const std::string& accountCode;
    bool& payPalIsOK;
    PaymentServiceSettings settings;
    // The app's one settler: it journals, looks up and credits every payment.
    PaymentSettler& payments;
};

// What the flow shows on the screen; each may be empty (the screen is not shown).
struct FundingHooks {
    std::function<void()> showWaitOverlay;
    std::function<void()> hideWaitOverlay;
};

class FundingFlow {
  public:
    FundingFlow(FundingContext context, std::shared_ptr<PaymentSheet> sheet);
    ~FundingFlow();
    FundingFlow(const FundingFlow&) = delete;
    FundingFlow& operator=(const FundingFlow&) = delete;

    void setHooks(FundingHooks hooks) { hooks_ = std::move(hooks); }

    // The screen's entry: the sheet is configured once per run.
    void screenEntered();
    // A tap on a funding button: the overlay goes up and a new attempt begins. False (nothing
    // happens) while an attempt is under way.
    bool begin(int amount);
    // After the button's feedback: the sheet is shown for the attempt's amount.
    void showSheet();

    // The button's feedback never finished (the screen was left): the attempt ends unshown.
    void abandonBeforeSheet();

    bool paymentPending() const { return paymentPending_; }
    const std::optional<std::string>& lastPaymentId() const { return lastPaymentId_; }
    const std::string& lastPayerEmail() const { return lastPayerEmail_; }

    // The sheet's short description for an amount's button.
    static std::string shortDescription(int amount);

  private:
    void sheetAnswered(unsigned attempt, const std::optional<std::string>& responseText);
    void endAttempt();
    bool current(unsigned attempt) const { return attempt == attempt_ && paymentPending_; }
    engine::Log& log() { return context_.engine.log(); }

    FundingContext context_;
    std::shared_ptr<PaymentSheet> sheet_;
    FundingHooks hooks_;
    // Answers that arrive after the flow is gone touch nothing.
    engine::Lifetime lifetime_;

    bool paymentPending_ = false;
    unsigned attempt_ = 0;
    int amount_ = 0;
    std::optional<std::string> lastPaymentId_;
    std::string lastPayerEmail_ = kNoPayerEmail;
};

}  // namespace vesk::account
