// The hosted backend against a real CouchDB-protocol server on loopback: what only this backend
// can get wrong (names on the wire, revisions, tombstones, paging), and two clients at once.
#include <algorithm>
#include <set>

#include "CouchSupport.h"
#include "store/couch/CouchClient.h"
#include "store/couch/CouchNames.h"

namespace vesk::testing {
namespace {

using nlohmann::json;

using CouchStoreTest = CouchFixture;

// The body uses keys that CouchDB reserves at the top of a document (_id, _rev, _deleted) next to
// names the store itself uses (body, createdTime). It comes back equal only if the store keeps it
// apart from its own fields, so that "_deleted": true stays data and removes nothing. The insert
// answer, the single read and the listing are all held to the same body.
TEST_F(CouchStoreTest, BodyComesBackExactlyEvenWithTheServersOwnKeyNames) {
    auto& store = newStore();
    json body = {{"_id", "someone-else"},
                 {"_rev", "9-abc"},
                 {"_deleted", true},
                 {"body", {{"nested", json::array({1, 2, 3})}}},
                 {"createdTime", "not a time"},
                 {"big", 9007199254740991LL},
                 {"text", "caf\xc3\xa9 \"quoted\" \\ /"},
                 {"empty", json::object()},
                 {"list", json::array({json::array(), nullptr, false, 0.5})}};
    auto made = insert(store, "game-5", body);
    ASSERT_TRUE(made.ok()) << made.failure->message;
    EXPECT_EQ(made.value->body, body);
    EXPECT_FALSE(made.value->documentId.empty());
    EXPECT_FALSE(made.value->createdTime.empty());

    auto got = fetch(store, "game-5", made.value->documentId);
    ASSERT_TRUE(got.ok()) << got.failure->message;
    EXPECT_EQ(got.value->body, body);
    EXPECT_EQ(got.value->documentId, made.value->documentId);
    EXPECT_EQ(got.value->createdTime, made.value->createdTime);

    auto listed = list(store, "game-5");
    ASSERT_TRUE(listed.ok());
    // An assertion rather than an expectation, because the next line indexes the first element.
    ASSERT_EQ(listed.value->size(), 1u);
    EXPECT_EQ((*listed.value)[0].body, body);
}

// The store sets both times itself. A merge has to leave createdTime as it was and move
// updatedTime forward.
TEST_F(CouchStoreTest, TimesAreWrittenByTheStoreAndMergeMovesOnlyTheUpdatedTime) {
    auto& store = newStore();
    auto made = insert(store, "accountCode", {{"accountCode", "123456789012"}});
    ASSERT_TRUE(made.ok());
    // 2026-01-31T12:34:56.789Z
    EXPECT_EQ(made.value->createdTime.size(), 24u);
    // The sample above has 10 characters of date, a T, 12 of time and a Z, which makes 24.
    EXPECT_EQ(made.value->createdTime.back(), 'Z');
    // The condition is never true, so this just lets 20 ms pass. Without it the merge could fall
    // in the same millisecond as the insert, and the strict comparison of times below would fail.
    engine_->runUntil([] { return false; }, 20);
    ASSERT_TRUE(merge(store, "accountCode", made.value->documentId, {{"x", 1}}).ok());
    auto got = fetch(store, "accountCode", made.value->documentId);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value->createdTime, made.value->createdTime);
    // The times are compared as strings. This works because the form has a fixed width, ends in Z
    // and runs from year down to millisecond, so text order is time order.
    EXPECT_GT(got.value->updatedTime, made.value->createdTime);
    EXPECT_EQ(got.value->body, json({{"accountCode", "123456789012"}, {"x", 1}}));
}

// Names that would mean something else on the wire if they reached it unescaped.
const std::vector<std::string> kAwkwardNames = {"a",
                                                "a:b",
                                                "a;",
                                                "a:",
                                                "a%3Ab",
                                                "a%",
                                                "_design",
                                                "_all_docs",
                                                "../a",
                                                "a/b",
                                                "a?b=c",
                                                "a#b",
                                                "a b",
                                                "a+b",
                                                "A",
                                                "\xc3\xa9t\xc3\xa9",
                                                "a\nb",
                                                "transactions-1",
                                                "transactions-1:x",
                                                "transactions-",
                                                "a\x01",
                                                "%",
                                                ":",
                                                "\"a\""};

// Every name gets one document that records its owner before any collection is listed. Two names
// that met on the wire, or whose id ranges overlapped, would then show up as a wrong count or a
// wrong owner.
TEST_F(CouchStoreTest, EveryCollectionSeesOnlyItsOwnDocumentsWhateverItsName) {
    auto& store = newStore();
    std::map<std::string, std::string> idOf;
    for (const auto& name : kAwkwardNames) {
        auto made = insert(store, name, {{"owner", name}});
        ASSERT_TRUE(made.ok()) << "collection '" << name << "': " << made.failure->message;
        idOf[name] = made.value->documentId;
    }
    for (const auto& name : kAwkwardNames) {
        auto listed = list(store, name);
        ASSERT_TRUE(listed.ok()) << name;
        // Zero would mean the document was filed under some other name, and two or more that
        // another collection's documents leaked in.
        ASSERT_EQ(listed.value->size(), 1u) << "collection '" << name << "'";
        EXPECT_EQ((*listed.value)[0].body["owner"], name);
        // An id of one collection addresses nothing in another.
        for (const auto& other : {std::string("a"), std::string("a:b")}) {
            // In its own collection the id is valid and the fetch would rightly succeed.
            if (other == name) continue;
            EXPECT_FALSE(fetch(store, other, idOf[name]).ok()) << name << " from " << other;
        }
    }
}

// Each attempt is an id that could point at the target, or at something other than a document, if
// the store joined it to a path unescaped or took the collection prefix from the caller. All three
// operations have to refuse it, and the target must come out unchanged.
TEST_F(CouchStoreTest, DocumentIdsCannotReachAnotherDocument) {
    auto& store = newStore();
    auto target = insert(store, "c", {{"who", "target"}});
    ASSERT_TRUE(target.ok());
    const std::string& id = target.value->documentId;
    // This is the full id as the server knows it, collection part included. Callers deal in the
    // own part alone, so the full form must not work as a shortcut.
    std::string serverId = store::couch::documentId("c", id);
    for (const std::string& attempt :
         std::vector<std::string>{"../c:" + id, "c:" + id, serverId, "%3A" + id, id + "?rev=1",
                                  id + "/", "_all_docs", std::string("..")}) {
        EXPECT_FALSE(fetch(store, "c", attempt).ok()) << attempt;
        EXPECT_FALSE(merge(store, "c", attempt, {{"hacked", true}}).ok()) << attempt;
        EXPECT_FALSE(remove(store, "c", attempt).ok()) << attempt;
    }
    // The failures above only show what was reported. Reading the target back shows that no
    // refused merge or removal took effect all the same.
    auto got = fetch(store, "c", id);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value->body, json({{"who", "target"}}));
}

// CouchDB takes no capitals in database names, so names that differ only in case need distinct
// encodings. "veskDB" becomes "vesk(db)" on the server, which is why an application name spelled
// "vesk(db)" is in the list too: its parentheses have to be escaped to keep the two apart.
TEST_F(CouchStoreTest, DatabasesAreSeparateWhateverTheirNames) {
    auto& store = newStore();
    const std::vector<std::string> names = {"veskDB",         "veskdb", "VESKDB", "vesk(db)",
                                            "vesk/../_users", "_users", "1vesk",  "vesk db"};
    for (const auto& db : names) {
        // The fixture's helpers work on database_ alone, so the store is called directly here. The
        // callbacks hold a reference to o, which therefore has to live until wait returns.
        Outcome<store::StoredDocument> o;
        store.insertDocument(
            db, "c", {{"db", db}}, [&o](const store::StoredDocument& d) { o.value = d, ++o.calls; },
            [&o](const store::StoreFailure& f) { o.failure = f, ++o.calls; });
        wait(o);
        ASSERT_TRUE(o.ok()) << db << ": " << o.failure->message << " " << o.failure->details;
    }
    for (const auto& db : names) {
        Outcome<std::vector<store::StoredDocument>> o;
        store.listDocuments(
            db, "c", [&o](const std::vector<store::StoredDocument>& d) { o.value = d, ++o.calls; },
            [&o](const store::StoreFailure& f) { o.failure = f, ++o.calls; });
        wait(o);
        ASSERT_TRUE(o.ok()) << db;
        // The names are fixed, not derived from the test's name, so a count of one also relies on
        // the server starting without these databases.
        ASSERT_EQ(o.value->size(), 1u) << db;
        EXPECT_EQ((*o.value)[0].body["db"], db);
    }
    // The server's own user list was never touched.
    auto users = rawRequest(server().port(), "GET", "/_users/_all_docs", {},
                            basicAuth(server().key(), server().secret()));
    EXPECT_EQ(users.body.find("\"db\""), std::string::npos);
}

TEST_F(CouchStoreTest, ListingPagesThroughALongCollectionInInsertionOrder) {
    store::CouchOptions small;
    // With three to a page, eleven documents cannot be listed in one request, so the step from
    // page to page is exercised with little data.
    small.pageSize = 3;
    auto& store = newStore(settings(), small);
    std::vector<std::string> ids;
    // The neighbours store -i and the collection under test stores i. A leaked document therefore
    // shows up in the result as a negative number or as a second 0.
    for (int i = 0; i < 11; ++i) {
        // Neighbours on both sides of the id range must not leak in.
        ASSERT_TRUE(insert(store, "c", {{"n", -i}}).ok());
        ASSERT_TRUE(insert(store, "d", {{"n", -i}}).ok());
        auto made = insert(store, "c:", {{"n", -i}});
        ASSERT_TRUE(made.ok());
        auto mine = insert(store, "ca", {{"n", i}});
        ASSERT_TRUE(mine.ok());
        ids.push_back(mine.value->documentId);
    }
    // Removed documents in the middle and at a page edge leave no hole and no ghost.
    ASSERT_TRUE(remove(store, "ca", ids[2]).ok());
    ASSERT_TRUE(remove(store, "ca", ids[6]).ok());
    auto listed = list(store, "ca");
    ASSERT_TRUE(listed.ok()) << listed.failure->message;
    std::vector<int> seen;
    for (const auto& d : *listed.value)
        seen.push_back(d.body["n"].get<int>());
    // The numbers also prove the order: ids 2 and 6 are gone, and the rest must come in the order
    // they were inserted, across page borders.
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 3, 4, 5, 7, 8, 9, 10}));
    // Exactly a whole number of pages.
    ASSERT_TRUE(remove(store, "ca", ids[10]).ok());
    listed = list(store, "ca");
    ASSERT_TRUE(listed.ok());
    // At three to a page, the nine documents of the listing before fill three pages, while these
    // eight leave two on the last. Both ways for a listing to end are covered.
    EXPECT_EQ(listed.value->size(), 8u);
}

TEST_F(CouchStoreTest, FindPagesThroughItsIndexInInsertionOrder) {
    // Looks for documents of one collection whose "code" equals the value, and blocks until the
    // store has answered.
    auto find = [this](store::DocumentStore& s, const std::string& collection, const json& value) {
        Outcome<std::vector<store::StoredDocument>> o;
        s.findDocuments(
            database_, collection, "code", value,
            [&o](const std::vector<store::StoredDocument>& d) { o.value = d, ++o.calls; },
            [&o](const store::StoreFailure& f) { o.failure = f, ++o.calls; });
        wait(o);
        return o;
    };
    store::CouchOptions small;
    small.pageSize = 3;
    auto& store = newStore(settings(), small);
    // Asked before anything is inserted. The find has to answer with an empty list here, not with
    // a failure.
    auto missing = find(store, "ca", "x");
    ASSERT_TRUE(missing.ok()) << "a database not made yet holds nothing";
    EXPECT_TRUE(missing.value->empty());

    std::vector<std::string> ids;
    for (int i = 0; i < 11; ++i) {
        // Neighbours on both sides of the id range hold the same value and must not leak in.
        ASSERT_TRUE(insert(store, "c", {{"code", "x"}}).ok());
        ASSERT_TRUE(insert(store, "c:", {{"code", "x"}}).ok());
        ASSERT_TRUE(insert(store, "d", {{"code", "x"}}).ok());
        // Same collection but another value, so a find that went by collection alone would bring
        // in negative numbers.
        ASSERT_TRUE(insert(store, "ca", {{"code", "y"}, {"n", -i}}).ok());
        auto mine = insert(store, "ca", {{"code", "x"}, {"n", i}});
        ASSERT_TRUE(mine.ok());
        ids.push_back(mine.value->documentId);
    }
    ASSERT_TRUE(remove(store, "ca", ids[2]).ok());
    ASSERT_TRUE(remove(store, "ca", ids[6]).ok());
    // Cleared so that the check below judges only what the next find writes to the log, not the
    // find on the missing database or the inserts.
    engine_->log().clear();
    auto found = find(store, "ca", "x");
    ASSERT_TRUE(found.ok()) << found.failure->message;
    std::vector<int> seen;
    for (const auto& d : *found.value)
        seen.push_back(d.body["n"].get<int>());
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 3, 4, 5, 7, 8, 9, 10}));
    // The right documents alone would not show how they were found, since a full scan gives the
    // same list. The log is what tells the two apart.
    EXPECT_FALSE(engine_->log().contains("no usable index")) << "answered from the index";

    // The store made the index on the server; another client finds it there and agrees.
    RawAnswer design =
        rawRequest(server().port(), "GET",
                   "/" + store::couch::urlEncode(store::couch::databaseName(database_)) +
                       "/_design/vesk-find-code",
                   {}, basicAuth(server().key(), server().secret()));
    // The index lives in a design document named after the searched field. The database part of
    // the path is encoded twice over: databaseName turns capitals into parentheses, and urlEncode
    // makes the result fit for a URL.
    EXPECT_EQ(design.status, 200) << design.body;
    // A fresh store has no memory of having made the index, so it has to cope with one that
    // already exists.
    auto again = find(newStore(), "ca", "x");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value->size(), seen.size());
}

// Two different states have to look the same to the caller: first no database at all, then a
// database that holds only another collection.
TEST_F(CouchStoreTest, EmptyCollectionsAndMissingDatabasesListAsEmpty) {
    auto& store = newStore();
    auto none = list(store, "transactions-123456789012");
    ASSERT_TRUE(none.ok()) << none.failure->message;
    EXPECT_TRUE(none.value->empty());
    // The insert brings the database into being, so the second listing meets an existing database
    // without a match.
    ASSERT_TRUE(insert(store, "other", {{"x", 1}}).ok());
    none = list(store, "transactions-123456789012");
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none.value->empty());
}

TEST_F(CouchStoreTest, GoneDocumentsFailEveryOperation) {
    auto& store = newStore();
    auto made = insert(store, "gameRequest-5", {{"accountCode", "1"}});
    ASSERT_TRUE(made.ok());
    const std::string& id = made.value->documentId;
    ASSERT_TRUE(remove(store, "gameRequest-5", id).ok());
    // Removing twice is a failure, not a quiet success. Callers can thus tell whether it was their
    // own call that removed the document, which the race between clients below builds on.
    EXPECT_FALSE(remove(store, "gameRequest-5", id).ok());
    EXPECT_FALSE(fetch(store, "gameRequest-5", id).ok());
    EXPECT_FALSE(merge(store, "gameRequest-5", id, {{"x", 1}}).ok());
    // An id that never existed is tried as well as a removed one, because CouchDB keeps a
    // tombstone for a removed document and the server's answers can differ.
    EXPECT_FALSE(fetch(store, "gameRequest-5", "never-there").ok());
    EXPECT_FALSE(merge(store, "gameRequest-5", "never-there", {{"x", 1}}).ok());
    EXPECT_FALSE(remove(store, "gameRequest-5", "never-there").ok());
    // A merge must not bring a removed document back.
    auto listed = list(store, "gameRequest-5");
    ASSERT_TRUE(listed.ok());
    EXPECT_TRUE(listed.value->empty());
}

TEST_F(CouchStoreTest, OfTwoClientsRemovingOneDocumentExactlyOneWins) {
    // The references stay good while more stores are added, because the fixture's vector holds
    // pointers to the stores and not the stores themselves.
    auto& a = newStore();
    auto& b = newStore();
    auto& c = newStore();
    for (int round = 0; round < 25; ++round) {
        auto made = insert(a, "gameRequest-15", {{"round", round}});
        ASSERT_TRUE(made.ok());
        Outcome<Nothing> ra, rb, rc;
        // The removals are started back to back and awaited only afterwards, so that they overlap.
        // Waiting after each one would leave nothing to race.
        startRemove(a, database_, "gameRequest-15", made.value->documentId, ra);
        startRemove(b, database_, "gameRequest-15", made.value->documentId, rb);
        if (round % 2) startRemove(c, database_, "gameRequest-15", made.value->documentId, rc);
        // In even rounds the third client is not started. Waiting for rc then would run into the
        // time limit, as no answer is due.
        if (round % 2) {
            wait(ra, rb, rc);
        } else {
            wait(ra, rb);
        }
        // Each ok() counts as 0 or 1. In even rounds rc was never answered and adds 0.
        int winners = ra.ok() + rb.ok() + rc.ok();
        EXPECT_EQ(winners, 1) << "round " << round;
        EXPECT_EQ(ra.calls, 1);
        EXPECT_EQ(rb.calls, 1);
        EXPECT_EQ(rc.calls, round % 2 ? 1 : 0);
    }
    auto listed = list(a, "gameRequest-15");
    ASSERT_TRUE(listed.ok());
    EXPECT_TRUE(listed.value->empty());
}

// Both clients merge into the same revision at once, each with a key of its own and one they
// share. The store has to settle the conflict itself: both calls must succeed and both own keys
// must survive.
TEST_F(CouchStoreTest, RacingMergesLoseNoKey) {
    auto& a = newStore();
    auto& b = newStore();
    auto made = insert(a, "game-45", {{"start", 0}});
    ASSERT_TRUE(made.ok());
    const std::string& id = made.value->documentId;
    json expected = {{"start", 0}};
    for (int round = 0; round < 15; ++round) {
        std::string ka = "a" + std::to_string(round);
        std::string kb = "b" + std::to_string(round);
        Outcome<Nothing> ma, mb;
        startMerge(a, database_, "game-45", id, {{ka, round}, {"shared", "a"}}, ma);
        startMerge(b, database_, "game-45", id, {{kb, -round}, {"shared", "b"}}, mb);
        wait(ma, mb);
        ASSERT_TRUE(ma.ok()) << ma.failure->message;
        ASSERT_TRUE(mb.ok()) << mb.failure->message;
        // Round 3, for example, adds a3 = 3 and b3 = -3. After 15 rounds that makes 30 keys
        // besides "start".
        expected[ka] = round;
        expected[kb] = -round;
    }
    auto got = fetch(a, "game-45", id);
    ASSERT_TRUE(got.ok());
    json body = got.value->body;
    // Which client wrote "shared" last depends on the race, so only its presence is checked before
    // it is taken out of the comparison.
    ASSERT_TRUE(body.contains("shared"));
    body.erase("shared");
    EXPECT_EQ(body, expected);
}

// A client writes what only the house writes against the revision it wrote last, without
// reading it first; another client writing in between must still lose nothing, and a document
// removed meanwhile must not come back.
TEST_F(CouchStoreTest, MergingWhatThisClientWroteLastKeepsWhatAnotherWroteInBetween) {
    auto& house = newStore();
    auto& other = newStore();
    const std::string collection = "houseFundingOffer";
    Outcome<store::StoredDocument> made;
    // The id is chosen by the caller here, so both clients can name the document without passing
    // an id around.
    house.insertDocumentWithId(
        database_, collection, "offer-1", {{"state", "offered"}},
        [&made](const store::StoredDocument& d) { made.value = d, ++made.calls; },
        [&made](const store::StoreFailure& f) { made.failure = f, ++made.calls; });
    wait(made);
    ASSERT_TRUE(made.ok());
    ASSERT_TRUE(merge(house, collection, "offer-1", {{"a", 1}}).ok());
    // After this the revision the house wrote last is out of date. Its next merge must notice and
    // start again from the newer version, or "b" would be lost.
    ASSERT_TRUE(merge(other, collection, "offer-1", {{"b", 2}}).ok());
    ASSERT_TRUE(merge(house, collection, "offer-1", {{"c", 3}}).ok());
    // Nobody wrote since the house's last merge, so this one covers the case where the remembered
    // revision is still current.
    ASSERT_TRUE(merge(house, collection, "offer-1", {{"state", "credited"}}).ok());
    auto got = fetch(other, collection, "offer-1");
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value->body, json({{"state", "credited"}, {"a", 1}, {"b", 2}, {"c", 3}}));

    ASSERT_TRUE(remove(other, collection, "offer-1").ok());
    // The house still remembers a revision from before the removal. The merge has to fail instead
    // of writing the document anew.
    auto late = merge(house, collection, "offer-1", {{"d", 4}});
    EXPECT_FALSE(late.ok());
    // If the fetch wrongly succeeded there would be no failure to look into; value_or supplies a
    // default one, so the line stays valid.
    EXPECT_EQ(fetch(other, collection, "offer-1").failure.value_or(store::StoreFailure{}).httpCode,
              404);
}

// Two clients merging into one game document in turn, each on the revision it last saw: the
// other's keys stay, and a document the other removed does not come back.
TEST_F(CouchStoreTest, AMergeAfterAnotherClientsWriteOrRemovalTakesTheirVersion) {
    auto& a = newStore();
    auto& b = newStore();
    auto made = insert(a, "game-45", {{"statusIndex", 0}});
    ASSERT_TRUE(made.ok());
    const std::string& id = made.value->documentId;
    ASSERT_TRUE(merge(a, "game-45", id, {{"statusIndex", 1}, {"firstShuffle", "a"}}).ok());
    ASSERT_TRUE(merge(b, "game-45", id, {{"statusIndex", 2}, {"drawnCard", 7}}).ok());
    // Client a last saw its own first write, and b has written since. The merge must keep b's
    // drawnCard while statusIndex moves on to 3.
    ASSERT_TRUE(merge(a, "game-45", id, {{"statusIndex", 3}}).ok());
    // Read between its own writes, as a device polls: the next merge starts from what it read.
    ASSERT_TRUE(merge(b, "game-45", id, {{"statusIndex", 4}}).ok());
    ASSERT_TRUE(fetch(a, "game-45", id).ok());
    // This merge does not name statusIndex, so the 4 that b wrote has to stand in the final body.
    ASSERT_TRUE(merge(a, "game-45", id, {{"discardedCard", 9}}).ok());
    auto got = fetch(b, "game-45", id);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(
        got.value->body,
        (json{{"statusIndex", 4}, {"firstShuffle", "a"}, {"drawnCard", 7}, {"discardedCard", 9}}));

    ASSERT_TRUE(remove(b, "game-45", id).ok());
    EXPECT_FALSE(merge(a, "game-45", id, {{"statusIndex", 5}}).ok());
    EXPECT_FALSE(fetch(a, "game-45", id).ok());
}

// All 32 merges of a round aim at the same document, and CouchDB accepts one write per revision. A
// client can thus lose many times in a row before its turn comes, and the store's retries have to
// outlast that.
TEST_F(CouchStoreTest, ThirtyTwoClientsMergingOneDocumentLoseNoMergeToTheRetryLimit) {
    constexpr int kClients = 32;
    constexpr int kRounds = 5;
    auto made = insert(newStore(), "game-45", {{"start", 0}});
    ASSERT_TRUE(made.ok());
    const std::string& id = made.value->documentId;
    std::vector<store::DocumentStore*> clients;
    for (int c = 0; c < kClients; ++c)
        clients.push_back(&newStore());
    int lost = 0;
    for (int round = 0; round < kRounds; ++round) {
        // Sized in full before any merge starts, since the callbacks keep references to the
        // elements and growing the vector would move them.
        std::vector<Outcome<Nothing>> outcomes(kClients);
        for (int c = 0; c < kClients; ++c)
            startMerge(*clients[c], database_, "game-45", id, {{"c" + std::to_string(c), round}},
                       outcomes[c]);
        // The fixture's wait takes a fixed list of outcomes and gives up after 20 s. Here their
        // number is a run-time matter and the retries may take longer, so the limit is 120 s.
        bool all = engine_->runUntil(
            [&] {
                return std::all_of(outcomes.begin(), outcomes.end(),
                                   [](const auto& o) { return o.done(); });
            },
            120000);
        ASSERT_TRUE(all) << "a merge never answered";
        for (const auto& o : outcomes) {
            EXPECT_EQ(o.calls, 1);
            // Failures are counted rather than ending the test, so the report gives the total out
            // of 32 * 5 = 160.
            if (!o.ok()) ++lost;
        }
    }
    RecordProperty("lostMerges", lost);
    EXPECT_EQ(lost, 0) << "of " << kClients * kRounds << " merges";
    auto got = fetch(*clients[0], "game-45", id);
    ASSERT_TRUE(got.ok());
    // Each client rewrites its own key with the round number, so the last value must be 4. The
    // default of -1 exposes a key that is missing altogether.
    for (int c = 0; c < kClients; ++c)
        EXPECT_EQ(got.value->body.value("c" + std::to_string(c), -1), kRounds - 1);
}

// A watch from now whose time is up before its first request (here behind the read of the
// store's layout a ledger's place needs) still ends on a real point, from which the next watch
// misses nothing.
TEST_F(CouchStoreTest, AWatchWhoseTimeIsUpBeforeItAsksStillGivesAPointThatMissesNothing) {
    // Made through another store, so that the database exists while the watching store below is
    // still fresh and has to read the layout first.
    ASSERT_TRUE(insert(newStore(), "game-45", {{"statusIndex", 0}}).ok());
    auto& store = newStore();
    const std::string ledger = "transactions-123456789012";
    std::optional<store::DocumentChanges> first;
    auto w = store.watchDocuments(
        database_, ledger, {}, "", 1, [&](const store::DocumentChanges& c) { first = c; },
        [](const store::StoreFailure& f) { ADD_FAILURE() << f.message; });
    ASSERT_TRUE(engine_->runUntil([&] { return first.has_value(); }, 20000));
    EXPECT_TRUE(first->timedOut());
    // If the watch handed back "now", the following one would start from the moment it asks, and
    // whatever was written between the two would be lost.
    EXPECT_NE(first->next, "now");

    // Written while no watch is running. Only a real point in the change sequence lets the second
    // watch report it.
    auto made = insert(newStore(), ledger, {{"amount", 1}});
    ASSERT_TRUE(made.ok());
    std::optional<store::DocumentChanges> second;
    auto again = store.watchDocuments(
        database_, ledger, {}, first->next, 10000,
        [&](const store::DocumentChanges& c) { second = c; },
        [](const store::StoreFailure& f) { ADD_FAILURE() << f.message; });
    // The limit is longer than the 10 s given to the watch, so the watch can end by itself before
    // the test gives up.
    ASSERT_TRUE(engine_->runUntil([&] { return second.has_value(); }, 20000));
    EXPECT_EQ(second->documentIds, std::vector<std::string>{made.value->documentId});
}

TEST_F(CouchStoreTest, WrongCredentialsFailCleanlyAndNeverReachTheLog) {
    store::StoreSettings wrong = settings();
    // The value has the form the store accepts, 64 hex digits, so the store is created and the
    // refusal comes from the server as a 401.
    wrong.secretKey = std::string(64, 'f');
    auto& store = newStore(wrong);
    auto made = insert(store, "c", {{"x", 1}});
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.failure->httpCode, 401);
    for (const auto& line : engine_->log().lines()) {
        EXPECT_EQ(line.find(wrong.secretKey), std::string::npos) << line;
        EXPECT_EQ(line.find(server().secret()), std::string::npos) << line;
        EXPECT_EQ(line.find(server().key()), std::string::npos) << line;
    }
}

// Settings are judged when the store is made, before any request is sent, so this needs no server
// and the example hosts are never contacted.
TEST(CouchStoreSettings, RefusesAddressesAndKeysItCannotUse) {
    engine::Engine engine(engine::EngineConfig{});
    const std::string key(64, 'a');
    const std::string secret(64, 'b');
    // Key and secret must be both given or both empty. With both empty, plain http to another host
    // is allowed, as there is nothing to give away. A host counts as this machine only by its
    // whole name, so "127.0.0.1.store.example" is refused despite how it begins.
    struct Case {
        std::string address, apiKey, secretKey;
        bool usable;
    } cases[] = {
        {"http://127.0.0.1:5984", key, secret, true},
        {"https://store.example/prefix/", key, secret, true},
        {"http://127.0.0.1:5984", "", "", true},
        {"ftp://127.0.0.1", key, secret, false},
        {"http://user:pw@127.0.0.1", key, secret, false},
        {"http://127.0.0.1/?x=1", key, secret, false},
        {"http://", key, secret, false},
        {"http://host name", key, secret, false},
        {"http://127.0.0.1", key, "", false},
        // The key is a store user's name: a 64-digit key, an account code, the house's name;
        // nothing that could end the user part or hide in a log line.
        {"http://127.0.0.1", std::string(63, 'a'), secret, true},
        {"http://127.0.0.1", "123456789012", secret, true},
        {"http://127.0.0.1", "house.vesk(db)", secret, true},
        {"http://127.0.0.1", std::string(64, 'A'), secret, false},
        {"http://127.0.0.1", "a:b", secret, false},
        {"http://127.0.0.1", "_admin", secret, false},
        {"http://127.0.0.1", "a b", secret, false},
        {"http://127.0.0.1", std::string(129, 'a'), secret, false},
        {"http://127.0.0.1", key, std::string(63, 'b') + "g", false},
        // The keys go only over https, or over plain http to this machine.
        {"http://store.example:5984", key, secret, false},
        {"http://10.0.0.7", key, secret, false},
        {"http://127.0.0.1.store.example", key, secret, false},
        {"http://localhost.store.example/x", key, secret, false},
        {"http://[::2]:5984", key, secret, false},
        {"HTTP://store.example", key, secret, false},
        {"http://store.example:5984", "", "", true},
        {"http://localhost:5984/db", key, secret, true},
        {"http://127.1.2.3", key, secret, true},
        {"http://[::1]:5984", key, secret, true},
    };
    for (const auto& c : cases) {
        std::string error;
        auto store = store::makeCouchStore(store::StoreSettings{c.address, c.apiKey, c.secretKey},
                                           engine.http(), engine, engine.log(), &error);
        EXPECT_EQ(store != nullptr, c.usable) << c.address << " " << error;
        // A refusal has to come with a reason in the error text, not just a null store.
        if (!c.usable) {
            EXPECT_FALSE(error.empty());
        }
    }
}

// A run of capitals is put in parentheses in lower case, other characters become $ and two hex
// digits, and "v+" goes in front when the result would not start with a letter. "VeskDB" first
// gives "(v)esk(db)", which starts with a parenthesis, hence "v+(v)esk(db)".
TEST(CouchNames, DatabaseNamesAreValidAndOneToOne) {
    struct Case {
        std::string app, server;
    } cases[] = {
        {"veskDB", "vesk(db)"}, {"veskdb", "veskdb"}, {"VeskDB", "v+(v)esk(db)"},
        {"a/b", "a$2fb"},       {"1x", "v+1x"},       {"_x", "v+_x"},
        {"a$", "a$24"},         {"a(b)", "a$28b$29"}, {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(store::couch::databaseName(c.app), c.server) << c.app;
    // A name that is too long gives an empty string instead of being cut, since cutting could make
    // two long names equal.
    EXPECT_EQ(store::couch::databaseName(std::string(300, 'a')), "");
    std::set<std::string> seen;
    for (const auto& name : kAwkwardNames) {
        std::string db = store::couch::databaseName(name);
        ASSERT_FALSE(db.empty());
        // The insert reports false for a value already in the set, so this fails as soon as two
        // names share an encoding.
        EXPECT_TRUE(seen.insert(db).second) << name;
        EXPECT_TRUE(db[0] >= 'a' && db[0] <= 'z') << db;
        for (char ch : db) {
            // The slash is left out of the set although CouchDB allows it in database names; the
            // encoding writes it as $2f.
            EXPECT_NE(std::string("abcdefghijklmnopqrstuvwxyz0123456789_$()+-").find(ch),
                      std::string::npos)
                << db;
        }
    }
}

// Listing relies on each collection's ids filling a range of their own. Every ordered pair of
// names is tried, with own parts picked to strain the borders: empty, a plain letter, the highest
// byte, the separator and the other collection's name.
TEST(CouchNames, IdsOfOneCollectionNeverFallInAnothersRange) {
    for (const auto& a : kAwkwardNames) {
        for (const auto& b : kAwkwardNames) {
            if (a == b) continue;
            for (const auto& own :
                 {std::string(""), std::string("x"), std::string("\xff"), std::string(":"), b}) {
                std::string id = store::couch::documentId(a, own);
                // The range includes its start and excludes its end. Strings compare by unsigned
                // byte, so "\xff" sorts above all other bytes.
                bool inB = id >= store::couch::rangeStart(b) && id < store::couch::rangeEnd(b);
                EXPECT_FALSE(inB) << "'" << a << "' / '" << own << "' in '" << b << "'";
                EXPECT_EQ(store::couch::ownPart(id, a), own);
                // Besides staying out of the range, an id must not be taken apart as another
                // collection's; ownPart then gives no value.
                EXPECT_FALSE(store::couch::ownPart(id, b).has_value());
            }
        }
    }
}

// Insertion order in listings rests on ids that sort by when they were made, even if the clock
// does not cooperate.
TEST(CouchNames, NewIdsSortInTheOrderTheyWereMade) {
    store::couch::OrderedIds ids;
    std::vector<std::string> made;
    // Same millisecond, a clock that steps back, and a jump forward.
    for (std::int64_t ms :
         std::vector<std::int64_t>{1000, 1000, 1000, 999, 5, 1001, 1001, 2000000000000}) {
        made.push_back(ids.next(ms));
    }
    // The comparison is strict, so it rules out repeats too. The id made at 999 must still sort
    // after the three made at 1000.
    for (std::size_t i = 1; i < made.size(); ++i)
        EXPECT_LT(made[i - 1], made[i]) << i;
    store::couch::OrderedIds other;
    // Both ids are the first of their generator and made for the same millisecond, as with two
    // clients inserting at once, so the time alone cannot be what tells them apart.
    EXPECT_NE(other.next(1000), made[0]);
}

}  // namespace
}  // namespace vesk::testing
