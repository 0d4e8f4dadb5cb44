/*
 * Tells valid account codes by plain character checks, without locale or lookup, so a well-formed
 * code need not belong to an existing account.
 */
#include "account/AccountCode.h"

namespace vesk::account {

bool isPlayerAccount(const std::string& accountCode) {
    if (accountCode.size() != 12 || accountCode[0] < '1' || accountCode[0] > '9') return false;
    for (char c : accountCode) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool isLedgerAccount(const std::string& accountCode) {
    return accountCode == kHouseAccount || isPlayerAccount(accountCode);
}

}  // namespace vesk::account
