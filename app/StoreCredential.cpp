/*
 * Keeps the device's store credential in a small JSON file, and forwards store calls to a backend
 * that can be changed while the program runs. Loading and saving share parseCredential, so a file
 * that was saved successfully has already passed the checks that the next load makes.
 * ReplaceableStore hands each call to the backend in place at that moment and holds on to the
 * earlier ones for as long as it lives itself.
 */
#include "app/StoreCredential.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "account/AccountCode.h"

namespace vesk::app {

namespace {

// A credential file is one short object; anything much larger is not one.
constexpr std::size_t kMaxCredentialBytes = 4096;

// Just lower-case digits pass, 64 of them, which spell 32 bytes; the same password in capitals is
// refused.
bool hexPassword(const std::string& s) {
    return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::optional<StoreCredential> parseCredential(const std::string& text) {
    // With exceptions turned off, malformed text gives a discarded value, which is not an object,
    // so the next test covers broken JSON as well as a bare number or array.
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_object()) return std::nullopt;
    auto user = doc.find("user");
    auto password = doc.find("password");
    // The tests against end() come first, since neither iterator may be dereferenced before its
    // key is known to exist.
    if (user == doc.end() || password == doc.end() || !user->is_string() || !password->is_string())
        return std::nullopt;
    StoreCredential c{user->get<std::string>(), password->get<std::string>()};
    if (!account::isPlayerAccount(c.user) || !hexPassword(c.password)) return std::nullopt;
    return c;
}

}  // namespace

// `out` is written only when the result is Loaded, so a caller's value survives the other two
// results.
CredentialLoad loadStoreCredential(const engine::DocumentFiles& files, engine::Log& log,
                                   StoreCredential& out) {
    engine::BoundedRead r = files.readAtMost(kStoreCredentialsFile, kMaxCredentialBytes);
    if (r.status == engine::BoundedRead::Status::missing) return CredentialLoad::Missing;
    std::optional<StoreCredential> c;
    // A status that is neither missing nor read leaves `c` empty, so such a file goes the same way
    // as one with bad contents: it is set aside and reported as Broken.
    if (r.status == engine::BoundedRead::Status::read) c = parseCredential(r.text);
    if (c) {
        out = *c;
        // The log is told of the password before the caller gets it, so the registration comes
        // before any use of it.
        log.addSecret(out.password);
        return CredentialLoad::Loaded;
    }
    // Kept for a person to look at; the device cannot sign in with it.
    auto kept = files.keepAside(kStoreCredentialsFile);
    log.info(std::string("the store credential file is damaged") +
             (kept ? " (kept as " + *kept + ")" : ""));
    return CredentialLoad::Broken;
}

// False does not mean that nothing was written: a credential that parseCredential refuses, such as
// one with a password in capitals, reaches the file and fails only when it is read back.
bool saveStoreCredential(const engine::DocumentFiles& files, const StoreCredential& credential) {
    nlohmann::json doc = {{"user", credential.user}, {"password", credential.password}};
    if (!files.write(kStoreCredentialsFile, doc.dump())) return false;
    engine::BoundedRead back = files.readAtMost(kStoreCredentialsFile, kMaxCredentialBytes);
    if (back.status != engine::BoundedRead::Status::read) return false;
    auto read = parseCredential(back.text);
    return read && read->user == credential.user && read->password == credential.password;
}

// The backend must not be null, here and in replace, because the forwarding methods use current_
// without a test.
ReplaceableStore::ReplaceableStore(std::unique_ptr<store::DocumentStore> first)
    : current_(std::move(first)) {}

void ReplaceableStore::replace(std::unique_ptr<store::DocumentStore> next) {
    // The old backend has to move to the list first; assigning over current_ while it still held
    // that backend would destroy it, along with its open requests. The list is not emptied here,
    // so it grows by one with each replacement.
    retired_.push_back(std::move(current_));
    current_ = std::move(next);
}

// As in the methods below, the callbacks are moved on to the backend and nothing is kept here. A
// later replace therefore does not redirect a request that has already been handed over.
void ReplaceableStore::insertDocument(const std::string& database, const std::string& collection,
                                      const nlohmann::json& body,
                                      std::function<void(const store::StoredDocument&)> onSuccess,
                                      store::FailureCallback onFailure) {
    current_->insertDocument(database, collection, body, std::move(onSuccess),
                             std::move(onFailure));
}

// The id comes from the backend in place now; if replace runs before insertDocumentWithId, the
// document goes to the new backend under an id made by the old one.
std::string ReplaceableStore::newDocumentId(const std::string& collection) {
    return current_->newDocumentId(collection);
}

void ReplaceableStore::insertDocumentWithId(
    const std::string& database, const std::string& collection, const std::string& documentId,
    const nlohmann::json& body, std::function<void(const store::StoredDocument&)> onSuccess,
    store::FailureCallback onFailure) {
    current_->insertDocumentWithId(database, collection, documentId, body, std::move(onSuccess),
                                   std::move(onFailure));
}

void ReplaceableStore::listDocuments(
    const std::string& database, const std::string& collection,
    std::function<void(const std::vector<store::StoredDocument>&)> onSuccess,
    store::FailureCallback onFailure) {
    current_->listDocuments(database, collection, std::move(onSuccess), std::move(onFailure));
}

void ReplaceableStore::fetchDocument(const std::string& database, const std::string& collection,
                                     const std::string& documentId,
                                     std::function<void(const store::StoredDocument&)> onSuccess,
                                     store::FailureCallback onFailure) {
    current_->fetchDocument(database, collection, documentId, std::move(onSuccess),
                            std::move(onFailure));
}

void ReplaceableStore::fetchDocumentWithin(
    const std::string& database, const std::string& collection, const std::string& documentId,
    std::size_t maxBytes, std::function<void(const store::StoredDocument&)> onSuccess,
    store::FailureCallback onFailure) {
    current_->fetchDocumentWithin(database, collection, documentId, maxBytes, std::move(onSuccess),
                                  std::move(onFailure));
}

void ReplaceableStore::findDocuments(
    const std::string& database, const std::string& collection, const std::string& key,
    const nlohmann::json& value,
    std::function<void(const std::vector<store::StoredDocument>&)> onSuccess,
    store::FailureCallback onFailure) {
    current_->findDocuments(database, collection, key, value, std::move(onSuccess),
                            std::move(onFailure));
}

void ReplaceableStore::mergeKeys(const std::string& database, const std::string& collection,
                                 const std::string& documentId, const nlohmann::json& keys,
                                 std::function<void()> onSuccess,
                                 store::FailureCallback onFailure) {
    current_->mergeKeys(database, collection, documentId, keys, std::move(onSuccess),
                        std::move(onFailure));
}

void ReplaceableStore::removeDocument(const std::string& database, const std::string& collection,
                                      const std::string& documentId,
                                      std::function<void()> onSuccess,
                                      store::FailureCallback onFailure) {
    current_->removeDocument(database, collection, documentId, std::move(onSuccess),
                             std::move(onFailure));
}

// The caller owns the watch. After a replace it must open a new one to follow the new backend.
std::unique_ptr<store::DocumentWatch> ReplaceableStore::watchDocuments(
    const std::string& database, const std::string& collection,
    const std::vector<std::string>& documentIds, const std::string& after, long timeoutMs,
    std::function<void(const store::DocumentChanges&)> onChange, store::FailureCallback onFailure) {
    return current_->watchDocuments(database, collection, documentIds, after, timeoutMs,
                                    std::move(onChange), std::move(onFailure));
}

}  // namespace vesk::app
