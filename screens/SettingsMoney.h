#pragma once
// The settings screen's money: the funding buttons, the wait overlay and the withdraw offer,
// wired to the account's funding and withdrawal flows.
#include <memory>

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
// desktop; none on a phone platform, whose own sheets are not part of this build.
std::shared_ptr<account::PaymentSheet> makePlatformPaymentSheet(app::App& app);

}  // namespace vesk::screens
