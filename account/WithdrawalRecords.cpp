/*
 * Derives the id and JSON body of a withdrawal's paid record from the request; neither function
 * touches a store, so inserting is left to the caller.
 */
#include "account/WithdrawalRecords.h"

#include "account/Claim.h"

namespace vesk::account {

std::optional<std::string> paidRecordId(const std::string& requestId) {
    return claimId("paid-", requestId);
}

nlohmann::json paidRecordBody(const std::string& requestId, const nlohmann::json& request,
                              const std::string& paidTime) {
    nlohmann::json body = {{"requestId", requestId}, {"paidTime", paidTime}};
    if (request.is_object()) {
        for (const char* key : {"accountCode", "amount", kDebitIdKey}) {
            auto it = request.find(key);
            // A key the request lacks is left out, not stored as null.
            if (it != request.end()) body[key] = *it;
        }
    }
    return body;
}

}  // namespace vesk::account
