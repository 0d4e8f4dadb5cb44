#pragma once
// A device's own credential for an operator's store: the store user it signed up (named by its
// account code) and the password drawn for it, kept in storeCredentials.json in the documents
// folder (mode 0600, written whole and read back before it is used).
#include <memory>
#include <string>
#include <vector>

#include "engine/Files.h"
#include "engine/Log.h"
#include "store/DocumentStore.h"

namespace vesk::app {

inline constexpr const char* kStoreCredentialsFile = "storeCredentials.json";

struct StoreCredential {
    std::string user;
    std::string password;
};

enum class CredentialLoad {
    Loaded,   // `out` holds it
    Missing,  // no file
    Broken,   // there but not a credential: kept aside (its name in the log), nothing in `out`
};
CredentialLoad loadStoreCredential(const engine::DocumentFiles& files, engine::Log& log,
                                   StoreCredential& out);

// Writes the file and reads it back: true only when it now holds exactly this credential.
bool saveStoreCredential(const engine::DocumentFiles& files, const StoreCredential& credential);

// A store whose backend is put in place later: start-up hands it out at once, and a device that
// signs itself up swaps in the store that carries its new credential. A backend swapped out is
// kept, so the answers of its requests still arrive.
class ReplaceableStore final : public store::DocumentStore {
  public:
    explicit ReplaceableStore(std::unique_ptr<store::DocumentStore> first);
    void replace(std::unique_ptr<store::DocumentStore> next);

    void insertDocument(const std::string& database, const std::string& collection,
                        const nlohmann::json& body,
                        std::function<void(const store::StoredDocument&)> onSuccess,
                        store::FailureCallback onFailure) override;
    std::string newDocumentId(const std::string& collection) override;
    void insertDocumentWithId(const std::string& database, const std::string& collection,
                              const std::string& documentId, const nlohmann::json& body,
                              std::function<void(const store::StoredDocument&)> onSuccess,
                              store::FailureCallback onFailure) override;
    void listDocuments(const std::string& database, const std::string& collection,
                       std::function<void(const std::vector<store::StoredDocument>&)> onSuccess,
                       store::FailureCallback onFailure) override;
    void fetchDocument(const std::string& database, const std::string& collection,
                       const std::string& documentId,
                       std::function<void(const store::StoredDocument&)> onSuccess,
                       store::FailureCallback onFailure) override;
    void fetchDocumentWithin(const std::string& database, const std::string& collection,
                             const std::string& documentId, std::size_t maxBytes,
                             std::function<void(const store::StoredDocument&)> onSuccess,
                             store::FailureCallback onFailure) override;
    void findDocuments(const std::string& database, const std::string& collection,
                       const std::string& key, const nlohmann::json& value,
                       std::function<void(const std::vector<store::StoredDocument>&)> onSuccess,
                       store::FailureCallback onFailure) override;
    void mergeKeys(const std::string& database, const std::string& collection,
                   const std::string& documentId, const nlohmann::json& keys,
                   std::function<void()> onSuccess, store::FailureCallback onFailure) override;
    void removeDocument(const std::string& database, const std::string& collection,
                        const std::string& documentId, std::function<void()> onSuccess,
                        store::FailureCallback onFailure) override;
    // The backend's own feed: a watch stays with the backend it was made on, which is kept when
    // another takes its place.
    std::unique_ptr<store::DocumentWatch> watchDocuments(
        const std::string& database, const std::string& collection,
        const std::vector<std::string>& documentIds, const std::string& after, long timeoutMs,
        std::function<void(const store::DocumentChanges&)> onChange,
        store::FailureCallback onFailure) override;

  private:
    std::unique_ptr<store::DocumentStore> current_;
    std::vector<std::unique_ptr<store::DocumentStore>> retired_;
};

}  // namespace vesk::app
