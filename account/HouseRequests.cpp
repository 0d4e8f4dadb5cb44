/*
 * Checks a funding amount against the permitted values and reads the layout document that tells
 * whether the database belongs to an operator's server.
 */
#include "account/HouseRequests.h"

namespace vesk::account::house {

bool fundingAmount(long long amount) {
    return amount == 10 || amount == 50 || amount == 100;
}

void askOperatorServer(store::DocumentStore& store, const std::string& database,
                       std::function<void(std::optional<bool>)> done) {
    store.fetchDocument(
        database, "storeLayout", "operator",
        [done](const store::StoredDocument& d) {
            done(d.body.is_object() && d.body.value("layout", "") == "operator");
        },
        [done](const store::StoreFailure& f) {
            // A missing document is a definite no; another failure leaves the question open.
            if (f.httpCode == 404) {
                done(false);
            } else {
                done(std::nullopt);
            }
        });
}

}  // namespace vesk::account::house
