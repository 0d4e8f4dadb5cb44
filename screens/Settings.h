#pragma once
// The settings screen: the sound switch, the account code, the balance, the three funding buttons
// and the withdraw button. The screen lays everything out and owns the sound switch, the balance
// row and the home button; what the funding and withdraw buttons do is the account flows' part,
// reached through `SettingsAccountFlows`.
#include <functional>
#include <memory>

#include "app/App.h"
#include "engine/Scenes.h"

namespace vesk::screens {

// What the account flows can do on the settings screen while it is shown.
class SettingsScreen {
  public:
    virtual ~SettingsScreen() = default;
    virtual app::App& app() = 0;
    // The visit's context: timers started through it end when the screen is left.
    virtual engine::SceneContext& context() = 0;
    virtual engine::Group& root() = 0;
    // Shows `accountBalance` of `globals` as the balance row (replacing the row there was).
    virtual void showBalance() = 0;
    // The wait overlay ("pleaseWaitBG" and "pleaseWait"): brought to the very front, then faded
    // in or out over 500 ms.
    virtual void showWaitOverlay() = 0;
    virtual void hideWaitOverlay() = 0;
    // The withdraw button and its label fade in or out over 500 ms.
    virtual void showWithdrawButton() = 0;
    virtual void hideWithdrawButton() = 0;
    // A button's feedback, to half opacity in 80 ms and back to full in 80 ms, then `then`.
    virtual void pressFeedback(engine::View& button, std::function<void()> then) = 0;
};

// The funding and withdrawal flows behind the screen. One object serves every visit of the screen
// for the whole run of the app, so an attempt's state (`paymentPending`, the last payment id and
// payer e-mail) lives here. The defaults do nothing: the buttons are shown but do not act.
class SettingsAccountFlows {
  public:
    virtual ~SettingsAccountFlows() = default;
    // Entry, just before the funding buttons fade in (the payment sheet is configured once per
    // run here).
    virtual void screenEntered(SettingsScreen&) {}
    // A tap on the funding button "10", "50" or "100", or on its label. Not called while
    // `paymentPending()` holds.
    virtual void fundingTapped(SettingsScreen&, engine::View& /*button*/, int /*amount*/) {}
    // The entry's balance computation succeeded; the row shows `balance` already. (A balance of
    // 100 or more is where the withdraw button is offered.)
    virtual void balanceComputed(SettingsScreen&, long long /*balance*/) {}
    // A tap on the withdraw button or its label while it is shown.
    virtual void withdrawTapped(SettingsScreen&, engine::View& /*button*/) {}
    // A funding attempt is under way: the home and funding buttons ignore taps.
    virtual bool paymentPending() const { return false; }
    // The screen is being left: after the settings file is written, before the views go.
    virtual void screenLeft(SettingsScreen&) {}
};

// `flows` may be null: the screen then has no account flows.
std::unique_ptr<engine::Scene> makeSettings(app::App& app,
                                            std::shared_ptr<SettingsAccountFlows> flows);

// The glyph images of an account code, one per character ("1L.png" for '1'); a character that
// is not a digit shows as a blank.
std::vector<std::string> accountCodeGlyphs(const std::string& accountCode);

}  // namespace vesk::screens
