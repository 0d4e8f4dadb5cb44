#include "account/Funding.h"

namespace vesk::account {

FundingFlow::FundingFlow(FundingContext context, std::shared_ptr<PaymentSheet> sheet)
    : context_(std::move(context)), sheet_(std::move(sheet)) {}

FundingFlow::~FundingFlow() = default;

std::string FundingFlow::shortDescription(int amount) {
    return "Vesk Rummy Account Fund with USD " + std::to_string(amount);
}

void FundingFlow::screenEntered() {
    if (context_.payPalIsOK) return;
    if (sheet_) {
        const PaymentServiceSettings& s = context_.settings;
        sheet_->configure(PaymentSheetConfig{.productionClientId = s.productionClientId,
                                             .sandboxClientId = s.sandboxClientId,
                                             .acceptCreditCards = false,
                                             .merchantName = s.merchantName,
                                             .rememberUser = true,
                                             .environment = "production"});
    }
    context_.payPalIsOK = true;
}

bool FundingFlow::begin(int amount) {
    if (paymentPending_) return false;
    ++attempt_;
    paymentPending_ = true;
    amount_ = amount == 50 ? 50 : amount == 100 ? 100 : 10;
    lastPayerEmail_ = kNoPayerEmail;
    if (hooks_.showWaitOverlay) hooks_.showWaitOverlay();
    return true;
}

void FundingFlow::showSheet() {
    if (!paymentPending_) return;
    unsigned attempt = attempt_;
    auto answered = lifetime_.guard(
        [this, attempt](const std::optional<std::string>& text) { sheetAnswered(attempt, text); });
    if (!sheet_) {
        // No sheet on this platform: the attempt ends at once, with no answer.
        context_.engine.post([answered] {
            // A named empty answer: GCC 12 at -O3 mistakes a temporary one for uninitialised.
            const std::optional<std::string> noAnswer;
            answered(noAnswer);
        });
        return;
    }
    sheet_->showPayment(PaymentRequest{amount_, "USD", shortDescription(amount_)}, answered);
}

void FundingFlow::abandonBeforeSheet() {
    if (paymentPending_) endAttempt();
}

void FundingFlow::sheetAnswered(unsigned attempt, const std::optional<std::string>& responseText) {
    if (!current(attempt)) return;
    bool approved = false;
    if (responseText) {
        auto answer = nlohmann::json::parse(*responseText, nullptr, false);
        if (answer.is_object()) {
            for (const auto& [key, value] : answer.items()) {
                if (!value.is_object()) continue;
                auto id = value.find("id");
                if (id != value.end() && id->is_string()) lastPaymentId_ = id->get<std::string>();
                auto state = value.find("state");
                if (state != value.end() && *state == "approved") approved = true;
            }
        } else {
            log().info("funding: the sheet's answer is not a JSON object");
        }
    }
    if (approved && lastPaymentId_) {
        // The service may have taken it: written down first, so that it is looked up until it is
        // credited, whatever happens to this attempt or this run.
        if (!context_.payments.record(*lastPaymentId_, amount_, "approved", context_.accountCode))
            log().info("funding: the approved payment is settled in this run only");
        context_.payments.settle(*lastPaymentId_,
                                 lifetime_.guard([this, attempt](const SettleRound& r) {
                                     if (current(attempt)) lastPayerEmail_ = r.payerEmail;
                                 }));
    }
    // Every payment the game has heard of gets its round now, a payment whose sheet answered
    // nothing included (an execute whose answer was lost, or that answered about another id):
    // the attempt ends when all of them have had it.
    context_.payments.settleAll(lifetime_.guard([this, attempt] {
        if (current(attempt)) endAttempt();
    }));
}

void FundingFlow::endAttempt() {
    paymentPending_ = false;
    if (hooks_.hideWaitOverlay) hooks_.hideWaitOverlay();
}

}  // namespace vesk::account
