#pragma once
// The settings screen's money: the funding buttons, the wait overlay and the withdraw offer,
// wired to the account's funding and withdrawal flows.
#include <functional>
#include <memory>
#include <string>

#include "account/PaymentService.h"
#include "account/PaymentSheet.h"
#include "app/App.h"
#include "screens/Settings.h"

namespace vesk::screens {

// One object for the whole run of the app. `sheet` may be null: a platform without a payment
// sheet, where a funding attempt ends at once with no answer.
std::shared_ptr<SettingsAccountFlows> makeMoneyFlows(app::App& app,
                                                     std::shared_ptr<account::PaymentSheet> sheet);

// The payment sheet of the platform the game runs on: the desktop sheet (the system browser) on a
// desktop; none on a phone platform, whose own sheets are not part of this build. On an
// operator's server it pays through the house. `openBrowser` opens the approval page in place
// of the system browser.
std::shared_ptr<account::PaymentSheet> makePlatformPaymentSheet(
    app::App& app, std::function<bool(const std::string& url)> openBrowser = {});

}  // namespace vesk::screens
