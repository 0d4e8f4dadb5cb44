// The hosted store over the CouchDB HTTP API (docs/couch.md has the whole mapping).
//
// One server database per app database; a document of collection C with own id X is the server
// document "escape(C):escape(X)", so a collection is the id range "escape(C):" .. "escape(C);".
// The stored JSON is {"body": ..., "createdTime": ..., "updatedTime": ...}: the server keeps no
// times of its own, and the body never meets the server's reserved "_" keys.
#include "store/CouchStore.h"

#include <memory>
#include <set>

#include "store/CouchClient.h"
#include "store/CouchNames.h"
#include "store/CouchSetup.h"
#include "store/StoreFactory.h"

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
    // As a server would answer a request it cannot take; the other backend says the same.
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

  private:
    // Refuses what cannot be addressed; the failure still comes on a later loop turn.
    bool checkNames(const std::string& database, const std::string& collection,
                    const std::string* documentId, const FailureCallback& onFailure,
                    std::string& dbPath) {
        std::string problem;
        std::string db = couch::databaseName(database);
        if (database.empty() || db.empty()) {
            problem = "database name empty or too long";
        } else if (collection.empty()) {
            problem = "collection name empty";
        } else if (documentId && documentId->empty()) {
            problem = "document id empty";
        }
        if (!problem.empty()) {
            fail(onFailure, argumentFailure(problem));
            return false;
        }
        dbPath = "/" + couch::urlEncode(db);
        return true;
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

    void putNew(std::string dbPath, std::string collection, json stored, int attempt,
                bool createdDatabase, std::function<void(const StoredDocument&)> onSuccess,
                FailureCallback onFailure);
    void putChosen(std::string dbPath, std::string collection, std::string own, json stored,
                   bool createdDatabase, std::function<void(const StoredDocument&)> onSuccess,
                   FailureCallback onFailure);
    void listPage(std::string dbPath, std::string collection, std::optional<std::string> after,
                  std::shared_ptr<std::vector<StoredDocument>> found,
                  std::function<void(const std::vector<StoredDocument>&)> onSuccess,
                  FailureCallback onFailure);
    struct Search;
    void ensureIndex(std::shared_ptr<Search> search);
    void findPage(std::shared_ptr<Search> search, std::optional<std::string> after);
    void findByListing(const Search& search);
    void mergeRound(std::string path, json keys, int attempt, std::function<void()> onSuccess,
                    FailureCallback onFailure);
    void removeRound(std::string path, int attempt, std::function<void()> onSuccess,
                     FailureCallback onFailure);
    void confirmRemoval(std::string path, std::string rev, std::string token, int attempt,
                        std::function<void()> onSuccess, FailureCallback onFailure);

    std::unique_ptr<Client> client_;
    engine::TaskQueue& loop_;
    CouchOptions options_;
    couch::OrderedIds ids_;
    // Database path and key of every index this client has made sure of.
    std::set<std::pair<std::string, std::string>> indexed_;
};

void CouchStore::insertDocument(const std::string& database, const std::string& collection,
                                const json& body,
                                std::function<void(const StoredDocument&)> onSuccess,
                                FailureCallback onFailure) {
    std::string dbPath;
    if (!checkNames(database, collection, nullptr, onFailure, dbPath)) return;
    if (!body.is_object()) {
        fail(onFailure, argumentFailure("insert: the body must be a JSON object"));
        return;
    }
    std::string now = couch::isoTime(couch::wallClockMs());
    json stored = {{"body", body}, {"createdTime", now}, {"updatedTime", now}};
    putNew(std::move(dbPath), collection, std::move(stored), 1, false, std::move(onSuccess),
           std::move(onFailure));
}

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
                StoredDocument doc;
                doc.documentId = own;
                doc.createdTime = stored["createdTime"].get<std::string>();
                doc.updatedTime = doc.createdTime;
                doc.body = stored["body"];
                if (onSuccess) onSuccess(doc);
                return;
            }
            // A fresh server has no database yet: make it once, then try again.
            if (a.status == 404 && !createdDatabase) {
                client_->send("PUT", dbPath, std::nullopt,
                              [this, dbPath, collection, stored, attempt, onSuccess,
                               onFailure](const Answer& made) {
                                  if (!made.ok() && made.status != 412) {
                                      failWith(onFailure, "insert: creating the database", made);
                                      return;
                                  }
                                  putNew(dbPath, collection, stored, attempt, true, onSuccess,
                                         onFailure);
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
    std::string dbPath;
    if (!checkNames(database, collection, &documentId, onFailure, dbPath)) return;
    if (!body.is_object()) {
        fail(onFailure, argumentFailure("insert: the body must be a JSON object"));
        return;
    }
    std::string now = couch::isoTime(couch::wallClockMs());
    json stored = {{"body", body}, {"createdTime", now}, {"updatedTime", now}};
    putChosen(std::move(dbPath), collection, documentId, std::move(stored), false,
              std::move(onSuccess), std::move(onFailure));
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
                StoredDocument doc;
                doc.documentId = own;
                doc.createdTime = stored["createdTime"].get<std::string>();
                doc.updatedTime = doc.createdTime;
                doc.body = stored["body"];
                if (onSuccess) onSuccess(doc);
                return;
            }
            if (a.status == 404 && !createdDatabase) {
                client_->send("PUT", dbPath, std::nullopt,
                              [this, dbPath, collection, own, stored, onSuccess,
                               onFailure](const Answer& made) {
                                  if (!made.ok() && made.status != 412) {
                                      failWith(onFailure, "insert: creating the database", made);
                                      return;
                                  }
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
                          [this, collection, stored, onSuccess, onFailure](Answer& got) {
                              if (!got.ok() || !got.parsed) {
                                  failWith(onFailure, "insert: reading the taken id", got);
                                  return;
                              }
                              auto doc = toStored(got.json, collection);
                              if (!doc || doc->body != stored["body"]) {
                                  StoreFailure f =
                                      raceFailure("insert: the id holds another document");
                                  f.httpCode = 409;
                                  client_->log().info("store: " + f.message);
                                  if (onFailure) onFailure(f);
                                  return;
                              }
                              if (onSuccess) onSuccess(*doc);
                          });
        });
}

void CouchStore::listDocuments(const std::string& database, const std::string& collection,
                               std::function<void(const std::vector<StoredDocument>&)> onSuccess,
                               FailureCallback onFailure) {
    std::string dbPath;
    if (!checkNames(database, collection, nullptr, onFailure, dbPath)) return;
    listPage(std::move(dbPath), collection, std::nullopt,
             std::make_shared<std::vector<StoredDocument>>(), std::move(onSuccess),
             std::move(onFailure));
}

void CouchStore::listPage(std::string dbPath, std::string collection,
                          std::optional<std::string> after,
                          std::shared_ptr<std::vector<StoredDocument>> found,
                          std::function<void(const std::vector<StoredDocument>&)> onSuccess,
                          FailureCallback onFailure) {
    int pageSize = options_.pageSize < 1 ? 1 : options_.pageSize;
    // The range of the collection, taken a page at a time: the next page starts at the last id
    // seen and skips it, so the list stays complete and in id (insertion) order.
    std::string query = "?include_docs=true&limit=" + std::to_string(pageSize) +
                        "&endkey=" + couch::urlEncode(jsonValue(couch::rangeEnd(collection))) +
                        "&inclusive_end=false";
    if (after) {
        query += "&startkey=" + couch::urlEncode(jsonValue(*after)) + "&skip=1";
    } else {
        query += "&startkey=" + couch::urlEncode(jsonValue(couch::rangeStart(collection)));
    }
    client_->send("GET", dbPath + "/_all_docs" + query, std::nullopt,
                  [this, dbPath, collection, found, pageSize, onSuccess = std::move(onSuccess),
                   onFailure = std::move(onFailure)](Answer& a) {
                      if (a.status == 404 && a.parsed) {
                          // No database yet: nothing was ever written, so the collection is empty.
                          if (onSuccess) onSuccess(*found);
                          return;
                      }
                      if (!a.ok() || !a.parsed || !a.json.is_object() || !a.json.contains("rows") ||
                          !a.json["rows"].is_array()) {
                          failWith(onFailure, "list", a);
                          return;
                      }
                      json& rows = a.json["rows"];
                      const std::string first = couch::rangeStart(collection);
                      const std::string end = couch::rangeEnd(collection);
                      std::optional<std::string> last;
                      for (auto& row : rows) {
                          if (!row.is_object()) continue;
                          std::string id = textMember(row, "id");
                          if (id.empty()) continue;
                          // Ids outside the range mean an answer we did not ask for: stop, and
                          // fail.
                          if (!(id >= first && id < end) || (last && id <= *last)) {
                              failWith(onFailure, "list: answer outside the collection",
                                       Answer{200});
                              return;
                          }
                          last = id;
                          auto doc = row.find("doc");
                          if (doc == row.end()) continue;
                          if (auto stored = toStored(*doc, collection)) {
                              found->push_back(std::move(*stored));
                          }
                      }
                      if (static_cast<int>(rows.size()) < pageSize || !last) {
                          if (onSuccess) onSuccess(*found);
                          return;
                      }
                      listPage(dbPath, collection, last, found, onSuccess, onFailure);
                  });
}

void CouchStore::fetchDocument(const std::string& database, const std::string& collection,
                               const std::string& documentId,
                               std::function<void(const StoredDocument&)> onSuccess,
                               FailureCallback onFailure) {
    std::string dbPath;
    if (!checkNames(database, collection, &documentId, onFailure, dbPath)) return;
    client_->send("GET", docPath(dbPath, collection, documentId), std::nullopt,
                  [this, collection, onSuccess = std::move(onSuccess),
                   onFailure = std::move(onFailure)](Answer& a) {
                      if (!a.ok() || !a.parsed) {
                          failWith(onFailure, "fetch", a);
                          return;
                      }
                      auto doc = toStored(a.json, collection);
                      if (!doc) {
                          failWith(onFailure, "fetch: not a document of this store", Answer{200});
                          return;
                      }
                      if (onSuccess) onSuccess(*doc);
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

struct CouchStore::Search {
    std::string database;
    std::string dbPath;
    std::string collection;
    std::string key;
    json value;
    std::vector<StoredDocument> found;
    std::function<void(const std::vector<StoredDocument>&)> onSuccess;
    FailureCallback onFailure;

    bool wanted(const StoredDocument& d) const {
        auto it = d.body.find(key);
        return it != d.body.end() && *it == value;
    }
};

void CouchStore::findDocuments(const std::string& database, const std::string& collection,
                               const std::string& key, const json& value,
                               std::function<void(const std::vector<StoredDocument>&)> onSuccess,
                               FailureCallback onFailure) {
    std::string dbPath;
    if (!checkNames(database, collection, nullptr, onFailure, dbPath)) return;
    if (key.find('\0') != std::string::npos) {
        fail(onFailure, argumentFailure("find: the key holds a NUL character"));
        return;
    }
    auto search = std::make_shared<Search>();
    search->database = database;
    search->dbPath = std::move(dbPath);
    search->collection = collection;
    search->key = key;
    search->value = value;
    search->onSuccess = std::move(onSuccess);
    search->onFailure = std::move(onFailure);
    if (!indexableKey(key) || !indexableValue(value)) {
        findByListing(*search);
        return;
    }
    ensureIndex(std::move(search));
}

// The index is made once per client and database; `vesk-cli store init` makes the game's own
// beforehand. A server that will not let this client make one (a member's keys may not write
// design documents) still answers the query, from an index made by init or else by a scan.
void CouchStore::ensureIndex(std::shared_ptr<Search> search) {
    auto mark = std::make_pair(search->dbPath, search->key);
    if (indexed_.count(mark)) {
        findPage(std::move(search), std::nullopt);
        return;
    }
    client_->send("POST", search->dbPath + "/_index", couchIndexRequest(search->key),
                  [this, search, mark](const Answer& a) {
                      if (a.ok()) {
                          indexed_.insert(mark);
                      } else if (a.status != 404) {
                          StoreFailure f = Client::failure("find: making the index", a);
                          client_->log().info("store: " + f.message);
                      }
                      findPage(search, std::nullopt);
                  });
}

void CouchStore::findByListing(const Search& search) {
    auto done = [onSuccess = search.onSuccess, key = search.key,
                 value = search.value](const std::vector<StoredDocument>& all) {
        std::vector<StoredDocument> found;
        for (const StoredDocument& d : all) {
            auto it = d.body.find(key);
            if (it != d.body.end() && *it == value) found.push_back(d);
        }
        if (onSuccess) onSuccess(found);
    };
    listPage(search.dbPath, search.collection, std::nullopt,
             std::make_shared<std::vector<StoredDocument>>(), std::move(done), search.onFailure);
}

// One page of the query: the collection's documents holding the value, in id order, each page
// starting after the last id of the one before. Some servers give that last id once more at the
// start of the next page; it is dropped there, and anything else out of order fails the query.
void CouchStore::findPage(std::shared_ptr<Search> search, std::optional<std::string> after) {
    int pageSize = options_.pageSize < 2 ? 2 : options_.pageSize;
    const std::string field = "body." + search->key;
    const std::string first = couch::rangeStart(search->collection);
    const std::string end = couch::rangeEnd(search->collection);
    json query = {{"selector",
                   {{field, {{"$eq", search->value}}},
                    {"_id", {{"$gt", after ? *after : first}, {"$lt", end}}}}},
                  {"sort", json::array({{{field, "asc"}}, {{"_id", "asc"}}})},
                  {"limit", pageSize}};
    client_->send(
        "POST", search->dbPath + "/_find", query,
        [this, search, after, pageSize, first, end](Answer& a) {
            if (a.status == 404) {
                // No database yet: nothing was ever written.
                if (search->onSuccess) search->onSuccess(search->found);
                return;
            }
            if (a.status == 400 && !after) {
                // The server has no index it can use for this (or no query language at all):
                // the listing gives the same answer, only slower.
                client_->log().info("store: find: no usable index for " + search->key +
                                    ", reading the collection instead");
                indexed_.erase(std::make_pair(search->dbPath, search->key));
                findByListing(*search);
                return;
            }
            if (!a.ok() || !a.parsed || !a.json.is_object() || !a.json.contains("docs") ||
                !a.json["docs"].is_array()) {
                failWith(search->onFailure, "find", a);
                return;
            }
            json& docs = a.json["docs"];
            std::optional<std::string> last = after;
            bool moved = false;
            for (std::size_t i = 0; i < docs.size(); ++i) {
                json& doc = docs[i];
                std::string id = doc.is_object() ? textMember(doc, "_id") : std::string();
                if (i == 0 && after && id == *after) continue;
                if (!(id >= first && id < end) || (last && id <= *last)) {
                    failWith(search->onFailure, "find: answer outside the query", Answer{200});
                    return;
                }
                last = id;
                moved = true;
                if (auto stored = toStored(doc, search->collection)) {
                    if (search->wanted(*stored)) search->found.push_back(std::move(*stored));
                }
            }
            if (static_cast<int>(docs.size()) < pageSize) {
                if (search->onSuccess) search->onSuccess(search->found);
                return;
            }
            if (!moved) {
                failWith(search->onFailure, "find: the server's pages do not move on", Answer{200});
                return;
            }
            findPage(search, last);
        });
}

void CouchStore::mergeKeys(const std::string& database, const std::string& collection,
                           const std::string& documentId, const json& keys,
                           std::function<void()> onSuccess, FailureCallback onFailure) {
    std::string dbPath;
    if (!checkNames(database, collection, &documentId, onFailure, dbPath)) return;
    if (!keys.is_object()) {
        fail(onFailure, argumentFailure("merge: the keys must be a JSON object"));
        return;
    }
    mergeRound(docPath(dbPath, collection, documentId), keys, 1, std::move(onSuccess),
               std::move(onFailure));
}

// Read the current revision, merge into it, write it back against that revision; when someone
// else wrote in between the write is refused (409) and the round starts over from their version.
void CouchStore::mergeRound(std::string path, json keys, int attempt,
                            std::function<void()> onSuccess, FailureCallback onFailure) {
    client_->send("GET", path, std::nullopt,
                  [this, path, keys, attempt, onSuccess = std::move(onSuccess),
                   onFailure = std::move(onFailure)](const Answer& got) {
                      if (!got.ok() || !got.parsed || !got.json.is_object() ||
                          textMember(got.json, "_rev").empty()) {
                          failWith(onFailure, "merge: reading the document", got);
                          return;
                      }
                      json doc = got.json;
                      if (!doc.contains("body") || !doc["body"].is_object()) {
                          failWith(onFailure, "merge: not a document of this store", Answer{200});
                          return;
                      }
                      doc["body"].update(keys);
                      doc["updatedTime"] = couch::isoTime(couch::wallClockMs());
                      client_->send(
                          "PUT", path, doc,
                          [this, path, keys, attempt, onSuccess, onFailure,
                           serverId = textMember(doc, "_id")](const Answer& put) {
                              if (confirmsWrite(put, serverId)) {
                                  if (onSuccess) onSuccess();
                                  return;
                              }
                              if (put.status == 409 && attempt < options_.conflictAttempts) {
                                  mergeRound(path, keys, attempt + 1, onSuccess, onFailure);
                                  return;
                              }
                              failWith(onFailure, "merge: writing the document", put);
                          });
                  });
}

void CouchStore::removeDocument(const std::string& database, const std::string& collection,
                                const std::string& documentId, std::function<void()> onSuccess,
                                FailureCallback onFailure) {
    std::string dbPath;
    if (!checkNames(database, collection, &documentId, onFailure, dbPath)) return;
    removeRound(docPath(dbPath, collection, documentId), 1, std::move(onSuccess),
                std::move(onFailure));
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
    client_->send(
        "GET", path + "?open_revs=all", std::nullopt,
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
            const json* winner = nullptr;
            auto better = [](const json& x, const json& y) {
                bool xLive = !(x.contains("_deleted") && x["_deleted"] == true);
                bool yLive = !(y.contains("_deleted") && y["_deleted"] == true);
                if (xLive != yLive) return xLive;
                return splitRevision(textMember(x, "_rev")) > splitRevision(textMember(y, "_rev"));
            };
            for (const auto& leaf : a.json) {
                if (!leaf.is_object() || !leaf.contains("ok") || !leaf["ok"].is_object()) continue;
                const json& doc = leaf["ok"];
                if (!winner || better(doc, *winner)) winner = &doc;
            }
            bool ours = winner && textMember(*winner, "_rev") == rev &&
                        textMember(*winner, "removedBy") == token && winner->contains("_deleted") &&
                        (*winner)["_deleted"] == true;
            if (!ours) {
                StoreFailure f = raceFailure("remove: another client removed the document first");
                client_->log().info("store: " + f.message);
                if (onFailure) onFailure(f);
                return;
            }
            if (onSuccess) onSuccess();
        });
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
    auto client = Client::make(settings, http, log, options.requestTimeoutMs, error);
    if (!client) return nullptr;
    return std::make_unique<CouchStore>(std::move(client), loop, options);
}

}  // namespace vesk::store
