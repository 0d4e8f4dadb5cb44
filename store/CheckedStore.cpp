/*
 * Puts a layer in front of another document store that tests a request's arguments before passing
 * the request on unchanged. A method builds an optional problem text from the helpers at the top
 * and hands it to refused(), which logs it and posts the failure to the loop; without a problem,
 * the call and its callbacks move on to the backend. The layer keeps no state between calls and
 * does not touch the backend's answers. An accepted request is therefore answered by the backend
 * alone, and a refused one never reaches it.
 */
#include "store/CheckedStore.h"

#include <memory>
#include <optional>
#include <vector>

#include "engine/Lifetime.h"
#include "store/JsonLimits.h"

namespace vesk::store {

namespace {

using nlohmann::json;

// Searches the string's whole length, so a NUL in the middle is found where a C string function
// would stop short of it.
bool holdsNul(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

// No name or id is empty or holds a NUL (which ends it early in C, SQL and URLs alike).
std::optional<std::string> namesProblem(const std::string& database, const std::string& collection,
                                        const std::string* documentId = nullptr) {
    // The first broken rule is the one reported: with database and collection both empty, the
    // answer is "database name empty". A null documentId means the request names no document, and
    // both id rules are skipped.
    if (database.empty()) return "database name empty";
    if (collection.empty()) return "collection name empty";
    if (documentId && documentId->empty()) return "document id empty";
    if (holdsNul(database) || holdsNul(collection) || (documentId && holdsNul(*documentId)))
        return "a name or id holds a NUL character";
    return std::nullopt;
}

// What cannot be stored as it is: a body or keys that are not an object, that nest deeper than
// the store reads back, or whose text is not UTF-8 (it could only be sent changed).
std::optional<std::string> objectProblem(const json& value, const char* what) {
    if (!value.is_object()) return std::string(what) + " must be a JSON object";
    // Depth is tested before the dump below, because dump() recurses into nested values and a very
    // deep one could exhaust the stack.
    if (!withinDepth(value)) return std::string(what) + ": objects and arrays nest too deeply";
    // The text is thrown away; only the exception matters. With its default error handling, dump()
    // throws on a string that is not valid UTF-8, in member names as well as in values. This costs
    // one full serialization of the value for each checked write.
    try {
        (void)value.dump();
    } catch (const json::exception&) {
        return std::string(what) + ": a text is not valid UTF-8";
    }
    return std::nullopt;
}

// A watch refused before it began: its failure is on the way, and does not come once the watch is
// gone.
class RefusedWatch final : public DocumentWatch {
  public:
    // watchDocuments wraps the failure callback with this, so dropping the watch before the loop's
    // next turn silences the refusal.
    engine::Lifetime lifetime;
};

class CheckedStore final : public DocumentStore {
  public:
    // The backend must not be null, since accepted calls go through it untested. The loop is held
    // by reference and the log by plain pointer, so both must outlive this store; a null log only
    // turns the logging off.
    CheckedStore(std::unique_ptr<DocumentStore> backend, engine::TaskQueue& loop, engine::Log* log)
        : backend_(std::move(backend)), loop_(loop), log_(log) {}

    void insertDocument(const std::string& database, const std::string& collection,
                        const json& body, std::function<void(const StoredDocument&)> onSuccess,
                        FailureCallback onFailure) override {
        // refused() takes the callback by const reference and copies it only when it refuses, so
        // onFailure is still whole when it is moved to the backend below. The other methods rely
        // on the same order: check first, move after.
        if (refused("insert", onFailure, namesProblem(database, collection),
                    objectProblem(body, "the body")))
            return;
        backend_->insertDocument(database, collection, body, std::move(onSuccess),
                                 std::move(onFailure));
    }

    std::string newDocumentId(const std::string& collection) override {
        // There is no failure callback to answer through, so the collection name goes on unchecked
        // here. It is checked when the new id is used in insertDocumentWithId.
        return backend_->newDocumentId(collection);
    }

    void insertDocumentWithId(const std::string& database, const std::string& collection,
                              const std::string& documentId, const json& body,
                              std::function<void(const StoredDocument&)> onSuccess,
                              FailureCallback onFailure) override {
        if (refused("insert", onFailure, namesProblem(database, collection, &documentId),
                    objectProblem(body, "the body")))
            return;
        backend_->insertDocumentWithId(database, collection, documentId, body, std::move(onSuccess),
                                       std::move(onFailure));
    }

    void listDocuments(const std::string& database, const std::string& collection,
                       std::function<void(const std::vector<StoredDocument>&)> onSuccess,
                       FailureCallback onFailure) override {
        if (refused("list", onFailure, namesProblem(database, collection))) return;
        backend_->listDocuments(database, collection, std::move(onSuccess), std::move(onFailure));
    }

    void fetchDocument(const std::string& database, const std::string& collection,
                       const std::string& documentId,
                       std::function<void(const StoredDocument&)> onSuccess,
                       FailureCallback onFailure) override {
        if (refused("fetch", onFailure, namesProblem(database, collection, &documentId))) return;
        backend_->fetchDocument(database, collection, documentId, std::move(onSuccess),
                                std::move(onFailure));
    }

    void fetchDocumentWithin(const std::string& database, const std::string& collection,
                             const std::string& documentId, std::size_t maxBytes,
                             std::function<void(const StoredDocument&)> onSuccess,
                             FailureCallback onFailure) override {
        if (refused("fetch", onFailure, namesProblem(database, collection, &documentId))) return;
        // The size limit is passed on as given, zero included; only the names are judged here.
        backend_->fetchDocumentWithin(database, collection, documentId, maxBytes,
                                      std::move(onSuccess), std::move(onFailure));
    }

    void findDocuments(const std::string& database, const std::string& collection,
                       const std::string& key, const json& value,
                       std::function<void(const std::vector<StoredDocument>&)> onSuccess,
                       FailureCallback onFailure) override {
        // The value may be any JSON type, null included, so objectProblem does not fit here. An
        // empty key passes as well, since a JSON object may have a member with an empty name.
        std::optional<std::string> valueProblem;
        if (holdsNul(key)) {
            valueProblem = "the key holds a NUL character";
        } else if (!withinDepth(value)) {
            valueProblem = "the value nests too deeply";
        }
        if (refused("find", onFailure, namesProblem(database, collection), valueProblem)) return;
        backend_->findDocuments(database, collection, key, value, std::move(onSuccess),
                                std::move(onFailure));
    }

    void mergeKeys(const std::string& database, const std::string& collection,
                   const std::string& documentId, const json& keys, std::function<void()> onSuccess,
                   FailureCallback onFailure) override {
        if (refused("merge", onFailure, namesProblem(database, collection, &documentId),
                    objectProblem(keys, "the keys")))
            return;
        backend_->mergeKeys(database, collection, documentId, keys, std::move(onSuccess),
                            std::move(onFailure));
    }

    void removeDocument(const std::string& database, const std::string& collection,
                        const std::string& documentId, std::function<void()> onSuccess,
                        FailureCallback onFailure) override {
        if (refused("remove", onFailure, namesProblem(database, collection, &documentId))) return;
        backend_->removeDocument(database, collection, documentId, std::move(onSuccess),
                                 std::move(onFailure));
    }

    void discardDocuments(const std::string& database, const std::string& collection,
                          const std::vector<std::string>& documentIds,
                          std::function<void(const std::vector<std::string>& left)> onDone,
                          FailureCallback onFailure) override {
        std::optional<std::string> problem = namesProblem(database, collection);
        // The count is tested before the ids, so a list of 1001 is refused without being walked.
        // One bad id refuses the whole list: with 3 ids of which the second is empty, the backend
        // is not asked to remove any of them.
        if (!problem && (documentIds.empty() || documentIds.size() > 1000))
            problem = "1 to 1000 documents are removed at once";
        for (const std::string& id : documentIds) {
            if (problem) break;
            problem = namesProblem(database, collection, &id);
        }
        if (refused("remove", onFailure, problem)) return;
        backend_->discardDocuments(database, collection, documentIds, std::move(onDone),
                                   std::move(onFailure));
    }

    std::unique_ptr<DocumentWatch> watchDocuments(
        const std::string& database, const std::string& collection,
        const std::vector<std::string>& documentIds, const std::string& after, long timeoutMs,
        std::function<void(const DocumentChanges&)> onChange, FailureCallback onFailure) override {
        std::optional<std::string> problem = namesProblem(database, collection);
        for (const std::string& id : documentIds) {
            if (problem) break;
            problem = namesProblem(database, collection, &id);
        }
        if (!problem && holdsNul(after)) problem = "the point to watch from holds a NUL character";
        // Both ends are allowed: 1 and kMaxWatchMs pass, while 0 and negative times are refused.
        if (!problem && (timeoutMs < 1 || timeoutMs > kMaxWatchMs))
            problem = "the time to watch is 1 to " + std::to_string(kMaxWatchMs) + " ms";
        if (problem) {
            // A refusal still returns a watch, not null, so the caller holds a handle in either
            // case. The watch has to exist before the refusal is posted, because the guarded
            // callback is tied to its lifetime.
            auto watch = std::make_unique<RefusedWatch>();
            // The wrapper is never an empty function, so the null test in refused() cannot speak
            // for the caller's callback; it is tested again inside.
            FailureCallback whileAlive = watch->lifetime.guard([onFailure](const StoreFailure& f) {
                if (onFailure) onFailure(f);
            });
            // The result can be ignored, because problem is known to be set here.
            refused("watch", whileAlive, problem);
            return watch;
        }
        return backend_->watchDocuments(database, collection, documentIds, after, timeoutMs,
                                        std::move(onChange), std::move(onFailure));
    }

  private:
    // True (and the failure on its way) when the names or else the value break a rule.
    bool refused(const char* doing, const FailureCallback& onFailure,
                 const std::optional<std::string>& names,
                 const std::optional<std::string>& value = std::nullopt) {
        // A problem with the names wins over one with the value. Callers have already worked out
        // both by now, so a body is still examined when a name is bad.
        const std::optional<std::string>& problem = names ? names : value;
        if (!problem) return false;
        // As a server would answer a request it cannot take.
        StoreFailure failure{std::string(doing) + ": " + *problem, kBadArgument, 400, ""};
        // Logged before the post below, which moves the failure away. An insert with an empty
        // collection name reads "store: insert: collection name empty".
        if (log_) log_->info("store: " + failure.message);
        // Posting keeps the callback from running inside the caller's own request. The task holds
        // copies of the callback and the failure and does not use this store, so it can still run
        // after the store is gone.
        loop_.post([onFailure, failure = std::move(failure)] {
            if (onFailure) onFailure(failure);
        });
        return true;
    }

    std::unique_ptr<DocumentStore> backend_;
    engine::TaskQueue& loop_;
    engine::Log* log_;
};

}  // namespace

// Takes ownership of the backend, so from here on it is reached only through the checks and is
// destroyed together with the returned store.
std::unique_ptr<DocumentStore> withCheckedArguments(std::unique_ptr<DocumentStore> backend,
                                                    engine::TaskQueue& loop, engine::Log* log) {
    return std::make_unique<CheckedStore>(std::move(backend), loop, log);
}

}  // namespace vesk::store
