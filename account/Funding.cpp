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
    chains_ = 0;
    fundingPosted_ = false;
    lastPayerEmail_ = kNoPayerEmail;
    verification_ = FundingVerification{};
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
    int approved = 0;
    if (responseText) {
        auto answer = nlohmann::json::parse(*responseText, nullptr, false);
        if (answer.is_object()) {
            for (const auto& [key, value] : answer.items()) {
                if (!value.is_object()) continue;
                auto id = value.find("id");
                if (id != value.end() && id->is_string()) lastPaymentId_ = id->get<std::string>();
                auto state = value.find("state");
                if (state != value.end() && *state == "approved") ++approved;
            }
        } else {
            log().info("funding: the sheet's answer is not a JSON object");
        }
    }
    if (approved == 0) {
        endAttempt();
        return;
    }
    chains_ = approved;
    for (int i = 0; i < approved; ++i)
        requestToken(attempt);
}

void FundingFlow::requestToken(unsigned attempt) {
    auto base = usableRestBase(context_.settings.restBaseAddress);
    if (!base) {
        log().info("funding: the payment service's address is not a usable https address");
        context_.engine.post(lifetime_.guard([this, attempt] { chainEnded(attempt); }));
        return;
    }
    const PaymentServiceSettings& s = context_.settings;
    log().addSecret(s.productionClientSecret);
    log().addSecret(basicCredentials(s.productionClientId, s.productionClientSecret));
    context_.engine.http().request(tokenRequest(*base, s),
                                   lifetime_.guard([this, attempt](const engine::HttpResponse& r) {
                                       tokenAnswered(attempt, r);
                                   }));
}

void FundingFlow::tokenAnswered(unsigned attempt, const engine::HttpResponse& response) {
    if (!current(attempt)) return;
    std::optional<std::string> token;
    if (response.ok() && !response.body.empty()) token = accessTokenOf(response.body);
    auto base = usableRestBase(context_.settings.restBaseAddress);
    if (!token || !base || !lastPaymentId_) {
        log().info("funding: no access token (HTTP " + std::to_string(response.status) + ")");
        chainEnded(attempt);
        return;
    }
    log().addSecret(*token);
    context_.engine.http().request(lookupRequest(*base, *lastPaymentId_, *token),
                                   lifetime_.guard([this, attempt](const engine::HttpResponse& r) {
                                       lookupAnswered(attempt, r);
                                   }));
}

void FundingFlow::lookupAnswered(unsigned attempt, const engine::HttpResponse& response) {
    if (!current(attempt)) return;
    if (response.ok() && !response.body.empty()) {
        auto answer = nlohmann::json::parse(response.body, nullptr, false);
        if (answer.is_discarded()) {
            log().info("funding: the payment lookup is not JSON");
        } else {
            verification_.amount = amount_;
            verification_.paymentId = lastPaymentId_;
            walkPayment(answer, verification_, [this, attempt] { verified(attempt); });
            lastPayerEmail_ = verification_.payerEmail;
        }
    } else {
        log().info("funding: the payment lookup failed (HTTP " + std::to_string(response.status) +
                   ")");
    }
    chainEnded(attempt);
}

void FundingFlow::verified(unsigned attempt) {
    if (fundingPosted_ || !current(attempt) || !lastPaymentId_) return;
    fundingPosted_ = true;
    credit(amount_, *lastPaymentId_, verification_.payerEmail);
}

void FundingFlow::credit(int amount, const std::string& paymentId, const std::string& payerEmail) {
    if (!credited_.insert(paymentId).second) {
        log().info("funding: this payment was credited already in this run; not again");
        return;
    }
    // A payment the ledger already holds is never credited again, however it came back.
    context_.store.listDocuments(
        context_.database, ledgerCollection(context_.accountCode),
        lifetime_.guard([this, amount, paymentId,
                         payerEmail](const std::vector<store::StoredDocument>& documents) {
            if (ledgerHoldsCredit(documents, paymentId)) {
                log().info("funding: the ledger holds this payment already; not credited again");
                return;
            }
            // A credit left unconfirmed by an earlier run is still being sent: it is not in the
            // ledger yet, but it will be.
            if (context_.postings &&
                context_.postings->holds([this, &paymentId](const PreparedPosting& p) {
                    auto id = p.body.find("paymentID");
                    return p.collection.empty() && p.accountCode == context_.accountCode &&
                           p.amount > 0 && id != p.body.end() && *id == paymentId;
                })) {
                log().info("funding: a credit of this payment is still being sent; not again");
                return;
            }
            LedgerAccess ledger{context_.store, context_.random, &log(), context_.database,
                                context_.postings};
            postTransaction(ledger,
                            Posting{amount, context_.accountCode, settingsDescription(amount),
                                    payerEmail, paymentId},
                            lifetime_.guard([this, amount] {
                                context_.accountBalance += amount;
                                if (hooks_.showBalance) hooks_.showBalance();
                            }),
                            lifetime_.guard([this, paymentId](const std::string&) {
                                // Not stored: a later look-up of the same payment may credit it.
                                credited_.erase(paymentId);
                            }));
        }),
        lifetime_.guard([this, paymentId](const store::StoreFailure& f) {
            // Without the ledger there is no telling whether this payment is in it already.
            log().info("funding: the ledger could not be read, nothing credited: " + f.message);
            credited_.erase(paymentId);
        }));
}

void FundingFlow::chainEnded(unsigned attempt) {
    if (!current(attempt)) return;
    if (--chains_ <= 0) endAttempt();
}

void FundingFlow::endAttempt() {
    paymentPending_ = false;
    chains_ = 0;
    if (hooks_.hideWaitOverlay) hooks_.hideWaitOverlay();
}

bool ledgerHoldsCredit(const std::vector<store::StoredDocument>& documents,
                       const std::string& paymentId) {
    for (const auto& doc : documents) {
        if (!doc.body.is_object()) continue;
        auto id = doc.body.find("paymentID");
        if (id == doc.body.end() || !id->is_string() || *id != paymentId) continue;
        auto information = doc.body.find("information");
        if (information == doc.body.end()) continue;
        auto amount = amountOfInformation(*information);
        if (amount && *amount > 0) return true;
    }
    return false;
}

}  // namespace vesk::account
