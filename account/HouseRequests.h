#pragma once
// What devices and the house write to each other on an operator's server, where only the house
// (vesk-house) moves money. A device writes requests into collections of the shared database,
// each body naming the device's own account code in `accountCode` (the server's rules let a
// player write nothing else); the house answers in collections whose names start with "house",
// which only it may write and every player reads. The house keeps its own journal where no
// player reads or writes.
#include <functional>
#include <optional>
#include <string>

#include "store/DocumentStore.h"

namespace vesk::account::house {

// The key of every device request that names its writer.
inline constexpr const char* kAccountCode = "accountCode";

// --- Funding: the device asks for a payment of 10, 50 or 100 dollars.
// A funding request, under an id the device draws (the request's id everywhere below):
// {accountCode, amount, returnUrl, cancelUrl}; the two addresses are the device's loopback
// listener, where the browser comes back.
inline constexpr const char* kFundingRequests = "fundingRequest";
inline constexpr const char* kAmount = "amount";
inline constexpr const char* kReturnUrl = "returnUrl";
inline constexpr const char* kCancelUrl = "cancelUrl";

// The house's answer, under the request's id: {accountCode, paymentId, approvalUrl, state}, and
// `reason` when refused. States: "offered" (the browser may open approvalUrl), "credited" (the
// account holds the payment), "refused" (nothing was or will be taken).
inline constexpr const char* kFundingOffers = "houseFundingOffer";
inline constexpr const char* kPaymentId = "paymentId";
inline constexpr const char* kApprovalUrl = "approvalUrl";
inline constexpr const char* kState = "state";
inline constexpr const char* kReason = "reason";
inline constexpr const char* kOffered = "offered";
inline constexpr const char* kCredited = "credited";
inline constexpr const char* kRefused = "refused";

// The device's word that the player approved (or cancelled) at the payment service, under the
// request's id: {accountCode, paymentId, payerId} or {accountCode, paymentId, cancelled: true}.
inline constexpr const char* kFundingApprovals = "fundingApproval";
inline constexpr const char* kPayerId = "payerId";
inline constexpr const char* kCancelled = "cancelled";

// The house's journal, one document per request it has taken on (house-only database).
inline constexpr const char* kJournal = "houseJournal";

// --- Withdrawal: the device asks for its whole balance to be paid out.
// A withdrawal ask, under an id the device draws: {accountCode}.
inline constexpr const char* kWithdrawalAsks = "withdrawalAsk";
// The house's answer, under the ask's id: {accountCode, state "withdrawn", amount, withdrawalId}
// (the operator's request, tied to the debit that took the balance), or {accountCode, state
// "refused", reason, balance}.
inline constexpr const char* kWithdrawalAnswers = "houseWithdrawal";
inline constexpr const char* kWithdrawn = "withdrawn";
inline constexpr const char* kBalance = "balance";
inline constexpr const char* kWithdrawalId = "withdrawalId";
// The withdrawal desk's journal (house-only database): per ask, the debit and the postings it
// planned, written before the debit is claimed.
inline constexpr const char* kWithdrawalJournal = "withdrawalJournal";

// The amounts a funding request may ask for.
bool fundingAmount(long long amount);

// Where the layout document says an operator's server is set up (the database's shared
// collection "storeLayout", id "operator"). `done` gets true or false on a later loop turn, or
// nothing when the store cannot say.
void askOperatorServer(store::DocumentStore& store, const std::string& database,
                       std::function<void(std::optional<bool>)> done);

}  // namespace vesk::account::house
