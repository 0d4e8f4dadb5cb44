#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesk::store {

// A document as the store gives it back. Callers read the keys they need from `body`.
struct StoredDocument {
    std::string documentId;
    std::string createdTime;
    std::string updatedTime;
    nlohmann::json body = nlohmann::json::object();
};

// Why a request failed; only ever logged, never shown to the player.
struct StoreFailure {
    std::string message;
    int appErrorCode = 0;
    int httpCode = 0;
    std::string details;
    // An insert under a chosen id that another body holds: sending it again can never succeed.
    bool idTaken = false;
    // A bounded fetch found the document over its bound: it was not read (httpCode 413).
    bool tooLarge = false;
};

// Why a request failed, in StoreFailure::appErrorCode, as the hosted store reports it (the
// embedded store gives SQLite's own code for a failure of the file).
enum ErrorCode : int {
    kNoAnswer = 1,     // no connection, time-out, bad address
    kErrorAnswer = 2,  // the server answered with an error status
    kBadAnswer = 3,    // an answer that is not what the protocol promises
    kBadArgument = 4,  // a name, id or body the store cannot take
    kLostRace = 5,     // someone else changed or removed the document first
};

using FailureCallback = std::function<void(const StoreFailure&)>;

// What a change feed saw: the watched documents that changed (inserted, merged into or removed),
// or none when its time ran out first; and where to watch from next, so that a change between
// one watch and the next is not missed.
struct DocumentChanges {
    std::vector<std::string> documentIds;
    std::string next;

    bool timedOut() const { return documentIds.empty(); }
};

// A change feed under way. Destroying it ends it: none of its callbacks runs after that.
class DocumentWatch {
  public:
    virtual ~DocumentWatch() = default;
};

// The longest a single watch may wait.
constexpr long kMaxWatchMs = 300000;

// The app's whole view of the hosted document store. Every operation returns at once and later runs
// exactly one of its two callbacks on the event loop (never inside the call itself). No database,
// collection or id, whatever its characters, can make a request address another database,
// collection or document.
class DocumentStore {
  public:
    virtual ~DocumentStore() = default;

    virtual void insertDocument(const std::string& database, const std::string& collection,
                                const nlohmann::json& body,
                                std::function<void(const StoredDocument&)> onSuccess,
                                FailureCallback onFailure) = 0;

    // A fresh id for a document of `collection` that has not been inserted yet, made on this
    // device without asking the store; give it to insertDocumentWithId. Ids made this way never
    // collide, and those one client makes sort in the order it made them.
    virtual std::string newDocumentId(const std::string& collection);

    // Inserts under the caller's id, so that a request repeated after a lost answer stores the
    // document once: when the id is taken by a document with an equal body the insert succeeds
    // (with the stored document), when it is taken by another body it fails with 409. The listing
    // keeps insertion order. This plain form can only confirm what is already stored; the
    // backends insert.
    virtual void insertDocumentWithId(const std::string& database, const std::string& collection,
                                      const std::string& documentId, const nlohmann::json& body,
                                      std::function<void(const StoredDocument&)> onSuccess,
                                      FailureCallback onFailure) {
        fetchDocument(
            database, collection, documentId,
            [body, onSuccess, onFailure](const StoredDocument& found) {
                if (found.body == body) {
                    if (onSuccess) onSuccess(found);
                } else if (onFailure) {
                    onFailure(StoreFailure{"document id taken", 0, 409,
                                           "another document holds id " + found.documentId, true});
                }
            },
            [onFailure](const StoreFailure&) {
                if (onFailure)
                    onFailure(StoreFailure{"insert under a chosen id not supported", 0, 501,
                                           "this store cannot insert under a chosen id"});
            });
    }

    // Every document of the collection, in insertion order; an empty collection gives an empty
    // list.
    virtual void listDocuments(const std::string& database, const std::string& collection,
                               std::function<void(const std::vector<StoredDocument>&)> onSuccess,
                               FailureCallback onFailure) = 0;

    virtual void fetchDocument(const std::string& database, const std::string& collection,
                               const std::string& documentId,
                               std::function<void(const StoredDocument&)> onSuccess,
                               FailureCallback onFailure) = 0;

    // fetchDocument for a document anyone may write (a live game's): one whose body, as compact
    // JSON text, is longer than `maxBytes` fails with 413 and `tooLarge`, and the backends do
    // not read it, so that its size costs the device nothing. This plain form reads it and then
    // measures it.
    virtual void fetchDocumentWithin(const std::string& database, const std::string& collection,
                                     const std::string& documentId, std::size_t maxBytes,
                                     std::function<void(const StoredDocument&)> onSuccess,
                                     FailureCallback onFailure) {
        fetchDocument(
            database, collection, documentId,
            [maxBytes, onSuccess, onFailure](const StoredDocument& found) {
                if (found.body.dump().size() <= maxBytes) {
                    if (onSuccess) onSuccess(found);
                } else if (onFailure) {
                    onFailure(documentTooLarge(found.documentId, maxBytes));
                }
            },
            std::move(onFailure));
    }

    // The failure of a bounded fetch over its bound.
    static StoreFailure documentTooLarge(const std::string& documentId, std::size_t maxBytes) {
        StoreFailure f{"document too large", kBadArgument, 413,
                       "document " + documentId + " is over " + std::to_string(maxBytes) +
                           " bytes of JSON and was not read"};
        f.tooLarge = true;
        return f;
    }

    // The documents of the collection whose body holds `value` at the top-level `key`, in the
    // same order as listDocuments gives them. This plain form lists the whole collection; a
    // backend answers it from an index instead, so that a poll does not grow with the history.
    virtual void findDocuments(const std::string& database, const std::string& collection,
                               const std::string& key, const nlohmann::json& value,
                               std::function<void(const std::vector<StoredDocument>&)> onSuccess,
                               FailureCallback onFailure) {
        listDocuments(
            database, collection,
            [key, value, onSuccess = std::move(onSuccess)](const std::vector<StoredDocument>& all) {
                std::vector<StoredDocument> found;
                for (const StoredDocument& d : all) {
                    auto it = d.body.find(key);
                    if (it != d.body.end() && *it == value) found.push_back(d);
                }
                onSuccess(found);
            },
            std::move(onFailure));
    }

    // Adds or overwrites the given top-level keys; every other key stays as it was.
    virtual void mergeKeys(const std::string& database, const std::string& collection,
                           const std::string& documentId, const nlohmann::json& keys,
                           std::function<void()> onSuccess, FailureCallback onFailure) = 0;

    // Fails when the document is already gone: of two removers exactly one succeeds.
    virtual void removeDocument(const std::string& database, const std::string& collection,
                                const std::string& documentId, std::function<void()> onSuccess,
                                FailureCallback onFailure) = 0;

    // Removes whichever of the documents are there, as tidying up does: unlike removeDocument it
    // claims nothing (two callers may both be told they removed one), so that a backend can remove
    // many in one request. `onDone` gets the ids still there afterwards (changed meanwhile, or
    // not removed now); a document already gone counts as removed. onFailure: the store could not
    // do it or say what it did (some may be gone, as after any lost answer). One to 1,000 ids (the
    // checked front refuses other lists). This plain form removes them one by one.
    virtual void discardDocuments(const std::string& database, const std::string& collection,
                                  const std::vector<std::string>& documentIds,
                                  std::function<void(const std::vector<std::string>& left)> onDone,
                                  FailureCallback onFailure);

    // Tells once when any of `documentIds` of the collection (any document of it, when the list
    // is empty) changes after `after`: a `next` of an earlier answer, or empty for "from now".
    // Runs onChange with the changed ids, or with none once `timeoutMs` (1 to kMaxWatchMs) has
    // passed without a change, or onFailure (no feed on the server, no answer); never both, on a
    // later loop turn, and never once the watch is destroyed. A change this client made counts
    // too. nullptr: this store has no change feed, and the caller polls as it would anyway, which
    // is also what a caller does after a failure.
    virtual std::unique_ptr<DocumentWatch> watchDocuments(
        const std::string& /*database*/, const std::string& /*collection*/,
        const std::vector<std::string>& /*documentIds*/, const std::string& /*after*/,
        long /*timeoutMs*/, std::function<void(const DocumentChanges&)> /*onChange*/,
        FailureCallback /*onFailure*/) {
        return nullptr;
    }
};

}  // namespace vesk::store
