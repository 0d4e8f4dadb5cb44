#pragma once
// The payment sheet of the desktop, where the payment service has no sheet of its own: the game
// creates the payment through the REST interface, opens the approval page in the system browser,
// waits for the browser to come back to a loopback address of the game, executes the approved
// payment and answers as the phone sheets do: {"response": {"id": ..., "state": ...}}. A cancel,
// a browser that does not come back within 10 minutes of game time, or any failure answers with
// nothing; a payment created is written down first, so the game looks it up whatever the answer.
// On an operator's server the house creates, executes and credits the payment instead, and the
// sheet answers {"response": {"id": ..., "state": "credited"}} once the house has credited it.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "account/HouseFunding.h"
#include "account/PaymentService.h"
#include "account/PaymentSheet.h"
#include "engine/Engine.h"
#include "engine/Lifetime.h"
#include "engine/LoopbackListener.h"
#include "store/DocumentStore.h"

namespace vesk::account {

struct DesktopSheetOptions {
    PaymentServiceSettings settings;
    // Opens the approval address; the system browser when empty.
    std::function<bool(const std::string& url)> openBrowser;
    // How long the game waits for the browser to come back.
    double returnTimeoutMs = 10 * 60 * 1000;
    // Writes down a payment just created (its id and amount) before the player can pay it;
    // false when it could not be, and the browser is then not opened. Empty: nothing is written.
    std::function<bool(const std::string& paymentId, int amount)> recordCreated;
    // The store, when it may be an operator's: there the house takes the payment (the sheet asks
    // it through the store, and never calls the payment service itself). Nothing, or a store
    // not set up for an operator: the sheet pays through the service's REST interface.
    std::function<store::DocumentStore*()> houseStore;
    std::string database = "veskDB";
    std::function<std::string()> accountCode;
    // Runs once the house has credited a payment.
    std::function<void()> funded;
};

class DesktopPaymentSheet final : public PaymentSheet {
  public:
    DesktopPaymentSheet(engine::Engine& engine, DesktopSheetOptions options);
    ~DesktopPaymentSheet() override;

    void configure(const PaymentSheetConfig& config) override { config_ = config; }
    void showPayment(const PaymentRequest& request, PaymentListener listener) override;

  private:
    struct Attempt;
    void begin(bool throughHouse);
    void askHouse();
    std::string returnBase() const;
    void tokenAnswered(const engine::HttpResponse& r);
    void created(const engine::HttpResponse& r);
    engine::LoopbackAnswer browserCameBack(const engine::LoopbackRequest& r);
    void executed(const engine::HttpResponse& r);
    // Ends the attempt: the listener, the poller, the timer and the requests go; the sheet's
    // listener gets the answer on a later loop turn.
    void finish(const std::optional<std::string>& answer, const std::string& why);
    template <class F>
    void send(engine::HttpRequest r, F then);

    engine::Engine& engine_;
    DesktopSheetOptions options_;
    PaymentSheetConfig config_;
    std::unique_ptr<Attempt> attempt_;
    // The HTTP answers, the poller and the timer do nothing once the sheet is gone.
    engine::Lifetime lifetime_;
};

}  // namespace vesk::account
