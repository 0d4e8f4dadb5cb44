#pragma once
// What an account code looks like: a player's is twelve decimal digits, the first one 1 to 9;
// the house's is "house". The settings file, the ledger and the waiting room all hold to this.
#include <string>

namespace vesk::account {

inline constexpr const char* kHouseAccount = "house";

// A player's code: 12 digits, the first one 1 to 9.
bool isPlayerAccount(const std::string& accountCode);

// A player's code or "house".
bool isLedgerAccount(const std::string& accountCode);

}  // namespace vesk::account
