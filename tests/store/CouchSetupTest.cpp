// Store set-up on a CouchDB-protocol server: the database and the guard that keeps ledger
// documents insert-only at the server itself, whoever writes.
#include "CouchSupport.h"
#include "store/couch/CouchNames.h"
#include "store/couch/CouchSetup.h"

namespace vesk::testing {
namespace {

using nlohmann::json;

// The tests reach the server by two routes: through a store, as the game does, and with
// rawRequest(), which goes around it. Comparing the two shows whether a rule is kept by the server
// or merely by the store.
class CouchSetupTest : public CouchFixture {
  protected:
    // Turns the callback interface into a plain return value by running the engine until the
    // callback has filled result. If the wait runs out, the expectation fails and the caller gets
    // false with "no answer".
    std::pair<bool, std::string> init(const std::string& database) {
        std::optional<std::pair<bool, std::string>> result;
        store::initCouchDatabase(
            settings(), database, engine_->http(), *engine_, engine_->log(),
            [&](bool ok, const std::string& message) { result = std::make_pair(ok, message); });
        EXPECT_TRUE(engine_->runUntil([&] { return result.has_value(); }, 20000));
        return result.value_or(std::make_pair(false, std::string("no answer")));
    }

    std::string dbPath() const {
        return "/" + store::couch::urlEncode(store::couch::databaseName(database_));
    }
    // The id is encoded as one path segment, so a slash or colon inside it cannot split the path.
    std::string docPath(const std::string& collection, const std::string& id) const {
        return dbPath() + "/" + store::couch::urlEncode(store::couch::documentId(collection, id));
    }
    std::string auth() const { return basicAuth(server().key(), server().secret()); }
    // Returns an empty string when there is no such document or the answer is not JSON. Parsing
    // with exceptions off yields a discarded value, for which is_object() is false.
    std::string revOf(const std::string& path) {
        auto got = rawRequest(server().port(), "GET", path, {}, auth());
        auto doc = json::parse(got.body, nullptr, false);
        return doc.is_object() && doc.contains("_rev") ? doc["_rev"].get<std::string>() : "";
    }
};

// Inserts one ledger document, tries to change or delete it by both routes, and finally checks
// that its body and revision are what they were.
TEST_F(CouchSetupTest, LedgerDocumentsCanBeInsertedButNeverChangedOrRemoved) {
    auto [ok, message] = init(database_);
    ASSERT_TRUE(ok) << message;
    auto& store = newStore();
    auto posted = insert(store, "transactions-123456789012", {{"information", json::array()}});
    ASSERT_TRUE(posted.ok()) << posted.failure->message;
    const std::string& id = posted.value->documentId;

    // Through the store: refused.
    auto merged = merge(store, "transactions-123456789012", id, {{"information", 1}});
    EXPECT_FALSE(merged.ok());
    EXPECT_EQ(merged.failure->httpCode, 403);
    auto removed = remove(store, "transactions-123456789012", id);
    EXPECT_FALSE(removed.ok());
    EXPECT_EQ(removed.failure->httpCode, 403);

    // Behind the store's back, even as the server's administrator: refused as well.
    std::string path = docPath("transactions-123456789012", id);
    // With the current revision the writes below are proper updates, so a 403 must come from the
    // guard and not from a revision conflict.
    std::string rev = revOf(path);
    ASSERT_FALSE(rev.empty());
    int port = server().port();
    EXPECT_EQ(
        rawRequest(port, "PUT", path, json{{"_rev", rev}, {"body", {}}}.dump(), auth()).status,
        403);
    EXPECT_EQ(rawRequest(port, "DELETE", path + "?rev=" + rev, {}, auth()).status, 403);
    // Without a revision the answer must still be the guard's 403, not a conflict.
    EXPECT_EQ(rawRequest(port, "DELETE", path, {}, auth()).status, 403);
    EXPECT_EQ(rawRequest(port, "PUT", path, json{{"body", {}}}.dump(), auth()).status, 403);
    // A replicated later revision, or a deleted one, is refused too.
    std::string serverId = store::couch::documentId("transactions-123456789012", id);
    // new_edits set to false makes the server take the given revision as it stands, which is how
    // replication writes. That path bypasses the usual conflict check, so the guard has to hold
    // there by itself.
    json replicated = {
        {"new_edits", false},
        {"docs", json::array({{{"_id", serverId}, {"_rev", "2-abc"}, {"body", {}}}})}};
    auto bulk = rawRequest(port, "POST", dbPath() + "/_bulk_docs", replicated.dump(), auth());
    // _bulk_docs reports failures per document in its body, so the refusal is looked for there and
    // not in the HTTP status.
    EXPECT_NE(bulk.body.find("forbidden"), std::string::npos) << bulk.body;
    // Nothing was inserted under this id, so this is a new document that arrives already deleted.
    // The guard must not let it pass as a plain insert.
    json deletedNew = {{"_deleted", true}};
    EXPECT_EQ(rawRequest(port, "PUT", docPath("transactions-house", "x"), deletedNew.dump(), auth())
                  .status,
              403);

    auto still = fetch(store, "transactions-123456789012", id);
    ASSERT_TRUE(still.ok());
    EXPECT_EQ(still.value->body, json({{"information", json::array()}}));
    // An unchanged revision shows that no write got through, not even one that left the same body.
    EXPECT_EQ(revOf(path), rev);
}

// The names sit just outside the guarded prefix "transactions-": "transactions" lacks the hyphen,
// and "xtransactions-1" has the prefix but not at its start. Insert, merge and remove must all
// work on them.
TEST_F(CouchSetupTest, OtherCollectionsStayWritableAndSetUpCanRunAgain) {
    ASSERT_TRUE(init(database_).first);
    // The design document already exists by now, so set-up has to cope with replacing it.
    ASSERT_TRUE(init(database_).first) << "a second run refreshes the guard";
    auto& store = newStore();
    for (const std::string& collection :
         {std::string("gameRequest-5"), std::string("game-5"), std::string("transactions"),
          std::string("xtransactions-1")}) {
        auto made = insert(store, collection, {{"statusIndex", 0}});
        ASSERT_TRUE(made.ok()) << collection;
        EXPECT_TRUE(merge(store, collection, made.value->documentId, {{"statusIndex", 1}}).ok())
            << collection;
        EXPECT_TRUE(remove(store, collection, made.value->documentId).ok()) << collection;
    }
    // The guard is the one the game ships.
    auto design = rawRequest(server().port(), "GET", dbPath() + "/_design/vesk", {}, auth());
    auto doc = json::parse(design.body, nullptr, false);
    ASSERT_TRUE(doc.is_object());
    // The stored text must equal the function the code supplies, so a stale guard left by set-up
    // would show up here.
    EXPECT_EQ(doc["validate_doc_update"], store::ledgerValidationFunction());
    // And the game's keyed queries have their indexes, so a poll never scans the collection.
    auto indexes = rawRequest(server().port(), "GET", dbPath() + "/_index", {}, auth());
    // The quotes around the name make the match exact: a search for "body.a" does not accept
    // "body.ab".
    for (const auto& key : store::couchIndexedKeys())
        EXPECT_NE(indexes.body.find("\"body." + key + "\""), std::string::npos) << indexes.body;
}

// Covers a bare prefix with nothing after it, and a suffix with a colon and a slash, which have
// meanings of their own in ids and paths.
TEST_F(CouchSetupTest, ACollectionNamedLikeALedgerIsGuardedWhateverFollows) {
    ASSERT_TRUE(init(database_).first);
    auto& store = newStore();
    for (const std::string& collection :
         {std::string("transactions-house"), std::string("transactions-"),
          std::string("transactions-a:b/c")}) {
        auto made = insert(store, collection, {{"x", 1}});
        // The insert must succeed first; otherwise the refusals below would say nothing about the
        // guard.
        ASSERT_TRUE(made.ok()) << collection;
        EXPECT_FALSE(merge(store, collection, made.value->documentId, {{"x", 2}}).ok());
        EXPECT_FALSE(remove(store, collection, made.value->documentId).ok());
    }
}

// Tries a wrong secret, an address where nothing listens and an empty database name. Each must end
// in a callback that reports failure, not in silence.
TEST_F(CouchSetupTest, SetUpFailsCleanly) {
    store::StoreSettings wrong = settings();
    wrong.secretKey = std::string(64, '0');
    std::optional<bool> ok;
    store::initCouchDatabase(wrong, database_, engine_->http(), *engine_, engine_->log(),
                             [&](bool good, const std::string&) { ok = good; });
    ASSERT_TRUE(engine_->runUntil([&] { return ok.has_value(); }, 20000));
    EXPECT_FALSE(*ok);

    // Clears the previous answer; otherwise has_value() would be true at once and the old result
    // would be checked again.
    ok.reset();
    store::StoreSettings down = settings();
    // The port was bound and released a moment ago, so a connection to it should be refused.
    down.address = "http://127.0.0.1:" + std::to_string(freeLoopbackPort());
    store::initCouchDatabase(down, database_, engine_->http(), *engine_, engine_->log(),
                             [&](bool good, const std::string&) { ok = good; });
    ASSERT_TRUE(engine_->runUntil([&] { return ok.has_value(); }, 20000));
    EXPECT_FALSE(*ok);

    ok.reset();
    // Stays true for as long as initCouchDatabase() is running. The callback expects false, so it
    // must not be called from within that call, even for a name that could be rejected
    // immediately; it has to arrive later, while the engine runs.
    bool inside = true;
    store::initCouchDatabase(settings(), "", engine_->http(), *engine_, engine_->log(),
                             [&](bool good, const std::string&) {
                                 EXPECT_FALSE(inside);
                                 ok = good;
                             });
    inside = false;
    ASSERT_TRUE(engine_->runUntil([&] { return ok.has_value(); }, 20000));
    EXPECT_FALSE(*ok);
}

}  // namespace
}  // namespace vesk::testing
