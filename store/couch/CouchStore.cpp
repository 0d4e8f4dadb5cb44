// The hosted store over the CouchDB HTTP API (docs/couch.md has the whole mapping).
//
// One server database per app database; a document of collection C with own id X is the server
// document "escape(C):escape(X)", so a collection is the id range "escape(C):" .. "escape(C);".
// The stored JSON is {"body": ..., "createdTime": ..., "updatedTime": ...}: the server keeps no
// times of its own, and the body never meets the server's reserved "_" keys.
#include "store/couch/CouchStore.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "engine/Lifetime.h"
#include "store/CheckedStore.h"
#include "store/JsonLimits.h"
#include "store/StoreFactory.h"
#include "store/couch/CouchClient.h"
#include "store/couch/CouchNames.h"
#include "store/couch/CouchSetup.h"

namespace vesk::store {

namespace {

using couch::Answer;
using couch::Client;
using nlohmann::json;

std::string jsonValue(const std::string& text) {
    return json(text).dump();
}

StoreFailure argumentFailure(const std::string& what) {
    StoreFailure f;
    f.message = what;
    f.appErrorCode = couch::kBadArgument;
    // As the store's checked front answers every other argument it cannot take.
    f.httpCode = 400;
    return f;
}

StoreFailure raceFailure(const std::string& what) {
    StoreFailure f;
    f.message = what;
    f.appErrorCode = couch::kLostRace;
    return f;
}

std::string textMember(const json& doc, const char* key) {
    auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A stored document as the app sees it; nothing when the server document is not one of ours.
// (`doc` is moved from when it is not needed any more.)
std::optional<StoredDocument> toStored(json& doc, const std::string& collection) {
    if (!doc.is_object()) return std::nullopt;
    auto body = doc.find("body");
    if (body == doc.end() || !body->is_object()) return std::nullopt;
    // Nothing deeper than the store writes is handed on (or ever written back by a merge).
    if (!withinDepth(doc, kMaxBodyDepth + 1)) return std::nullopt;
    auto own = couch::ownPart(textMember(doc, "_id"), collection);
    if (!own) return std::nullopt;
    StoredDocument out;
    out.documentId = *own;
    out.createdTime = textMember(doc, "createdTime");
    out.updatedTime = textMember(doc, "updatedTime");
    out.body = std::move(*body);
    return out;
}

// The server's word that it stored a revision of this document.
bool confirmsWrite(const Answer& a, const std::string& serverId) {
    return a.ok() && a.parsed && a.json.is_object() && a.json.value("ok", false) == true &&
           textMember(a.json, "id") == serverId && !textMember(a.json, "rev").empty();
}

// A revision "N-hash" as (N, hash), for picking the winner the way the server does.
std::pair<long, std::string> splitRevision(const std::string& rev) {
    auto dash = rev.find('-');
    if (dash == std::string::npos) return {0, rev};
    long pos = 0;
    for (std::size_t i = 0; i < dash; ++i) {
        if (rev[i] < '0' || rev[i] > '9') return {0, rev};
        pos = pos * 10 + (rev[i] - '0');
        if (pos > 1000000000L) return {0, rev};
    }
    return {pos, rev.substr(dash + 1)};
}

// The winning revision among a document's leaves (`GET ...?open_revs=all`), picked as the server
// picks it: a live leaf before a deleted one, then the longer history, then the greater hash.
// `seen` tells whether `rev` is among the leaves.
const json* winningLeaf(const json& leaves, const std::string& rev, bool* seen) {
    const json* winner = nullptr;
    auto better = [](const json& x, const json& y) {
        bool xLive = !(x.contains("_deleted") && x["_deleted"] == true);
        bool yLive = !(y.contains("_deleted") && y["_deleted"] == true);
        if (xLive != yLive) return xLive;
        return splitRevision(textMember(x, "_rev")) > splitRevision(textMember(y, "_rev"));
    };
    for (const auto& leaf : leaves) {
        if (!leaf.is_object() || !leaf.contains("ok") || !leaf["ok"].is_object()) continue;
        const json& doc = leaf["ok"];
        if (seen && textMember(doc, "_rev") == rev) *seen = true;
        if (!winner || better(doc, *winner)) winner = &doc;
    }
    return winner;
}

// One row of a listing's page: its server id, and the document when it is one of ours that can be
// read.
struct PageRow {
    std::string id;
    std::optional<StoredDocument> doc;
};

class CouchStore final : public DocumentStore {
  public:
    CouchStore(std::unique_ptr<Client> client, engine::TaskQueue& loop, CouchOptions options)
        : client_(std::move(client)), loop_(loop), options_(options) {}

    void insertDocument(const std::string& database, const std::string& collection,
                        const json& body, std::function<void(const StoredDocument&)> onSuccess,
                        FailureCallback onFailure) override;
    std::string newDocumentId(const std::string&) override {
        return ids_.next(couch::wallClockMs());
    }
    void insertDocumentWithId(const std::string& database, const std::string& collection,
                              const std::string& documentId, const json& body,
                              std::function<void(const StoredDocument&)> onSuccess,
                              FailureCallback onFailure) override;
    void listDocuments(const std::string& database, const std::string& collection,
                       std::function<void(const std::vector<StoredDocument>&)> onSuccess,
                       FailureCallback onFailure) override;
    void fetchDocument(const std::string& database, const std::string& collection,
                       const std::string& documentId,
                       std::function<void(const StoredDocument&)> onSuccess,
                       FailureCallback onFailure) override;
    void fetchDocumentWithin(const std::string& database, const std::string& collection,
                             const std::string& documentId, std::size_t maxBytes,
                             std::function<void(const StoredDocument&)> onSuccess,
                             FailureCallback onFailure) override;
    void findDocuments(const std::string& database, const std::string& collection,
                       const std::string& key, const json& value,
                       std::function<void(const std::vector<StoredDocument>&)> onSuccess,
                       FailureCallback onFailure) override;
    void mergeKeys(const std::string& database, const std::string& collection,
                   const std::string& documentId, const json& keys, std::function<void()> onSuccess,
                   FailureCallback onFailure) override;
    void removeDocument(const std::string& database, const std::string& collection,
                        const std::string& documentId, std::function<void()> onSuccess,
                        FailureCallback onFailure) override;
    void discardDocuments(const std::string& database, const std::string& collection,
                          const std::vector<std::string>& documentIds,
                          std::function<void(const std::vector<std::string>& left)> onDone,
                          FailureCallback onFailure) override;
    std::unique_ptr<DocumentWatch> watchDocuments(
        const std::string& database, const std::string& collection,
        const std::vector<std::string>& documentIds, const std::string& after, long timeoutMs,
        std::function<void(const DocumentChanges&)> onChange, FailureCallback onFailure) override;

    // One watch under way: the server's change feed asked again and again, from the last point
    // it gave, until a watched document changes or the time is up.
    struct Watching {
        std::string dbPath;
        std::string collection;
        std::set<std::string> ids;
        json serverIds = json::array();
        std::string since;
        std::chrono::steady_clock::time_point deadline;
        // Asked of the server by id (_doc_ids) until it says it cannot; then by database, and
        // the ids are picked here.
        bool filtered = false;
        engine::HttpRequestId request = 0;
        bool over = false;
        std::function<void(const DocumentChanges&)> onChange;
        FailureCallback onFailure;
    };
    void cancelWatch(Watching& w) {
        w.over = true;
        if (w.request) client_->cancel(w.request);
    }

  private:
    // One document's read; `maxBytes` above 0 bounds its body (fetchDocumentWithin).
    void fetch(const std::string& database, const std::string& collection,
               const std::string& documentId, std::size_t maxBytes,
               std::function<void(const StoredDocument&)> onSuccess, FailureCallback onFailure);
    void longPoll(std::shared_ptr<Watching> w);
    void endWatch(Watching& w, std::optional<DocumentChanges> changes,
                  std::optional<StoreFailure> failure);
    // The database's path on the server. The checked front has refused empty names and NULs;
    // a name too long for the server is refused here, the failure still on a later loop turn.
    bool checkNames(const std::string& database, const FailureCallback& onFailure,
                    std::string& dbPath) {
        std::string db = couch::databaseName(database);
        if (db.empty()) {
            fail(onFailure, argumentFailure("database name too long"));
            return false;
        }
        dbPath = "/" + couch::urlEncode(db);
        databaseOf_.emplace(dbPath, database);
        return true;
    }

    // Runs `then` with the path of the server database that holds `collection`. Ledgers and the
    // house's collections are elsewhere on an operator's server, which the server says once per
    // database (the layout document); everything else is where it always is, asked nothing.
    void placed(const std::string& database, const std::string& collection,
                const FailureCallback& onFailure, std::function<void(std::string)> then) {
        std::string dbPath;
        if (!checkNames(database, onFailure, dbPath)) return;
        if (couch::placeOf(collection) == couch::Place::shared) {
            then(std::move(dbPath));
            return;
        }
        knowLayout(database, dbPath,
                   [this, database, collection, onFailure, dbPath, then = std::move(then)](
                       const Answer* failed, bool op) {
                       if (failed) {
                           failWith(onFailure, "reading the store's layout", *failed);
                           return;
                       }
                       if (!op) {
                           then(dbPath);
                           return;
                       }
                       std::string db = couch::operatorDatabaseName(database, collection);
                       if (db.empty()) {
                           StoreFailure f = argumentFailure("database name too long");
                           client_->log().info("store: " + f.message);
                           if (onFailure) onFailure(f);
                           return;
                       }
                       then("/" + couch::urlEncode(db));
                   });
    }

    // Whether the app database is laid out for an operator: `done(nullptr, op)` once known (kept
    // for the store's life), `done(&answer, false)` when the server would not say.
    using LayoutDone = std::function<void(const Answer* failed, bool operatorLayout)>;
    void knowLayout(const std::string& database, const std::string& sharedPath, LayoutDone done) {
        auto known = layout_.find(database);
        if (known != layout_.end()) {
            done(nullptr, known->second);
            return;
        }
        auto& waiting = layoutWaiters_[database];
        waiting.push_back(std::move(done));
        if (waiting.size() > 1) return;
        std::string path =
            sharedPath + "/" +
            couch::urlEncode(couch::documentId(couch::kLayoutCollection, couch::kLayoutId));
        client_->send("GET", path, std::nullopt, [this, database](Answer& a) {
            std::optional<bool> op;
            if (a.status == 404) op = false;
            if (a.ok() && a.parsed && a.json.is_object()) {
                const json* body = a.json.contains("body") ? &a.json["body"] : nullptr;
                op = body && body->is_object() && body->value("layout", "") == "operator";
            }
            if (op) layout_[database] = *op;
            auto waiters = std::move(layoutWaiters_[database]);
            layoutWaiters_.erase(database);
            for (auto& w : waiters)
                w(op ? nullptr : &a, op.value_or(false));
        });
    }

    void fail(const FailureCallback& onFailure, StoreFailure failure) {
        client_->log().info("store: " + failure.message +
                            (failure.details.empty() ? "" : " (" + failure.details + ")"));
        loop_.post([onFailure, failure = std::move(failure)] {
            if (onFailure) onFailure(failure);
        });
    }

    // Runs the failure callback for an answer that was not the one hoped for.
    void failWith(const FailureCallback& onFailure, const std::string& what, const Answer& a) {
        StoreFailure f = Client::failure(what, a);
        client_->log().info("store: " + f.message +
                            (f.details.empty() ? "" : " (" + f.details + ")"));
        if (onFailure) onFailure(f);
    }

    static std::string docPath(const std::string& dbPath, const std::string& collection,
                               const std::string& documentId) {
        return dbPath + "/" + couch::urlEncode(couch::documentId(collection, documentId));
    }

    // A fresh server has no database yet: an insert that finds none makes it once (another
    // client making it first is as good), then tries again through `retry`. An operator's
    // server is set up beforehand and makes its databases itself, so there the 404 (`missing`)
    // stands.
    void createDatabaseThen(const std::string& dbPath, const Answer& missing,
                            const FailureCallback& onFailure, std::function<void()> retry) {
        auto shared = databaseOf_.find(dbPath);
        if (shared == databaseOf_.end()) {
            failWith(onFailure, "insert: no such database on the operator's server", missing);
            return;
        }
        knowLayout(shared->second, dbPath,
                   [this, dbPath, missing, onFailure, retry = std::move(retry)](
                       const Answer* failed, bool op) {
                       if (failed || op) {
                           failWith(onFailure, "insert: no such database on the server",
                                    failed ? *failed : missing);
                           return;
                       }
                       client_->send("PUT", dbPath, std::nullopt,
                                     [this, onFailure, retry](const Answer& made) {
                                         if (!made.ok() && made.status != 412) {
                                             failWith(onFailure, "insert: creating the database",
                                                      made);
                                             return;
                                         }
                                         retry();
                                     });
                   });
    }
    void putNew(std::string dbPath, std::string collection, json stored, int attempt,
                bool createdDatabase, std::function<void(const StoredDocument&)> onSuccess,
                FailureCallback onFailure);
    void putChosen(std::string dbPath, std::string collection, std::string own, json stored,
                   bool createdDatabase, std::function<void(const StoredDocument&)> onSuccess,
                   FailureCallback onFailure);
    // `serverId`: the document's server id when it is one to remember (oneWriter), else empty.
    void confirmInsert(std::string path, std::string own, json stored, std::string rev,
                       long putStatus, int attempt, std::string serverId,
                       std::function<void(const StoredDocument&)> onSuccess,
                       FailureCallback onFailure);
    void listPage(std::string dbPath, std::string collection, std::optional<std::string> after,
                  std::shared_ptr<std::vector<StoredDocument>> found,
                  std::function<void(const std::vector<StoredDocument>&)> onSuccess,
                  FailureCallback onFailure);
    struct Search {
        std::string key;
        json value;
        bool wanted(const StoredDocument& d) const {
            auto it = d.body.find(key);
            return it != d.body.end() && *it == value;
        }
    };
    // One listing or query under way, page after page.
    struct Listing {
        std::string dbPath;
        std::string collection;
        // A query answered from an index; or, for a plain listing, the filter it applies.
        std::optional<Search> search;
        std::optional<Search> filter;
        std::optional<std::string> last;
        std::vector<StoredDocument> found;
        std::function<void(const std::vector<StoredDocument>&)> onSuccess;
        FailureCallback onFailure;
        int pageSize = 1;
        int pages = 0;
        std::chrono::steady_clock::time_point started;
    };
    std::pair<std::string, std::optional<json>> pageRequest(const Listing& l, int limit,
                                                            bool idsOnly) const;
    void turnPage(std::shared_ptr<Listing> l);
    void takeRows(std::shared_ptr<Listing> l, std::vector<PageRow>& rows, int count);
    void shrinkPage(std::shared_ptr<Listing> l);
    void ensureIndex(std::shared_ptr<Listing> l);
    // `keep`: remember the document as written.
    void mergeRound(std::string path, json keys, int attempt, bool keep,
                    std::function<void()> onSuccess, FailureCallback onFailure);
    void mergeKnown(std::string path, json keys, std::function<void()> onSuccess,
                    FailureCallback onFailure);

    // Documents this client merges into, as it last wrote or read them: the next merge goes out
    // on that revision without reading the document first. For what only the house writes (its
    // journals and what it tells devices) that is the current revision, and so are its inserts;
    // a live game's document, which two devices write in turn, is read by each between its own
    // writes, and that read is remembered too. Another writer in between makes it a conflict,
    // and the merge reads as usual.
    static bool oneWriter(const std::string& collection) {
        return couch::placeOf(collection) == couch::Place::house ||
               collection.rfind("house", 0) == 0;
    }
    void remember(const std::string& path, json doc) {
        if (!known_.count(path)) {
            knownOrder_.push_back(path);
            if (knownOrder_.size() > kKnownKept) {
                known_.erase(knownOrder_.front());
                knownOrder_.pop_front();
            }
        }
        known_[path] = std::move(doc);
    }
    // A read of a document this client merges into, when it is one of ours to write back whole.
    void rememberRead(const std::string& path, const json& doc) {
        if (!known_.count(path)) return;
        if (!doc.is_object() || textMember(doc, "_rev").empty() || !doc.contains("body") ||
            !doc["body"].is_object() || !withinDepth(doc, kMaxBodyDepth + 1)) {
            known_.erase(path);
            return;
        }
        remember(path, doc);
    }
    static constexpr std::size_t kKnownKept = 2048;
    std::map<std::string, json> known_;
    std::deque<std::string> knownOrder_;
    void removeRound(std::string path, int attempt, std::function<void()> onSuccess,
                     FailureCallback onFailure);
    void confirmRemoval(std::string path, std::string rev, std::string token, int attempt,
                        std::function<void()> onSuccess, FailureCallback onFailure);

    std::unique_ptr<Client> client_;
    engine::TaskQueue& loop_;
    CouchOptions options_;
    couch::OrderedIds ids_;
    // Runs `next` once a random while has passed, up to a bound that doubles with each conflict
    // (full jitter), so that writers who collided do not meet again on the next round.
    void afterBackoff(int attempt, std::function<void()> next);
    std::mt19937 jitter_{std::random_device{}()};
    // Gone with the store: a wait still under way then ends without running anything.
    engine::Lifetime lifetime_;
    // Database path and key of every index this client has made sure of.
    std::set<std::pair<std::string, std::string>> indexed_;
    // App databases whose layout the server has told (true: an operator's), and requests waiting
    // for the answer.
    std::map<std::string, bool> layout_;
    std::map<std::string, std::vector<LayoutDone>> layoutWaiters_;
    // The app database of each shared database path this client has used.
    std::map<std::string, std::string> databaseOf_;
};

void CouchStore::insertDocument(const std::string& database, const std::string& collection,
                                const json& body,
                                std::function<void(const StoredDocument&)> onSuccess,
                                FailureCallback onFailure) {
    placed(database, collection, onFailure, [=, this](std::string dbPath) mutable {
        std::string now = nowStamp();
        json stored = {{"body", body}, {"createdTime", now}, {"updatedTime", now}};
        putNew(std::move(dbPath), collection, std::move(stored), 1, false, std::move(onSuccess),
               std::move(onFailure));
    });
}

namespace {

// What a confirmed insert gives back: the stored wrapper's body and time, under the own id.
StoredDocument insertedDocument(const std::string& own, const json& stored) {
    StoredDocument doc;
    doc.documentId = own;
    doc.createdTime = stored["createdTime"].get<std::string>();
    doc.updatedTime = doc.createdTime;
    doc.body = stored["body"];
    return doc;
}

}  // namespace

void CouchStore::putNew(std::string dbPath, std::string collection, json stored, int attempt,
                        bool createdDatabase, std::function<void(const StoredDocument&)> onSuccess,
                        FailureCallback onFailure) {
    std::string own = ids_.next(couch::wallClockMs());
    std::string path = docPath(dbPath, collection, own);
    client_->send(
        "PUT", path, stored,
        [this, dbPath, collection, stored, attempt, createdDatabase, own,
         onSuccess = std::move(onSuccess), onFailure = std::move(onFailure)](const Answer& a) {
            if (confirmsWrite(a, couch::documentId(collection, own))) {
                if (onSuccess) onSuccess(insertedDocument(own, stored));
                return;
            }
            if (a.status == 404 && !createdDatabase) {
                createDatabaseThen(
                    dbPath, a, onFailure,
                    [this, dbPath, collection, stored, attempt, onSuccess, onFailure] {
                        putNew(dbPath, collection, stored, attempt, true, onSuccess, onFailure);
                    });
                return;
            }
            // Two clients drawing the same id is next to impossible, but costs only a retry.
            if (a.status == 409 && attempt < 3) {
                putNew(dbPath, collection, stored, attempt + 1, createdDatabase, onSuccess,
                       onFailure);
                return;
            }
            failWith(onFailure, "insert", a);
        });
}

void CouchStore::insertDocumentWithId(const std::string& database, const std::string& collection,
                                      const std::string& documentId, const json& body,
                                      std::function<void(const StoredDocument&)> onSuccess,
                                      FailureCallback onFailure) {
    placed(database, collection, onFailure, [=, this](std::string dbPath) mutable {
        std::string now = nowStamp();
        json stored = {{"body", body}, {"createdTime", now}, {"updatedTime", now}};
        putChosen(std::move(dbPath), collection, documentId, std::move(stored), false,
                  std::move(onSuccess), std::move(onFailure));
    });
}

// A PUT without a revision creates the document or is refused because the id is taken; taken by
// an equal body means an earlier attempt of this very insert got there (its answer was lost).
void CouchStore::putChosen(std::string dbPath, std::string collection, std::string own, json stored,
                           bool createdDatabase,
                           std::function<void(const StoredDocument&)> onSuccess,
                           FailureCallback onFailure) {
    std::string path = docPath(dbPath, collection, own);
    client_->send(
        "PUT", path, stored,
        [this, dbPath, collection, own, path, stored, createdDatabase,
         onSuccess = std::move(onSuccess), onFailure = std::move(onFailure)](const Answer& a) {
            if (confirmsWrite(a, couch::documentId(collection, own))) {
                confirmInsert(path, own, stored, textMember(a.json, "rev"), a.status, 1,
                              oneWriter(collection) ? couch::documentId(collection, own) : "",
                              onSuccess, onFailure);
                return;
            }
            if (a.status == 404 && !createdDatabase) {
                createDatabaseThen(dbPath, a, onFailure,
                                   [this, dbPath, collection, own, stored, onSuccess, onFailure] {
                                       putChosen(dbPath, collection, own, stored, true, onSuccess,
                                                 onFailure);
                                   });
                return;
            }
            // The ledger's guard may answer a write onto a taken id with 403 instead of 409.
            if (a.status != 409 && a.status != 403) {
                failWith(onFailure, "insert", a);
                return;
            }
            client_->send("GET", path, std::nullopt,
                          [this, collection, stored, a, onSuccess, onFailure](Answer& got) {
                              // Refused, and nothing there to be ours: the refusal stands.
                              if (got.status == 404 || got.status == 401 || got.status == 403) {
                                  failWith(onFailure, "insert", a);
                                  return;
                              }
                              if (!got.ok() || !got.parsed) {
                                  failWith(onFailure, "insert: reading the taken id", got);
                                  return;
                              }
                              auto doc = toStored(got.json, collection);
                              if (!doc || doc->body != stored["body"]) {
                                  StoreFailure f =
                                      raceFailure("insert: the id holds another document");
                                  f.httpCode = 409;
                                  f.idTaken = true;
                                  client_->log().info("store: " + f.message);
                                  if (onFailure) onFailure(f);
                                  return;
                              }
                              if (onSuccess) onSuccess(*doc);
                          });
        });
}

// An insert under a chosen id is a claim: on a cluster two inserts of one id can both be told
// they succeeded (each on its own copies, or a 202 from fewer copies than the quorum) and the
// server keeps both as conflicting first revisions. So the revisions are read back and the insert
// is ours only when ours is the winner everyone reads; a rival's winning revision makes it a lost
// claim (409, as a taken id), and a read that does not show ours yet leaves it unsure.
void CouchStore::confirmInsert(std::string path, std::string own, json stored, std::string rev,
                               long putStatus, int attempt, std::string serverId,
                               std::function<void(const StoredDocument&)> onSuccess,
                               FailureCallback onFailure) {
    client_->send(
        "GET", path + "?open_revs=all", std::nullopt,
        [this, path, own, stored, rev, putStatus, attempt, serverId,
         onSuccess = std::move(onSuccess), onFailure = std::move(onFailure)](const Answer& a) {
            if (!a.ok() || !a.parsed || !a.json.is_array()) {
                if (attempt < 3 && (a.status == 0 || a.status >= 500)) {
                    confirmInsert(path, own, stored, rev, putStatus, attempt + 1, serverId,
                                  onSuccess, onFailure);
                    return;
                }
                failWith(onFailure, "insert: reading back the revisions", a);
                return;
            }
            bool seen = false;
            const json* winner = winningLeaf(a.json, rev, &seen);
            if (winner && textMember(*winner, "_rev") == rev) {
                if (!serverId.empty()) {
                    json doc = stored;
                    doc["_id"] = serverId;
                    doc["_rev"] = rev;
                    remember(path, std::move(doc));
                }
                if (onSuccess) onSuccess(insertedDocument(own, stored));
                return;
            }
            if (!seen) {
                StoreFailure f;
                f.message = "insert: written (" + std::to_string(putStatus) +
                            ") but not read back yet; unsure whether it holds";
                f.appErrorCode = couch::kNoAnswer;
                f.httpCode = static_cast<int>(putStatus);
                client_->log().info("store: " + f.message);
                if (onFailure) onFailure(f);
                return;
            }
            // A rival's revision wins: ours is a loser that steps back, unless it carries the
            // very same body (our own earlier attempt).
            if (winner && winner->contains("body") && (*winner)["body"] == stored["body"] &&
                !(winner->contains("_deleted") && (*winner)["_deleted"] == true)) {
                if (onSuccess) onSuccess(insertedDocument(own, stored));
                return;
            }
            StoreFailure f = raceFailure("insert: another client's document holds the id");
            f.httpCode = 409;
            client_->log().info("store: " + f.message);
            if (onFailure) onFailure(f);
        });
}

void CouchStore::listDocuments(const std::string& database, const std::string& collection,
                               std::function<void(const std::vector<StoredDocument>&)> onSuccess,
                               FailureCallback onFailure) {
    placed(database, collection, onFailure, [=, this](std::string dbPath) mutable {
        listPage(std::move(dbPath), collection, std::nullopt,
                 std::make_shared<std::vector<StoredDocument>>(), std::move(onSuccess),
                 std::move(onFailure));
    });
}

void CouchStore::listPage(std::string dbPath, std::string collection,
                          std::optional<std::string> after,
                          std::shared_ptr<std::vector<StoredDocument>> found,
                          std::function<void(const std::vector<StoredDocument>&)> onSuccess,
                          FailureCallback onFailure) {
    auto listing = std::make_shared<Listing>();
    listing->dbPath = std::move(dbPath);
    listing->collection = std::move(collection);
    listing->last = std::move(after);
    listing->found = std::move(*found);
    listing->onSuccess = std::move(onSuccess);
    listing->onFailure = std::move(onFailure);
    listing->pageSize = std::max(1, options_.pageSize);
    listing->started = std::chrono::steady_clock::now();
    turnPage(std::move(listing));
}

// The request for the next page of a listing, or (idsOnly) for the id of the next document alone.
std::pair<std::string, std::optional<json>> CouchStore::pageRequest(const Listing& l, int limit,
                                                                    bool idsOnly) const {
    const std::string first = couch::rangeStart(l.collection);
    const std::string end = couch::rangeEnd(l.collection);
    if (!l.search) {
        // The range of the collection, a page at a time: the next page starts at the last id
        // seen and skips it, so the list stays complete and in id (insertion) order.
        std::string query = std::string("?") + (idsOnly ? "" : "include_docs=true&") +
                            "limit=" + std::to_string(limit) +
                            "&endkey=" + couch::urlEncode(jsonValue(end)) + "&inclusive_end=false";
        if (l.last) {
            query += "&startkey=" + couch::urlEncode(jsonValue(*l.last)) + "&skip=1";
        } else {
            query += "&startkey=" + couch::urlEncode(jsonValue(first));
        }
        return {"GET " + l.dbPath + "/_all_docs" + query, std::nullopt};
    }
    const std::string field = "body." + l.search->key;
    json query = {{"selector",
                   {{field, {{"$eq", l.search->value}}},
                    {"_id", {{"$gt", l.last ? *l.last : first}, {"$lt", end}}}}},
                  {"sort", json::array({{{field, "asc"}}, {{"_id", "asc"}}})},
                  {"limit", limit}};
    if (idsOnly) query["fields"] = json::array({"_id"});
    return {"POST " + l.dbPath + "/_find", std::move(query)};
}

// A row (or the document itself, for a query) as the store reads it. A row that is there but
// cannot be used (not ours, too deep, an unreadable body) is named in the log and passed over.
PageRow readRow(json& item, bool isQuery, const std::string& collection, engine::Log& log) {
    PageRow row;
    if (!item.is_object()) return row;
    row.id = textMember(item, isQuery ? "_id" : "id");
    json* doc = &item;
    if (!isQuery) {
        auto it = item.find("doc");
        if (it == item.end() || it->is_null()) return row;
        doc = &*it;
    }
    if (!withinDepth(*doc, kMaxBodyDepth + 1)) {
        log.info("store: passing over the document " + row.id + ": nested too deeply");
        return row;
    }
    row.doc = toStored(*doc, collection);
    if (!row.doc && !row.id.empty() && couch::ownPart(row.id, collection))
        log.info("store: passing over the document " + row.id + ": not a document of this store");
    return row;
}

// The rows of one answer page, read one by one so that one row that is not JSON for us (a bad
// escape, a lone surrogate) spoils only itself. Nothing when the answer is not a page at all.
std::optional<std::vector<PageRow>> readPage(Answer& a, bool isQuery, const std::string& collection,
                                             engine::Log& log) {
    const char* member = isQuery ? "docs" : "rows";
    std::vector<PageRow> rows;
    if (a.parsed) {
        if (!a.json.is_object() || !a.json.contains(member) || !a.json[member].is_array())
            return std::nullopt;
        for (auto& item : a.json[member])
            rows.push_back(readRow(item, isQuery, collection, log));
        return rows;
    }
    if (a.raw.empty()) return std::nullopt;
    auto items = arrayItemsOf(a.raw, member);
    if (!items) return std::nullopt;
    for (std::string_view text : *items) {
        json item = json::parse(text.begin(), text.end(), nullptr, false);
        if (!item.is_discarded()) {
            rows.push_back(readRow(item, isQuery, collection, log));
            continue;
        }
        PageRow row;
        row.id = std::string(plainStringMember(text, isQuery ? "_id" : "id"));
        log.info("store: passing over the document " + (row.id.empty() ? "(no id)" : row.id) +
                 ": not valid JSON text");
        if (!row.id.empty()) rows.push_back(std::move(row));
    }
    return rows;
}

void CouchStore::turnPage(std::shared_ptr<Listing> l) {
    const char* what = l->search ? "find" : "list";
    auto elapsed = std::chrono::steady_clock::now() - l->started;
    if (++l->pages > std::max(1, options_.maxPages) ||
        elapsed > std::chrono::milliseconds(options_.listingTimeoutMs)) {
        fail(l->onFailure,
             StoreFailure{std::string(what) + ": the listing went on too long", couch::kBadAnswer,
                          0, std::to_string(l->pages - 1) + " pages"});
        return;
    }
    auto [target, body] = pageRequest(*l, l->pageSize, false);
    auto space = target.find(' ');
    client_->send(
        target.substr(0, space), target.substr(space + 1), body, [this, l, what](Answer& a) {
            if (a.status == 404 && (a.parsed || l->search)) {
                // No database yet: nothing was ever written, so the collection is empty.
                if (l->onSuccess) l->onSuccess(l->found);
                return;
            }
            if (a.tooLarge) {
                shrinkPage(l);
                return;
            }
            if (l->search && a.status == 400 && !l->last) {
                // The server has no index it can use for this (or no query language
                // at all): the listing gives the same answer, only slower.
                client_->log().info("store: find: no usable index for " + l->search->key +
                                    ", reading the collection instead");
                indexed_.erase(std::make_pair(l->dbPath, l->search->key));
                auto listing = std::make_shared<Listing>(*l);
                listing->search.reset();
                listing->filter = l->search;
                listing->pages = 0;
                turnPage(std::move(listing));
                return;
            }
            auto rows = a.ok() ? readPage(a, l->search.has_value(), l->collection, client_->log())
                               : std::nullopt;
            if (!rows) {
                failWith(l->onFailure, what, a);
                return;
            }
            takeRows(l, *rows, static_cast<int>(rows->size()));
        });
}

// Ids rise strictly over the whole listing: a page that does not start after the one before, or
// that goes back within itself, or leaves the collection, is an answer we did not ask for. (Some
// servers give a query's last id of one page again at the start of the next; that one is dropped.)
void CouchStore::takeRows(std::shared_ptr<Listing> l, std::vector<PageRow>& rows, int count) {
    const char* what = l->search ? "find" : "list";
    const std::string first = couch::rangeStart(l->collection);
    const std::string end = couch::rangeEnd(l->collection);
    std::optional<std::string> before = l->last;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        PageRow& row = rows[i];
        if (row.id.empty()) continue;
        if (i == 0 && l->search && before && row.id == *before) continue;
        if (!(row.id >= first && row.id < end) || (l->last && row.id <= *l->last)) {
            failWith(l->onFailure,
                     std::string(what) + ": answer outside the collection or out of order",
                     Answer{200});
            return;
        }
        l->last = row.id;
        if (!row.doc) continue;
        const Search* filter = l->search ? &*l->search : (l->filter ? &*l->filter : nullptr);
        if (filter && !filter->wanted(*row.doc)) continue;
        l->found.push_back(std::move(*row.doc));
    }
    if (count < l->pageSize) {
        if (l->onSuccess) l->onSuccess(l->found);
        return;
    }
    if (l->last == before) {
        failWith(l->onFailure, std::string(what) + ": the server's pages do not move on",
                 Answer{200});
        return;
    }
    // Pages that had to be made small grow back.
    l->pageSize = std::min(std::max(1, options_.pageSize), l->pageSize * 2);
    turnPage(std::move(l));
}

// A page too large to take is asked for again at half its size; a single document too large is
// passed over (and named in the log) once its id is known.
void CouchStore::shrinkPage(std::shared_ptr<Listing> l) {
    if (l->pageSize > 1) {
        l->pageSize /= 2;
        --l->pages;
        turnPage(std::move(l));
        return;
    }
    const char* what = l->search ? "find" : "list";
    auto [target, body] = pageRequest(*l, 1, true);
    auto space = target.find(' ');
    client_->send(
        target.substr(0, space), target.substr(space + 1), body, [this, l, what](Answer& a) {
            auto rows = a.ok() ? readPage(a, l->search.has_value(), l->collection, client_->log())
                               : std::nullopt;
            if (!rows || rows->empty() || rows->back().id.empty()) {
                failWith(l->onFailure, std::string(what) + ": a document over the answer limit", a);
                return;
            }
            const std::string& id = rows->back().id;
            const std::string first = couch::rangeStart(l->collection);
            const std::string end = couch::rangeEnd(l->collection);
            if (!(id >= first && id < end) || (l->last && id <= *l->last)) {
                failWith(l->onFailure,
                         std::string(what) + ": answer outside the collection or out of order",
                         Answer{200});
                return;
            }
            client_->log().info("store: passing over the document " + id +
                                ": larger than the answer limit");
            l->last = id;
            turnPage(l);
        });
}

void CouchStore::fetchDocument(const std::string& database, const std::string& collection,
                               const std::string& documentId,
                               std::function<void(const StoredDocument&)> onSuccess,
                               FailureCallback onFailure) {
    fetch(database, collection, documentId, 0, std::move(onSuccess), std::move(onFailure));
}

void CouchStore::fetchDocumentWithin(const std::string& database, const std::string& collection,
                                     const std::string& documentId, std::size_t maxBytes,
                                     std::function<void(const StoredDocument&)> onSuccess,
                                     FailureCallback onFailure) {
    fetch(database, collection, documentId, std::max<std::size_t>(maxBytes, 1),
          std::move(onSuccess), std::move(onFailure));
}

void CouchStore::fetch(const std::string& database, const std::string& collection,
                       const std::string& documentId, std::size_t maxBytes,
                       std::function<void(const StoredDocument&)> onSuccess,
                       FailureCallback onFailure) {
    // The server's document wraps the body with its id, revision and our two times: an answer
    // longer than the body's bound and that much is over it, and is neither taken whole nor
    // parsed.
    constexpr std::size_t kWrapping = 4096;
    placed(database, collection, onFailure, [=, this](std::string dbPath) mutable {
        client_->send(
            "GET", docPath(dbPath, collection, documentId), std::nullopt,
            [this, collection, documentId, maxBytes, path = docPath(dbPath, collection, documentId),
             onSuccess = std::move(onSuccess), onFailure = std::move(onFailure)](Answer& a) {
                if (maxBytes && a.tooLarge) {
                    fail(onFailure, documentTooLarge(documentId, maxBytes));
                    return;
                }
                if (!a.ok() || !a.parsed) {
                    failWith(onFailure, "fetch", a);
                    return;
                }
                rememberRead(path, a.json);
                auto doc = toStored(a.json, collection);
                if (!doc) {
                    failWith(onFailure, "fetch: not a document of this store", Answer{200});
                    return;
                }
                if (maxBytes && doc->body.dump().size() > maxBytes) {
                    fail(onFailure, documentTooLarge(documentId, maxBytes));
                    return;
                }
                if (onSuccess) onSuccess(*doc);
            },
            0, false, maxBytes ? maxBytes + kWrapping : 0);
    });
}

namespace {

// A key the store keeps an index for: letters, digits and '_' only, so that it is one field of a
// selector as it stands (a '.' would name a nested field). Other keys are answered by a listing.
bool indexableKey(const std::string& key) {
    if (key.empty() || key.size() > 64) return false;
    for (char c : key) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_'))
            return false;
    }
    return true;
}

// Values the index compares as the app does; null, objects and arrays are found by a listing.
bool indexableValue(const json& value) {
    return value.is_string() || value.is_boolean() || value.is_number();
}

}  // namespace

void CouchStore::findDocuments(const std::string& database, const std::string& collection,
                               const std::string& key, const json& value,
                               std::function<void(const std::vector<StoredDocument>&)> onSuccess,
                               FailureCallback onFailure) {
    placed(database, collection, onFailure, [=, this](std::string dbPath) mutable {
        auto l = std::make_shared<Listing>();
        l->dbPath = std::move(dbPath);
        l->collection = collection;
        l->onSuccess = std::move(onSuccess);
        l->onFailure = std::move(onFailure);
        l->pageSize = std::max(2, options_.pageSize);
        l->started = std::chrono::steady_clock::now();
        Search search{key, value};
        if (!indexableKey(key) || !indexableValue(value)) {
            // Read the collection and keep what holds the value.
            l->filter = std::move(search);
            turnPage(std::move(l));
            return;
        }
        l->search = std::move(search);
        ensureIndex(std::move(l));
    });
}

// The index is made once per client and database; `vesk-cli store init` makes the game's own
// beforehand. A server that will not let this client make one (a member's keys may not write
// design documents) still answers the query, from an index made by init or else by a scan.
void CouchStore::ensureIndex(std::shared_ptr<Listing> l) {
    auto mark = std::make_pair(l->dbPath, l->search->key);
    if (indexed_.count(mark)) {
        turnPage(std::move(l));
        return;
    }
    client_->send("POST", l->dbPath + "/_index", couchIndexRequest(l->search->key),
                  [this, l, mark](const Answer& a) {
                      if (a.ok()) {
                          indexed_.insert(mark);
                      } else if (a.status != 404) {
                          StoreFailure f = Client::failure("find: making the index", a);
                          client_->log().info("store: " + f.message);
                      }
                      turnPage(l);
                  });
}

namespace {

// Waits on the loop itself (it has no timers of its own): each turn looks at the clock and
// posts itself again until the time has come.
struct LoopWait {
    engine::TaskQueue& loop;
    std::chrono::steady_clock::time_point due;
    engine::LifetimeWatch alive;
    std::function<void()> next;

    static void check(std::shared_ptr<LoopWait> w) {
        if (w->alive.over()) return;
        if (std::chrono::steady_clock::now() >= w->due) {
            w->next();
            return;
        }
        w->loop.post([w] { check(w); });
    }
};

}  // namespace

void CouchStore::afterBackoff(int attempt, std::function<void()> next) {
    long cap = std::max(1L, options_.conflictBackoffMaxMs);
    long bound = std::min(cap, 5L << std::min(attempt, 16));
    long waitMs = std::uniform_int_distribution<long>(0, bound)(jitter_);
    auto w = std::make_shared<LoopWait>(
        LoopWait{loop_, std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs),
                 lifetime_.watch(), std::move(next)});
    loop_.post([w] { LoopWait::check(w); });
}

void CouchStore::mergeKeys(const std::string& database, const std::string& collection,
                           const std::string& documentId, const json& keys,
                           std::function<void()> onSuccess, FailureCallback onFailure) {
    placed(database, collection, onFailure, [=, this](std::string dbPath) mutable {
        std::string path = docPath(dbPath, collection, documentId);
        if (known_.count(path)) {
            mergeKnown(std::move(path), keys, std::move(onSuccess), std::move(onFailure));
            return;
        }
        mergeRound(std::move(path), keys, 1, true, std::move(onSuccess), std::move(onFailure));
    });
}

// Merged into the document as this client last wrote it, against that revision; refused, it is
// forgotten and the merge reads the document as any other.
void CouchStore::mergeKnown(std::string path, json keys, std::function<void()> onSuccess,
                            FailureCallback onFailure) {
    json doc = known_[path];
    doc["body"].update(keys);
    doc["updatedTime"] = nowStamp();
    std::string serverId = textMember(doc, "_id");
    client_->send("PUT", path, doc,
                  [this, path, keys, doc, serverId, onSuccess = std::move(onSuccess),
                   onFailure = std::move(onFailure)](const Answer& put) mutable {
                      if (confirmsWrite(put, serverId)) {
                          doc["_rev"] = textMember(put.json, "rev");
                          remember(path, std::move(doc));
                          if (onSuccess) onSuccess();
                          return;
                      }
                      known_.erase(path);
                      if (put.status == 409) {
                          mergeRound(path, keys, 1, true, onSuccess, onFailure);
                          return;
                      }
                      failWith(onFailure, "merge: writing the document", put);
                  });
}

// Read the current revision, merge into it, write it back against that revision; when someone
// else wrote in between the write is refused (409) and the round starts over from their version.
void CouchStore::mergeRound(std::string path, json keys, int attempt, bool keep,
                            std::function<void()> onSuccess, FailureCallback onFailure) {
    client_->send(
        "GET", path, std::nullopt,
        [this, path, keys, attempt, keep, onSuccess = std::move(onSuccess),
         onFailure = std::move(onFailure)](Answer& got) {
            if (!got.ok() || !got.parsed || !got.json.is_object() ||
                textMember(got.json, "_rev").empty()) {
                failWith(onFailure, "merge: reading the document", got);
                return;
            }
            json doc = std::move(got.json);
            // Written back whole, so all of it must be within the depth it is
            // written out at.
            if (!doc.contains("body") || !doc["body"].is_object() ||
                !withinDepth(doc, kMaxBodyDepth + 1)) {
                failWith(onFailure, "merge: not a document of this store", Answer{200});
                return;
            }
            doc["body"].update(keys);
            doc["updatedTime"] = nowStamp();
            client_->send(
                "PUT", path, doc,
                [this, path, keys, attempt, keep, onSuccess, onFailure, kept = keep ? doc : json(),
                 serverId = textMember(doc, "_id")](const Answer& put) mutable {
                    if (confirmsWrite(put, serverId)) {
                        if (keep) {
                            kept["_rev"] = textMember(put.json, "rev");
                            remember(path, std::move(kept));
                        }
                        if (onSuccess) onSuccess();
                        return;
                    }
                    if (put.status == 409 && attempt < options_.conflictAttempts) {
                        afterBackoff(
                            attempt, [this, path, keys, attempt, keep, onSuccess, onFailure] {
                                mergeRound(path, keys, attempt + 1, keep, onSuccess, onFailure);
                            });
                        return;
                    }
                    failWith(onFailure, "merge: writing the document", put);
                });
        });
}

void CouchStore::removeDocument(const std::string& database, const std::string& collection,
                                const std::string& documentId, std::function<void()> onSuccess,
                                FailureCallback onFailure) {
    placed(database, collection, onFailure, [=, this](std::string dbPath) mutable {
        std::string path = docPath(dbPath, collection, documentId);
        known_.erase(path);
        removeRound(std::move(path), 1, std::move(onSuccess), std::move(onFailure));
    });
}

// A removal is a tombstone written against the revision just read, marked with a token of this
// removal alone: two removers never write the same tombstone, so even where the server takes both,
// only one of them can be the winning revision afterwards.
void CouchStore::removeRound(std::string path, int attempt, std::function<void()> onSuccess,
                             FailureCallback onFailure) {
    client_->send(
        "GET", path, std::nullopt,
        [this, path, attempt, onSuccess = std::move(onSuccess),
         onFailure = std::move(onFailure)](const Answer& got) {
            if (!got.ok() || !got.parsed || !got.json.is_object() ||
                textMember(got.json, "_rev").empty()) {
                failWith(onFailure, "remove: reading the document", got);
                return;
            }
            std::string token = couch::randomToken();
            std::string serverId = textMember(got.json, "_id");
            json tombstone = {
                {"_rev", textMember(got.json, "_rev")}, {"_deleted", true}, {"removedBy", token}};
            client_->send(
                "PUT", path, tombstone,
                [this, path, attempt, token, serverId, onSuccess, onFailure](const Answer& put) {
                    if (put.status == 409 && attempt < options_.conflictAttempts) {
                        // Changed or removed in between: read again; a document that is
                        // gone now ends the removal as a failure.
                        removeRound(path, attempt + 1, onSuccess, onFailure);
                        return;
                    }
                    if (!confirmsWrite(put, serverId)) {
                        failWith(onFailure, "remove: writing the tombstone", put);
                        return;
                    }
                    confirmRemoval(path, textMember(put.json, "rev"), token, 1, onSuccess,
                                   onFailure);
                });
        });
}

// Reads every leaf revision back and picks the winner as the server does (a live leaf before a
// deleted one, then the longer history, then the greater hash): the removal is ours only when
// the winner is our tombstone.
void CouchStore::confirmRemoval(std::string path, std::string rev, std::string token, int attempt,
                                std::function<void()> onSuccess, FailureCallback onFailure) {
    client_->send("GET", path + "?open_revs=all", std::nullopt,
                  [this, path, rev, token, attempt, onSuccess = std::move(onSuccess),
                   onFailure = std::move(onFailure)](const Answer& a) {
                      if (!a.ok() || !a.parsed || !a.json.is_array()) {
                          if (attempt < 3 && (a.status == 0 || a.status >= 500)) {
                              confirmRemoval(path, rev, token, attempt + 1, onSuccess, onFailure);
                              return;
                          }
                          failWith(onFailure, "remove: reading back the revisions", a);
                          return;
                      }
                      const json* winner = winningLeaf(a.json, rev, nullptr);
                      bool ours = winner && textMember(*winner, "_rev") == rev &&
                                  textMember(*winner, "removedBy") == token &&
                                  winner->contains("_deleted") && (*winner)["_deleted"] == true;
                      if (!ours) {
                          StoreFailure f =
                              raceFailure("remove: another client removed the document first");
                          client_->log().info("store: " + f.message);
                          if (onFailure) onFailure(f);
                          return;
                      }
                      if (onSuccess) onSuccess();
                  });
}

// Two requests for the lot: the current revisions of those there (_all_docs by key), then one
// tombstone each (_bulk_docs). A document changed in between keeps its newer revision and is left.
void CouchStore::discardDocuments(const std::string& database, const std::string& collection,
                                  const std::vector<std::string>& documentIds,
                                  std::function<void(const std::vector<std::string>& left)> onDone,
                                  FailureCallback onFailure) {
    placed(database, collection, onFailure, [=, this](std::string dbPath) {
        json keys = json::array();
        for (const std::string& id : documentIds) {
            known_.erase(docPath(dbPath, collection, id));
            keys.push_back(couch::documentId(collection, id));
        }
        client_->send(
            "POST", dbPath + "/_all_docs", json{{"keys", keys}},
            [this, dbPath, collection, onDone, onFailure](const Answer& a) {
                if (!a.ok() || !a.parsed || !a.json.is_object() || !a.json.contains("rows") ||
                    !a.json["rows"].is_array()) {
                    failWith(onFailure, "remove: reading the revisions", a);
                    return;
                }
                json tombstones = json::array();
                std::vector<std::string> asked;
                for (const json& row : a.json["rows"]) {
                    if (!row.is_object() || !row.contains("value") || !row["value"].is_object())
                        continue;
                    const json& value = row["value"];
                    if (value.value("deleted", false) == true) continue;
                    std::string id = textMember(row, "id"), rev = textMember(value, "rev");
                    auto own = couch::ownPart(id, collection);
                    if (!own || rev.empty()) continue;
                    asked.push_back(*own);
                    tombstones.push_back({{"_id", id}, {"_rev", rev}, {"_deleted", true}});
                }
                if (tombstones.empty()) {
                    if (onDone) onDone({});
                    return;
                }
                client_->send(
                    "POST", dbPath + "/_bulk_docs", json{{"docs", tombstones}},
                    [this, collection, asked, onDone, onFailure](const Answer& b) {
                        if (!b.ok() || !b.parsed || !b.json.is_array()) {
                            failWith(onFailure, "remove: writing the tombstones", b);
                            return;
                        }
                        // A tombstone the server did not confirm leaves its document there.
                        std::set<std::string> removed;
                        for (const json& row : b.json) {
                            if (!row.is_object() || row.value("ok", false) != true) continue;
                            if (auto own = couch::ownPart(textMember(row, "id"), collection))
                                removed.insert(*own);
                        }
                        std::vector<std::string> left;
                        for (const std::string& id : asked)
                            if (!removed.count(id)) left.push_back(id);
                        if (onDone) onDone(left);
                    });
            });
    });
}

// Ends a watch when its owner lets go of it; the store may be gone by then.
class CouchWatch final : public DocumentWatch {
  public:
    CouchWatch(CouchStore& store, engine::LifetimeWatch storeAlive,
               std::shared_ptr<CouchStore::Watching> watching)
        : store_(store), storeAlive_(std::move(storeAlive)), watching_(std::move(watching)) {}
    ~CouchWatch() override {
        if (!storeAlive_.over()) {
            store_.cancelWatch(*watching_);
        } else {
            watching_->over = true;
        }
    }

  private:
    CouchStore& store_;
    engine::LifetimeWatch storeAlive_;
    std::shared_ptr<CouchStore::Watching> watching_;
};

// The feed's point as the server gives it (a number from some servers, a text from others), as it
// goes back into `since`.
std::string sequenceText(const json& seq) {
    if (seq.is_string()) return seq.get<std::string>();
    if (seq.is_number_integer() || seq.is_number_unsigned()) return seq.dump();
    return {};
}

// Changes a single answer may hold; more are read by asking again from its last point.
constexpr int kChangesPerAnswer = 500;
// How long past the asked time the request may run before it is given up: a server that does
// not keep to the feed's timeout (pouchdb-server holds a long poll until a change) is ended by
// the request's own time, which then means the watch's time is up.
constexpr long kLongPollSlackMs = 1000;

std::unique_ptr<DocumentWatch> CouchStore::watchDocuments(
    const std::string& database, const std::string& collection,
    const std::vector<std::string>& documentIds, const std::string& after, long timeoutMs,
    std::function<void(const DocumentChanges&)> onChange, FailureCallback onFailure) {
    auto w = std::make_shared<Watching>();
    w->collection = collection;
    w->since = after.empty() ? "now" : after;
    w->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    w->onChange = std::move(onChange);
    w->onFailure = std::move(onFailure);
    for (const std::string& id : documentIds) {
        if (w->ids.insert(id).second) w->serverIds.push_back(couch::documentId(collection, id));
    }
    w->filtered = !w->ids.empty();
    auto handle = std::make_unique<CouchWatch>(*this, lifetime_.watch(), w);
    // Ledgers and the house's collections may live elsewhere (an operator's server).
    placed(
        database, collection,
        [w](const StoreFailure& f) {
            if (!w->over && w->onFailure) w->onFailure(f);
        },
        [this, w](std::string dbPath) {
            if (w->over) return;
            w->dbPath = std::move(dbPath);
            longPoll(w);
        });
    return handle;
}

void CouchStore::longPoll(std::shared_ptr<Watching> w) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    w->deadline - std::chrono::steady_clock::now())
                    .count();
    // A watch from now whose time is up before it has asked (a short one, behind the layout's
    // read) still asks for the point: "now" handed back as the next point would let the next
    // watch skip whatever changed in between.
    if (left <= 0 && w->since != "now") {
        // On a later turn, as every answer comes.
        loop_.post([this, w, alive = lifetime_.watch()] {
            if (!alive.over() && !w->over)
                endWatch(*w, DocumentChanges{{}, w->since}, std::nullopt);
        });
        return;
    }
    if (w->since == "now") {
        // "From now" is the server's point as it answers this, so that no change after the
        // answer is missed between one long poll and the next.
        w->request = client_->send(
            "GET", w->dbPath + "/_changes?since=now&limit=1", std::nullopt, [this, w](Answer& a) {
                w->request = 0;
                if (w->over) return;
                std::string point;
                if (a.ok() && a.parsed && a.json.is_object() && a.json.contains("last_seq"))
                    point = sequenceText(a.json["last_seq"]);
                if (point.empty()) {
                    StoreFailure f = Client::failure("watch: finding the feed's point", a);
                    client_->log().info("store: " + f.message);
                    endWatch(*w, std::nullopt, f);
                    return;
                }
                w->since = std::move(point);
                longPoll(w);
            });
        return;
    }
    std::string path = w->dbPath + "/_changes?feed=longpoll&since=" + couch::urlEncode(w->since) +
                       "&timeout=" + std::to_string(left) +
                       "&limit=" + std::to_string(kChangesPerAnswer);
    std::optional<json> body;
    if (w->filtered) {
        path += "&filter=_doc_ids";
        body = json{{"doc_ids", w->serverIds}};
    }
    w->request = client_->send(
        w->filtered ? "POST" : "GET", path, body,
        [this, w](Answer& a) {
            w->request = 0;
            if (w->over) return;
            bool timeUp = std::chrono::steady_clock::now() >= w->deadline;
            if (a.status == 0 && timeUp && !a.tooLarge) {
                endWatch(*w, DocumentChanges{{}, w->since}, std::nullopt);
                return;
            }
            if (a.status == 400 && w->filtered) {
                client_->log().info(
                    "store: the server's change feed cannot pick documents by "
                    "id; watching the whole database instead");
                w->filtered = false;
                longPoll(w);
                return;
            }
            if (!a.ok() || !a.parsed || !a.json.is_object() || !a.json.contains("results") ||
                !a.json["results"].is_array()) {
                StoreFailure f = Client::failure("watch", a);
                client_->log().info("store: " + f.message +
                                    (f.details.empty() ? "" : " (" + f.details + ")"));
                endWatch(*w, std::nullopt, f);
                return;
            }
            std::vector<std::string> changed;
            std::set<std::string> seen;
            for (const json& row : a.json["results"]) {
                if (!row.is_object()) continue;
                auto own = couch::ownPart(textMember(row, "id"), w->collection);
                if (!own || (!w->ids.empty() && !w->ids.count(*own))) continue;
                if (seen.insert(*own).second) changed.push_back(*own);
            }
            if (auto last = a.json.find("last_seq"); last != a.json.end()) {
                std::string next = sequenceText(*last);
                if (!next.empty()) w->since = std::move(next);
            }
            if (!changed.empty()) {
                endWatch(*w, DocumentChanges{std::move(changed), w->since}, std::nullopt);
                return;
            }
            // Changes of other documents only: ask again from where they end.
            longPoll(w);
        },
        left + kLongPollSlackMs, true);
}

void CouchStore::endWatch(Watching& w, std::optional<DocumentChanges> changes,
                          std::optional<StoreFailure> failure) {
    w.over = true;
    auto onChange = std::move(w.onChange);
    auto onFailure = std::move(w.onFailure);
    if (changes) {
        if (onChange) onChange(*changes);
    } else if (onFailure) {
        onFailure(*failure);
    }
}

}  // namespace

std::unique_ptr<DocumentStore> makeCouchStore(const StoreSettings& settings, engine::Http& http,
                                              engine::TaskQueue& loop, engine::Log& log,
                                              std::string* error) {
    return makeCouchStore(settings, http, loop, log, error, CouchOptions{});
}

std::unique_ptr<DocumentStore> makeCouchStore(const StoreSettings& settings, engine::Http& http,
                                              engine::TaskQueue& loop, engine::Log& log,
                                              std::string* error, const CouchOptions& options) {
    auto client =
        Client::make(settings, http, log, options.requestTimeoutMs, error, options.maxAnswerBytes);
    if (!client) return nullptr;
    return withCheckedArguments(std::make_unique<CouchStore>(std::move(client), loop, options),
                                loop, &log);
}

}  // namespace vesk::store
