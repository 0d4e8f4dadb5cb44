/*
 * Turns a key into a document id and settles who owns that id by inserting a document under it.
 * claimById decides from the insert's answer alone unless the id is already in use; then it
 * fetches the stored body and compares it with its own. The store is kept by pointer across both
 * calls, so it must outlive them.
 */
#include "account/Claim.h"

namespace vesk::account {

namespace {

// Both backends take chosen ids up to this length.
constexpr std::size_t kMaxClaimId = 200;

}  // namespace

std::optional<std::string> claimId(const std::string& prefix, const std::string& key) {
    static const char* hex = "0123456789abcdef";
    std::string id = prefix;
    for (unsigned char c : key) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_') {
            id += static_cast<char>(c);
        } else {
            // The dot is itself escaped, so after the prefix a dot always starts an escape: `a b`
            // gives `a.20b` and `a.b` gives `a.2eb`.
            id += '.';
            id += hex[c >> 4];
            id += hex[c & 15];
        }
    }
    // The limit counts the prefix and the three characters each escaped byte takes; an empty key
    // is refused because its id would be the bare prefix.
    if (key.empty() || id.size() > kMaxClaimId) return std::nullopt;
    return id;
}

void claimById(store::DocumentStore& store, const std::string& database,
               const std::string& collection, const std::string& id, const nlohmann::json& body,
               std::function<void(const ClaimResult&)> done) {
    store::DocumentStore* s = &store;
    store.insertDocumentWithId(
        database, collection, id, body,
        [done](const store::StoredDocument&) {
            done(ClaimResult{ClaimResult::Outcome::held, {}, {}});
        },
        [s, database, collection, id, body, done](const store::StoreFailure& f) {
            // Other failures may hide an insert that went through, so they are not reported as a
            // lost claim.
            if (f.httpCode != 409) {
                done(ClaimResult{ClaimResult::Outcome::unknown, {}, f.message});
                return;
            }
            // Taken: by whom is worth knowing (the same claimant from another copy of its
            // files, or someone else).
            s->fetchDocument(
                database, collection, id,
                [body, done](const store::StoredDocument& holder) {
                    if (holder.body == body) {
                        done(ClaimResult{ClaimResult::Outcome::held, {}, {}});
                    } else {
                        done(ClaimResult{ClaimResult::Outcome::taken, holder.body, {}});
                    }
                },
                [done](const store::StoreFailure& g) {
                    done(ClaimResult{ClaimResult::Outcome::unknown,
                                     {},
                                     "the claim is taken, its holder not read: " + g.message});
                });
        });
}

}  // namespace vesk::account
