#pragma once
// What the operator keeps of a withdrawal once it is on its way: the request the house stores,
// tied to the debit that took the balance, and a record that it was paid. On an operator's
// server both live in the house's database, which only the house and the administrator read.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vesk::account {

// A stored withdrawal request names the debit it was made with under this key (requests a
// device stored itself, on a store without a house, name none).
inline constexpr const char* kDebitIdKey = "debitId";

// One record a paid request, inserted under an id made from the request's id, never changed.
inline constexpr const char* kWithdrawalPaidCollection = "withdrawalPaid";

// The paid record's id for a request's id; nothing when the id is too long to make one.
std::optional<std::string> paidRecordId(const std::string& requestId);

// The paid record: which request, whose, how much, and when it was recorded (`paidTime`).
nlohmann::json paidRecordBody(const std::string& requestId, const nlohmann::json& request,
                              const std::string& paidTime);

}  // namespace vesk::account
