/*
 * Connects the settings screen's funding and withdraw buttons to the account flows, and builds the
 * desktop payment sheet. A tap first has to be accepted by a flow, then plays the button's
 * feedback, and only when that ends does the sheet open or the withdrawal start. What the flows
 * report comes back through hooks, which reach the screen only between its entry and its leaving.
 * The flows are built at the first entry and outlast each visit, while the screen pointer, the
 * offer and the press flags are reset for every visit.
 */
#include "screens/SettingsMoney.h"

#include "account/DesktopPaymentSheet.h"
#include "account/Funding.h"
#include "account/HouseWithdrawal.h"
#include "account/Withdrawal.h"
#include "engine/Lifetime.h"
#include "table/ShowText.h"

namespace vesk::screens {

namespace {

class MoneyFlows final : public SettingsAccountFlows {
  public:
    MoneyFlows(app::App& app, std::shared_ptr<account::PaymentSheet> sheet)
        : app_(app), sheet_(std::move(sheet)) {}

    // The flows must exist before `funding_` is used, and `screen_` is set before the funding flow
    // is told of the entry so that a hook it calls from there finds the screen. The withdraw offer
    // starts off and waits for this visit's balance.
    void screenEntered(SettingsScreen& screen) override {
        build();
        screen_ = &screen;
        offered_ = false;
        funding_->screenEntered();
    }

    void fundingTapped(SettingsScreen& screen, engine::View& button, int amount) override {
        // `begin` claims the attempt before the feedback plays. If it refuses, nothing is animated
        // and no flag is set.
        if (!funding_->begin(amount)) return;
        // Marks the gap between `begin` and `showSheet`, about 160 ms of feedback. If the screen
        // is left in that gap, `screenLeft` has to give the attempt up.
        fundingPress_ = true;
        screen.pressFeedback(button, [this] {
            fundingPress_ = false;
            funding_->showSheet();
        });
    }

    void balanceComputed(SettingsScreen& screen, long long balance) override {
        // The threshold itself qualifies: with the limit of 100 that the interface names, 99
        // returns here and 100 shows the button.
        if (balance < account::kWithdrawalThreshold) return;
        offered_ = true;
        screen.showWithdrawButton();
    }

    void withdrawTapped(SettingsScreen& screen, engine::View& button) override {
        // Only while offered, and one withdrawal at a time: a second tap before the debit is
        // stored posts nothing.
        account::HouseWithdrawalFlow* house = houseWithdrawal();
        // `offered_` is tested first, so a tap without an offer never reaches `tapped()` and
        // leaves no claim behind.
        if (!offered_ || !(house ? house->tapped() : withdrawal_->tapped())) return;
        withdrawPress_ = true;
        // The chosen flow is captured, so the one that accepted the tap also carries out the
        // withdrawal, even if the server's status changes during the feedback.
        screen.pressFeedback(button, [this, house] {
            withdrawPress_ = false;
            if (house) {
                house->withdraw();
            } else {
                withdrawal_->withdraw();
            }
        });
    }

    // False before the first entry, when no funding flow has been built.
    bool paymentPending() const override { return funding_ && funding_->paymentPending(); }

    void screenLeft(SettingsScreen&) override {
        // A press whose feedback never finished started nothing: let the next one start.
        if (withdrawPress_) withdrawal_->abandonTap();
        // `withdrawPress_` does not tell which flow took the tap, so both are released; the house
        // flow may not have been made yet.
        if (withdrawPress_ && houseWithdrawal_) houseWithdrawal_->abandonTap();
        if (fundingPress_) funding_->abandonBeforeSheet();
        withdrawPress_ = fundingPress_ = false;
        offered_ = false;
        // From here on the hooks find no screen and do nothing, though the flows themselves live
        // on.
        screen_ = nullptr;
    }

  private:
    // The flows need the app's store, which start-up opens after the screens are registered;
    // they are made at the first entry and then serve the whole run.
    void build() {
        if (funding_) return;
        app::App& app = app_;
        funding_ = std::make_unique<account::FundingFlow>(
            account::FundingContext{app.engine(), app.globals().accountCode,
                                    app.globals().payPalIsOK,
                                    app::paymentServiceSettings(app.settings()), app.payments()},
            sheet_);
        // The payer's e-mail and payment id are passed as functions, so the withdrawal reads what
        // the funding flow holds at the moment it asks.
        withdrawal_ = std::make_unique<account::WithdrawalFlow>(account::WithdrawalContext{
            app.engine(), app.store(), app.random(), app.globals().accountCode,
            app.globals().accountBalance, [this] { return funding_->lastPayerEmail(); },
            [this] { return funding_->lastPaymentId(); }, app::kDatabase, app.ledger().postings});
        funding_->setHooks(account::FundingHooks{
            .showWaitOverlay = [this] { onScreen([](SettingsScreen& s) { s.showWaitOverlay(); }); },
            .hideWaitOverlay = [this] { onScreen([](SettingsScreen& s) { s.hideWaitOverlay(); }); },
        });
        // The app may outlive these flows (a test registers others): the listener checks first.
        app.setFundedListener(
            lifetime_.guard([this] { onScreen([](SettingsScreen& s) { s.showBalance(); }); }));
        withdrawal_->setHooks(withdrawalHooks());
    }

    // On an operator's server only the house debits: the withdrawal asks it. Made at the first
    // tap there, since the device may learn what its server is after the screen's first entry.
    account::HouseWithdrawalFlow* houseWithdrawal() {
        // Null means the local withdrawal flow applies. The server is asked about at every tap,
        // but the house flow is made once and kept.
        if (!app_.onOperatorServer()) return nullptr;
        if (!houseWithdrawal_) {
            app::App& app = app_;
            houseWithdrawal_ =
                std::make_unique<account::HouseWithdrawalFlow>(account::WithdrawalContext{
                    app.engine(), app.store(), app.random(), app.globals().accountCode,
                    app.globals().accountBalance, [this] { return funding_->lastPayerEmail(); },
                    [this] { return funding_->lastPaymentId(); }, app::kDatabase, nullptr});
            houseWithdrawal_->setHooks(withdrawalHooks());
        }
        return houseWithdrawal_.get();
    }

    account::WithdrawalHooks withdrawalHooks() {
        return account::WithdrawalHooks{
            .withdrawn = [this] { onScreen([this](SettingsScreen& s) { showWithdrawn(s); }); },
            .showBalance = [this] { onScreen([](SettingsScreen& s) { s.showBalance(); }); },
            .notWithdrawable =
                [this] {
                    onScreen([this](SettingsScreen& s) {
                        offered_ = false;
                        s.hideWithdrawButton();
                    });
                },
            .refused =
                [this](const std::string& line) {
                    // `line` is copied into the inner function.
                    onScreen([this, line](SettingsScreen& s) {
                        const app::Globals& g = app_.globals();
                        const double u = app::screenUnitOf(g.screenHeight);
                        table::showText(app_.engine(), s.root(), line, "withdrawRefused",
                                        0.5 * g.screenWidth, g.screenHeight - 12 * u, true, u,
                                        g.ios);
                    });
                },
        };
    }

    // Runs `f` on the shown screen, or drops the call when there is none, as when a payment ends
    // after the player has left.
    template <class F>
    void onScreen(F f) {
        if (screen_) f(*screen_);
    }

    void showWithdrawn(SettingsScreen& s) {
        offered_ = false;
        s.hideWithdrawButton();
        const app::Globals& g = app_.globals();
        const double u = app::screenUnitOf(g.screenHeight);
        // The two lines are centred 16 and 8 units above the bottom edge; a refusal goes at 12,
        // midway between them.
        table::showText(app_.engine(), s.root(), "Please allow up to 7 days",
                        "withdrawBalanceLine1", 0.5 * g.screenWidth, g.screenHeight - 16 * u, true,
                        u, g.ios);
        table::showText(app_.engine(), s.root(), "to recieve your balance through PayPal",
                        "withdrawBalanceLine2", 0.5 * g.screenWidth, g.screenHeight - 8 * u, true,
                        u, g.ios);
    }

    app::App& app_;
    std::shared_ptr<account::PaymentSheet> sheet_;
    std::unique_ptr<account::FundingFlow> funding_;
    std::unique_ptr<account::WithdrawalFlow> withdrawal_;
    std::unique_ptr<account::HouseWithdrawalFlow> houseWithdrawal_;
    SettingsScreen* screen_ = nullptr;
    bool offered_ = false;
    bool fundingPress_ = false;
    bool withdrawPress_ = false;
    // Declared last, so it is destroyed first, before the flows and the screen pointer that the
    // guarded listener uses.
    engine::Lifetime lifetime_;
};

}  // namespace

std::shared_ptr<account::PaymentSheet> makePlatformPaymentSheet(
    app::App& app, std::function<bool(const std::string& url)> openBrowser) {
    const std::string& platform = app.engine().platform().platformName;
    // Only these two exact names yield no sheet; any other platform name gets the desktop one.
    if (platform == "iPhone OS" || platform == "Android") return nullptr;
    account::DesktopSheetOptions options{app::paymentServiceSettings(app.settings())};
    options.openBrowser = std::move(openBrowser);
    // These functions hold `app` by reference, so the app must outlive the sheet.
    options.recordCreated = [&app](const std::string& paymentId, int amount) {
        return app.payments().record(paymentId, amount, "created", app.globals().accountCode);
    };
    // On an operator's server the house takes the payment: the balance is read again from the
    // ledger it credited.
    options.houseStore = [&app] { return &app.store(); };
    options.database = app::kDatabase;
    options.accountCode = [&app] { return app.globals().accountCode; };
    options.funded = [&app] {
        app::Globals& g = app.globals();
        // `paymentCredited` is called only from the callback that receives a balance; the other
        // callback does nothing.
        account::computeBalance(
            app.store(), app::kDatabase, g.accountCode, g.accountBalance,
            [&app](long long) { app.paymentCredited(); }, [] {}, &app.engine().log());
    };
    return std::make_shared<account::DesktopPaymentSheet>(app.engine(), std::move(options));
}

std::shared_ptr<SettingsAccountFlows> makeMoneyFlows(app::App& app,
                                                     std::shared_ptr<account::PaymentSheet> sheet) {
    return std::make_shared<MoneyFlows>(app, std::move(sheet));
}

}  // namespace vesk::screens
