/*
 * Takes a withdrawal from the tap to the house's answer. tapped() claims the underWay_ flag,
 * withdraw() writes the ask under a new id, lookForAnswer() polls for a document under that id,
 * and answered() updates the balance and runs the hooks. withdraw() does not check the flag
 * itself, so tapped() has to come first. A failed write, a timeout and an answer each release the
 * flag.
 */
#include "account/HouseWithdrawal.h"

#include "account/HouseRequests.h"

namespace vesk::account {

namespace requests = house;

// Looks for a known phrase in the reason, case-sensitively; an empty or unfamiliar reason gets the
// general line.
std::string refusalLine(const std::string& reason) {
    // The house's words are its own; the player is shown the game's.
    if (reason.find("below 100") != std::string::npos)
        return "Your balance is below $100: nothing was withdrawn";
    if (reason.find("on its way") != std::string::npos)
        return "A withdrawal of this account is on its way already";
    return "The withdrawal was refused: nothing was withdrawn";
}

HouseWithdrawalFlow::HouseWithdrawalFlow(WithdrawalContext context)
    : context_(std::move(context)) {}

HouseWithdrawalFlow::~HouseWithdrawalFlow() {
    // The callbacks capture `this`, so they are ended before the members go.
    lifetime_.end();
    if (timer_) context_.engine.timers().cancel(timer_);
}

bool HouseWithdrawalFlow::tapped() {
    if (underWay_) return false;
    underWay_ = true;
    return true;
}

void HouseWithdrawalFlow::withdraw() {
    store::DocumentStore& store = context_.store;
    std::string id = store.newDocumentId(requests::kWithdrawalAsks);
    store.insertDocumentWithId(
        context_.database, requests::kWithdrawalAsks, id,
        {{requests::kAccountCode, context_.accountCode}},
        lifetime_.guard([this, id](const store::StoredDocument&) {
            log().info("withdrawal: asked the house");
            lookForAnswer(id, 0);
        }),
        lifetime_.guard([this](const store::StoreFailure& f) {
            // Should the ask be stored after all, the house answers it; a second ask is then
            // refused while the first is on its way, so nothing is paid twice.
            log().info("withdrawal: the house could not be asked: " + f.message);
            underWay_ = false;
        }));
}

// Any failed read counts as no answer yet. `waitedMs` adds up only the pauses, not the time the
// reads take: with a pause of 1000 and a limit of 120000, the 121st failed read ends the search.
void HouseWithdrawalFlow::lookForAnswer(const std::string& askId, double waitedMs) {
    context_.store.fetchDocument(
        context_.database, requests::kWithdrawalAnswers, askId,
        lifetime_.guard([this](const store::StoredDocument& d) { answered(d.body); }),
        lifetime_.guard([this, askId, waitedMs](const store::StoreFailure&) {
            if (waitedMs >= kHouseAnswerWaitMs) {
                log().info("withdrawal: no answer from the house yet; it answers the ask later");
                underWay_ = false;
                return;
            }
            timer_ = context_.engine.timers().once(
                kHouseAnswerPollMs, lifetime_.guard([this, askId, waitedMs] {
                    // The timer has fired, so the destructor must not cancel its id.
                    timer_ = 0;
                    lookForAnswer(askId, waitedMs + kHouseAnswerPollMs);
                }));
        }));
}

void HouseWithdrawalFlow::answered(const nlohmann::json& answer) {
    // Released before the hooks run, so a hook may begin another withdrawal.
    underWay_ = false;
    std::string state = answer.is_object() ? answer.value(requests::kState, "") : "";
    if (state == requests::kWithdrawn) {
        log().info("withdrawal: the house has withdrawn the balance");
        // Runs before the balance is set to zero, while showBalance runs after it.
        if (hooks_.withdrawn) hooks_.withdrawn();
        context_.accountBalance = 0;
        if (hooks_.showBalance) hooks_.showBalance();
        return;
    }
    // Any state but "withdrawn", and an answer that is not an object, is treated as a refusal.
    std::string reason = answer.is_object() ? answer.value(requests::kReason, "") : "";
    log().info("withdrawal: the house refused: " + reason);
    // Only a whole number replaces the balance: 40 does, while 40.0 or "40" leaves it as it was.
    auto balance = answer.is_object() ? answer.find(requests::kBalance) : answer.end();
    if (balance != answer.end() && balance->is_number_integer()) {
        context_.accountBalance = balance->get<long long>();
        if (hooks_.showBalance) hooks_.showBalance();
    }
    if (hooks_.notWithdrawable) hooks_.notWithdrawable();
    if (hooks_.refused) hooks_.refused(refusalLine(reason));
}

}  // namespace vesk::account
