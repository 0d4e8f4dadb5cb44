#include "store/couch/CouchSetup.h"

#include <memory>

#include "store/StoreFactory.h"
#include "store/couch/CouchClient.h"
#include "store/couch/CouchNames.h"

namespace vesk::store {

const char* const kCouchDesignId = "_design/vesk";

// Ledger documents are only ever inserted. A first write carries no revision of its own, or a
// first one where the server shows the new revision; anything else is a change, a deletion or a
// replicated later revision, and is refused. The id test matches every collection whose name
// starts with "transactions-", as the store writes its ids.
std::string ledgerValidationFunction() {
    return "function (newDoc, oldDoc, userCtx, secObj) {\n"
           "  var id = newDoc._id || (oldDoc && oldDoc._id) || '';\n"
           "  if (id.indexOf('transactions-') !== 0) return;\n"
           "  if (oldDoc) throw({forbidden: 'ledger documents are never changed or deleted'});\n"
           "  if (newDoc._deleted) throw({forbidden: 'ledger documents are never deleted'});\n"
           "  if (newDoc._rev && String(newDoc._rev).indexOf('1-') !== 0)\n"
           "    throw({forbidden: 'ledger documents are only inserted'});\n"
           "}";
}

const std::vector<std::string>& couchIndexedKeys() {
    static const std::vector<std::string> keys = {"opponentCode", "gameID"};
    return keys;
}

nlohmann::json couchIndexRequest(const std::string& key) {
    return {{"index", {{"fields", {"body." + key, "_id"}}}},
            {"ddoc", "vesk-find-" + key},
            {"name", "by-" + key},
            {"type", "json"}};
}

namespace {

struct SetupRun {
    std::unique_ptr<couch::Client> client;
    std::string dbPath;
    std::function<void(bool, const std::string&)> done;

    void finish(bool ok, const std::string& message) {
        auto callback = std::move(done);
        // The client goes with this run; its last answer is being delivered right now, so no
        // request of it is left to cancel.
        if (callback) callback(ok, message);
    }
};

// The indexes of the keyed queries the game polls, one design document each, so that adding
// one never rebuilds another. The store makes them itself too, where its keys may.
void makeIndex(const std::shared_ptr<SetupRun>& run, std::size_t next) {
    if (next == couchIndexedKeys().size()) {
        run->finish(true, "the store is ready: database, ledger guard and indexes in place");
        return;
    }
    nlohmann::json index = couchIndexRequest(couchIndexedKeys()[next]);
    run->client->send("POST", run->dbPath + "/_index", index, [run, next](const couch::Answer& a) {
        if (!a.ok()) {
            run->finish(false, couch::Client::failure("making an index", a).message);
            return;
        }
        makeIndex(run, next + 1);
    });
}

void writeDesign(const std::shared_ptr<SetupRun>& run, const std::string& rev) {
    nlohmann::json design = {{"_id", kCouchDesignId},
                             {"language", "javascript"},
                             {"validate_doc_update", ledgerValidationFunction()}};
    if (!rev.empty()) design["_rev"] = rev;
    run->client->send("PUT", run->dbPath + "/_design/vesk", design, [run](const couch::Answer& a) {
        if (!a.ok()) {
            run->finish(false, couch::Client::failure("writing the design document", a).message);
            return;
        }
        makeIndex(run, 0);
    });
}

}  // namespace

void initCouchDatabase(const StoreSettings& settings, const std::string& database,
                       engine::Http& http, engine::TaskQueue& loop, engine::Log& log,
                       std::function<void(bool ok, const std::string& message)> done,
                       long timeoutMs) {
    auto run = std::make_shared<SetupRun>();
    run->done = std::move(done);
    std::string error;
    run->client = couch::Client::make(settings, http, log, timeoutMs, &error);
    std::string db = couch::databaseName(database);
    if (!run->client || db.empty()) {
        std::string message = run->client ? "bad database name" : error;
        // Answered on a later turn, like everything else.
        loop.post([done = std::move(run->done), message] {
            if (done) done(false, message);
        });
        return;
    }
    run->dbPath = "/" + couch::urlEncode(db);
    run->client->send("PUT", run->dbPath, std::nullopt, [run](const couch::Answer& made) {
        // 412: it is there already.
        if (!made.ok() && made.status != 412) {
            run->finish(false, couch::Client::failure("creating the database", made).message);
            return;
        }
        run->client->send(
            "GET", run->dbPath + "/_design/vesk", std::nullopt, [run](const couch::Answer& got) {
                if (got.ok() && got.parsed && got.json.is_object() && got.json.contains("_rev") &&
                    got.json["_rev"].is_string()) {
                    writeDesign(run, got.json["_rev"].get<std::string>());
                } else if (got.status == 404) {
                    writeDesign(run, {});
                } else {
                    run->finish(false,
                                couch::Client::failure("reading the design document", got).message);
                }
            });
    });
}

}  // namespace vesk::store
