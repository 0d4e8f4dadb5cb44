// What the embedded store promises beyond the shared contract: its file on disk, its ids and times,
// several processes on one file, and damaged files.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "store/StoreRequests.h"
#include "store/couch/CouchClient.h"
#include "store/sqlite/SqliteStore.h"
#include "support/TempDir.h"

namespace vesk::testing {
namespace {

using nlohmann::json;
using store::DocumentStore;
using store::StoredDocument;
namespace fs = std::filesystem;

const std::string kDb = "veskDB";

engine::EngineConfig headlessIn(const fs::path& dir) {
    engine::EngineConfig config;
    config.documentsDirectory = dir;
    return config;
}

// Runs SQL on the file directly, as another program would; gives SQLite's error text or "".
std::string rawSql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string error;
    // SQLite gives a handle even when opening fails, so the error text can be read from it and it
    // must still be closed. The handle is null only when there was no memory for it.
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        error = db ? sqlite3_errmsg(db) : "cannot open";
    } else if (char* message = nullptr;
               sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        error = message ? message : "failed";
        // SQLite allocated the message, so its own free function has to release it.
        sqlite3_free(message);
    }
    sqlite3_close(db);
    return error;
}

// The one number the query gives, or -1 when it fails (no such table, say).
long long countOf(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    // Stays -1 unless opening, preparing and stepping all succeed, so a caller can tell a missing
    // table (-1) from an empty one (0).
    long long n = -1;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
        sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
        n = sqlite3_column_int64(stmt, 0);
    // The statement goes first, because sqlite3_close refuses to close a connection that still has
    // one. Both calls accept null, which covers the early failures.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return n;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// The same size and seed give the same bytes each time, so damage made from them can be repeated.
std::string garbage(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& b : bytes)
        b = static_cast<char>(random() & 0xff);
    return bytes;
}

// Gives each test a fresh folder, an engine and a request helper. The insert, list, fetch, merge
// and remove methods each start one request, settle it and copy out the answer, so a test reads
// them like plain calls. Tests that need several requests under way at once use requests_ directly
// and settle once.
class SqliteStoreTest : public ::testing::Test {
  protected:
    std::string path() const { return (dir_ / "store.sqlite").string(); }

    // The log passed here is the engine's own, which is how tests can look for what the store
    // reported.
    std::unique_ptr<DocumentStore> open(const std::string& file) {
        std::string error;
        auto store = store::makeSqliteStore(file, engine_, &error, &engine_.log());
        EXPECT_TRUE(store) << error;
        return store;
    }

    Answer<StoredDocument> insert(DocumentStore& s, const std::string& collection,
                                  const json& body) {
        auto a = requests_.startInsert(s, kDb, collection, body);
        requests_.settle();
        return *a;
    }
    Answer<std::vector<StoredDocument>> list(DocumentStore& s, const std::string& collection) {
        auto a = requests_.startList(s, kDb, collection);
        requests_.settle();
        return *a;
    }
    Answer<StoredDocument> fetch(DocumentStore& s, const std::string& collection,
                                 const std::string& id) {
        auto a = requests_.startFetch(s, kDb, collection, id);
        requests_.settle();
        return *a;
    }
    Answer<Done> merge(DocumentStore& s, const std::string& collection, const std::string& id,
                       const json& keys) {
        auto a = requests_.startMerge(s, kDb, collection, id, keys);
        requests_.settle();
        return *a;
    }
    Answer<Done> remove(DocumentStore& s, const std::string& collection, const std::string& id) {
        auto a = requests_.startRemove(s, kDb, collection, id);
        requests_.settle();
        return *a;
    }

    // The order of these three is needed: the engine is configured with the folder's path and the
    // request helper holds the engine. They are destroyed in reverse, so the folder goes last.
    TempDir dir_;
    engine::Engine engine_{headlessIn(dir_.path())};
    StoreRequests requests_{engine_, 10000};
};

TEST_F(SqliteStoreTest, TimesAreUtcTextsWithMillisecondsAndMergeMovesOnlyTheUpdatedTime) {
    auto store = open(path());
    auto doc = insert(*store, "game-0", {{"statusIndex", 0}});
    ASSERT_TRUE(doc.ok()) << describe(doc.failure);
    // Matches texts such as 2024-01-02T03:04:05.678Z, with exactly three digits of milliseconds
    // and the Z of UTC.
    const std::regex iso(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)");
    EXPECT_TRUE(std::regex_match(doc.value.createdTime, iso)) << doc.value.createdTime;
    EXPECT_EQ(doc.value.updatedTime, doc.value.createdTime);

    ASSERT_TRUE(merge(*store, "game-0", doc.value.documentId, {{"statusIndex", 1}}).ok());
    auto after = fetch(*store, "game-0", doc.value.documentId);
    ASSERT_TRUE(after.ok()) << describe(after.failure);
    EXPECT_EQ(after.value.createdTime, doc.value.createdTime);
    EXPECT_TRUE(std::regex_match(after.value.updatedTime, iso)) << after.value.updatedTime;
    // With a fixed width and one time zone, comparing the texts compares the times. Equality is
    // allowed because insert and merge can fall in the same millisecond.
    EXPECT_GE(after.value.updatedTime, after.value.createdTime);
}

TEST_F(SqliteStoreTest, AnIdIsNeverGivenTwiceEvenAfterTheNewestDocumentWasRemoved) {
    auto store = open(path());
    auto first = insert(*store, "gameRequest-5", {{"accountCode", "111111111111"}}).value;
    auto newest = insert(*store, "gameRequest-5", {{"accountCode", "222222222222"}}).value;
    ASSERT_TRUE(remove(*store, "gameRequest-5", newest.documentId).ok());
    auto later = insert(*store, "gameRequest-5", {{"accountCode", "333333333333"}}).value;
    EXPECT_NE(later.documentId, newest.documentId);
    // Sequence ids have a fixed width of 16 hex digits, so text order is number order: "...09"
    // sorts before "...0a" since digits come before letters.
    EXPECT_GT(later.documentId, newest.documentId);
    // A claimant holding the stale id cannot take the later request by mistake.
    EXPECT_TRUE(remove(*store, "gameRequest-5", newest.documentId).failed());
    EXPECT_TRUE(fetch(*store, "gameRequest-5", later.documentId).ok());
    for (const auto& id : {first.documentId, later.documentId})
        EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{16}"))) << id;
}

TEST_F(SqliteStoreTest, ChosenIdsNeverPassForSequenceIdsAndOutliveTheStore) {
    std::string chosen;
    {
        // The inner block ends this store before the file is opened again, so what is listed later
        // can only come from disk.
        auto store = open(path());
        chosen = store->newDocumentId("gameRequest-5");
        EXPECT_FALSE(std::regex_match(chosen, std::regex("[0-9a-f]{16}"))) << chosen;
        auto taken = insert(*store, "gameRequest-5", {{"n", 1}}).value;
        // Covers an empty id, one already taken, one shaped like a sequence id, a space, a line
        // break, 201 characters and an embedded NUL. The last needs its explicit length of 6, or
        // the string would end at "nul" and be an ordinary id.
        for (const std::string& bad :
             {std::string(), taken.documentId, std::string("0000000000000001"),
              std::string("with space"), std::string("line\nbreak"), std::string(201, 'x'),
              std::string("nul\0id", 6)}) {
            auto a = requests_.startInsertWithId(*store, kDb, "gameRequest-5", bad, {{"n", 2}});
            requests_.settle();
            EXPECT_TRUE(a->failed()) << bad;
            EXPECT_EQ(a->failure.httpCode, 400) << describe(a->failure);
        }
        auto named = requests_.startInsertWithId(*store, kDb, "gameRequest-5", chosen, {{"n", 3}});
        requests_.settle();
        ASSERT_TRUE(named->ok()) << describe(named->failure);
    }
    auto reopened = open(path());
    auto listed = list(*reopened, "gameRequest-5");
    ASSERT_EQ(listed.value.size(), 2u) << "the refused ids stored nothing";
    // The list comes in the order of insertion, so the document with the chosen id stands second,
    // after the one that was given a sequence id.
    EXPECT_EQ(listed.value[1].documentId, chosen);
    // Removed, the id names nothing and can be given again.
    ASSERT_TRUE(remove(*reopened, "gameRequest-5", chosen).ok());
    EXPECT_TRUE(fetch(*reopened, "gameRequest-5", chosen).failed());
    // Unlike a sequence id, a chosen one may be used again once its document is gone. The body
    // read back must be the new one, n 4, and not the removed n 3.
    auto again = requests_.startInsertWithId(*reopened, kDb, "gameRequest-5", chosen, {{"n", 4}});
    requests_.settle();
    ASSERT_TRUE(again->ok()) << describe(again->failure);
    EXPECT_EQ(fetch(*reopened, "gameRequest-5", chosen).value.body, json({{"n", 4}}));
}

TEST_F(SqliteStoreTest, MissingFoldersAreMadeAndDocumentsOutliveTheStore) {
    // Neither "data" nor "vesk" exists in the fresh folder, so opening the store has to make both
    // levels before SQLite can create the file.
    std::string nested = (dir_ / "data" / "vesk" / "store.sqlite").string();
    std::string id;
    {
        auto store = open(nested);
        auto doc = insert(*store, "accountCode", {{"accountCode", "123456789012"}});
        ASSERT_TRUE(doc.ok()) << describe(doc.failure);
        id = doc.value.documentId;
    }
    EXPECT_TRUE(fs::is_regular_file(nested));
    auto reopened = open(nested);
    auto listed = list(*reopened, "accountCode");
    ASSERT_TRUE(listed.ok()) << describe(listed.failure);
    ASSERT_EQ(listed.value.size(), 1u);
    EXPECT_EQ(listed.value[0].documentId, id);
    EXPECT_EQ(listed.value[0].body, json({{"accountCode", "123456789012"}}));
}

TEST_F(SqliteStoreTest, AnAnswerStillComesWhenTheStoreIsGoneBeforeIt) {
    auto store = open(path());
    auto inserted = requests_.startInsert(*store, kDb, "accountCode", {{"accountCode", "1"}});
    auto missing = requests_.startFetch(*store, kDb, "accountCode", "nosuchdocument");
    // Both requests are still unanswered here. Dropping the store must neither lose their answers
    // nor undo the insert, which the reopened file then confirms with its one document.
    store.reset();
    requests_.settle();
    EXPECT_TRUE(inserted->ok());
    EXPECT_TRUE(missing->failed());
    auto reopened = open(path());
    EXPECT_EQ(list(*reopened, "accountCode").value.size(), 1u);
}

TEST_F(SqliteStoreTest, BadNamesAndBodiesAreRefusedAsBadInput) {
    auto store = open(path());
    auto doc = insert(*store, "game-5", {{"statusIndex", 0}}).value;
    struct Case {
        const char* what;
        std::string database;
        std::string collection;
    };
    // The names with a NUL are built with explicit lengths, 8 and 7 bytes. Without them the string
    // would stop at the NUL and become the valid name "game-5" or "veskDB".
    const std::vector<Case> cases = {
        {"empty database", "", "game-5"},
        {"empty collection", kDb, ""},
        {"NUL in the collection", kDb, std::string("game-5\0x", 8)},
        {"NUL in the database", std::string("veskDB\0", 7), "game-5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The id passed to fetch, merge and remove belongs to a real document, so the bad name is
        // the only reason left for a refusal.
        std::vector<std::shared_ptr<AnswerRecord>> answers = {
            requests_.startInsert(*store, c.database, c.collection, {{"a", 1}}),
            requests_.startList(*store, c.database, c.collection),
            requests_.startFetch(*store, c.database, c.collection, doc.documentId),
            requests_.startMerge(*store, c.database, c.collection, doc.documentId, {{"a", 1}}),
            requests_.startRemove(*store, c.database, c.collection, doc.documentId),
        };
        requests_.settle();
        for (const auto& a : answers) {
            EXPECT_TRUE(a->failed());
            EXPECT_EQ(a->failure.httpCode, 400) << describe(a->failure);
        }
    }
    // Text that is not UTF-8 cannot be written as JSON: refused, nothing stored or changed.
    const json notUtf8 = {{"name", "\xff\xfe"}};
    auto inserted = insert(*store, "game-5", notUtf8);
    EXPECT_TRUE(inserted.failed());
    EXPECT_EQ(inserted.failure.httpCode, 400) << describe(inserted.failure);
    auto merged = merge(*store, "game-5", doc.documentId, notUtf8);
    EXPECT_TRUE(merged.failed());
    EXPECT_EQ(merged.failure.httpCode, 400) << describe(merged.failure);
    // One document with its first body shows both halves at once: the refused insert added nothing
    // and the refused merge changed nothing.
    auto listed = list(*store, "game-5");
    ASSERT_EQ(listed.value.size(), 1u);
    EXPECT_EQ(listed.value[0].body, json({{"statusIndex", 0}}));
}

TEST_F(SqliteStoreTest, PlacesThatCannotHoldAFileGiveNoStore) {
    writeFile(dir_ / "plain-file", "x");
    fs::create_directories(dir_ / "a-folder");
    // In turn: no path at all, a path that is a folder, and a path whose parent is a plain file,
    // so that no folder can be made there.
    const std::vector<std::string> places = {
        "",
        (dir_ / "a-folder").string(),
        (dir_ / "plain-file" / "store.sqlite").string(),
    };
    for (const auto& place : places) {
        SCOPED_TRACE("\"" + place + "\"");
        // Declared inside the loop so that the text from one place cannot satisfy the check for
        // the next.
        std::string error;
        EXPECT_EQ(store::makeSqliteStore(place, engine_, &error), nullptr);
        EXPECT_FALSE(error.empty());
    }
}

TEST_F(SqliteStoreTest, AnEmptyFileIsAFreshStore) {
    // SQLite treats a file of zero bytes as a new, empty database, so this must not be taken for a
    // foreign file.
    writeFile(path(), "");
    auto store = open(path());
    EXPECT_TRUE(insert(*store, "accountCode", {{"accountCode", "123456789012"}}).ok());
}

// Files the store cannot use: every request fails cleanly, once, later; the file is left alone.
TEST_F(SqliteStoreTest, DamagedOrForeignFilesGiveCleanFailures) {
    // Each case makes one unusable file. Opening it must still give a store, unlike the places
    // above where no file can be, and the failure shows up in each request instead.
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        bool untouched;  // the bytes on disk must stay exactly as they were
    };
    const std::vector<Case> cases = {
        {"a text file",
         [](const std::string& p) {
             std::string text;
             for (int i = 0; i < 200; ++i)
                 text += "this is not a document store\n";
             writeFile(p, text);
         },
         true},
        {"a database header followed by noise",
         [](const std::string& p) {
             // The 16 bytes, closing NUL included, are the header SQLite looks for. The file
             // therefore passes the first look and fails only on what follows.
             writeFile(p, std::string("SQLite format 3\0", 16) + garbage(8192, 1));
         },
         true},
        {"a store of a later layout",
         [](const std::string& p) { ASSERT_EQ(rawSql(p, "PRAGMA user_version=7"), ""); }, false},
        {"another program's table of the same name",
         [](const std::string& p) {
             // The table has the right name but none of the store's columns. An ASSERT in here
             // leaves only the lambda, though the test is still marked as failed.
             ASSERT_EQ(rawSql(p,
                              "CREATE TABLE documents (x INTEGER); INSERT INTO documents "
                              "VALUES (1);"),
                       "");
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir place;
        std::string file = (place / "store.sqlite").string();
        c.make(file);
        // Read after the file is made and before the store first sees it, so that a later
        // comparison covers opening, five failed requests and closing.
        std::string before = readFile(file);
        std::string error;
        auto store = store::makeSqliteStore(file, engine_, &error);
        ASSERT_TRUE(store) << "a damaged file still gives a store whose requests fail: " << error;
        std::vector<std::shared_ptr<AnswerRecord>> answers = {
            requests_.startInsert(*store, kDb, "accountCode", {{"accountCode", "1"}}),
            requests_.startList(*store, kDb, "accountCode"),
            requests_.startFetch(*store, kDb, "accountCode", "0000000000000001"),
            requests_.startMerge(*store, kDb, "accountCode", "0000000000000001", {{"a", 1}}),
            requests_.startRemove(*store, kDb, "accountCode", "0000000000000001"),
        };
        // Callbacks must come from a later turn of the loop even when the failure is known at
        // once. A caller may still be setting up its own state when the call returns.
        for (const auto& a : answers)
            EXPECT_EQ(a->answers(), 0) << "answered inside the call";
        requests_.settle();
        for (const auto& a : answers) {
            EXPECT_TRUE(a->failed());
            EXPECT_EQ(a->failure.httpCode, 500) << describe(a->failure);
            EXPECT_NE(a->failure.appErrorCode, 0) << describe(a->failure);
            EXPECT_FALSE(a->failure.details.empty());
        }
        // The store is let go before the bytes are compared, so that anything it wrote on closing
        // would be noticed too.
        store.reset();
        if (c.untouched) {
            EXPECT_EQ(readFile(file), before);
        }
    }
}

TEST_F(SqliteStoreTest, AStoreWhosePagesWereOverwrittenNeverCrashes) {
    std::vector<std::string> ids;
    {
        auto store = open(path());
        for (int i = 0; i < 300; ++i)
            ids.push_back(insert(*store, "transactions-house", {{"n", i}, {"pad", garbage(40, 7)}})
                              .value.documentId);
    }
    // Noise over every page but the first, in several patterns.
    auto size = fs::file_size(path());
    // More than two blocks of 4096 bytes, so that at least one full block lies beyond the part
    // that is kept.
    ASSERT_GT(size, 8192u);
    for (unsigned seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE("pattern " + std::to_string(seed));
        {
            // Opened for both reading and writing because an output stream alone would empty the
            // file first.
            std::fstream f(path(), std::ios::binary | std::ios::in | std::ios::out);
            // Leaves the first 4096 bytes, with SQLite's header in them, so the file still looks
            // like a database and the damage is met only when other pages are read.
            f.seekp(4096);
            // Writes size minus 4096 bytes: a file of 20480 gets 16384 bytes of noise and keeps
            // its length.
            f << garbage(static_cast<std::size_t>(size) - 4096, seed);
        }
        auto store = open(path());
        ASSERT_TRUE(store);
        std::vector<std::shared_ptr<AnswerRecord>> answers = {
            requests_.startList(*store, kDb, "transactions-house"),
            requests_.startFetch(*store, kDb, "transactions-house", ids[150]),
            requests_.startMerge(*store, kDb, "transactions-house", ids[10], {{"n", -1}}),
            requests_.startRemove(*store, kDb, "transactions-house", ids[20]),
            requests_.startInsert(*store, kDb, "transactions-house", {{"n", 300}}),
        };
        // Each answers once, later, whatever it found (settle checks that).
        requests_.settle();
        // Whether a request succeeds depends on which pages it touches, so only the number of
        // answers is checked and not their outcome.
        for (const auto& a : answers)
            EXPECT_EQ(a->answers(), 1);
    }
}

TEST_F(SqliteStoreTest, TheStoreComesBackOnceItsFileIsUsableAgain) {
    writeFile(path(), "not a store at all, just some text that is long enough to matter");
    auto store = open(path());
    EXPECT_TRUE(fetch(*store, "accountCode", "0000000000000001").failed());
    fs::remove(path());
    // The same store object is used, without reopening: after failing on the text file it must try
    // the path again and find it free for a new store. This differs from a store that had already
    // opened its file and then lost it, which fails for good.
    auto doc = insert(*store, "accountCode", {{"accountCode", "123456789012"}});
    ASSERT_TRUE(doc.ok()) << describe(doc.failure);
    EXPECT_TRUE(fetch(*store, "accountCode", doc.value.documentId).ok());
}

TEST_F(SqliteStoreTest, ADocumentDamagedOnDiskFailsAloneAndCanStillBeRemoved) {
    auto store = open(path());
    // Both documents carry opponentCode "1", so a find for that value shows whether the damaged
    // one is left out while the sound one is still found.
    auto damaged = insert(*store, "game-15", {{"statusIndex", 0}, {"opponentCode", "1"}}).value;
    auto sound = insert(*store, "game-15", {{"statusIndex", 1}, {"opponentCode", "1"}}).value;
    // Text that is no JSON, JSON that is no object, a body cut short, a bad escape, half a
    // surrogate pair, and an object with text after it. None holds a single quote, so each can be
    // put straight into the SQL below.
    for (const char* body : {"not json at all", "[1, 2, 3]", "{\"cut off\": ", "\"text\"",
                             "{\"opponentCode\": \"\\q\"}", "{\"opponentCode\": \"\\ud800\"}",
                             "{\"opponentCode\": \"1\"} trailing"}) {
        SCOPED_TRACE(body);
        // Cleared for each body, so the damaged id has to be logged again every time and not just
        // for the first.
        engine_.log().clear();
        // Writes past the store, as outside damage would. The id is the row's seq in hex, so it is
        // turned back into a number: "000000000000000a" means seq 10.
        ASSERT_EQ(
            rawSql(path(), "UPDATE documents SET body = '" + std::string(body) + "' WHERE seq = " +
                               std::to_string(std::stoll(damaged.documentId, nullptr, 16))),
            "");
        auto fetched = fetch(*store, "game-15", damaged.documentId);
        EXPECT_TRUE(fetched.failed());
        EXPECT_EQ(fetched.failure.httpCode, 500) << describe(fetched.failure);
        // Every other document still counts; the damaged one is named in the log.
        auto listed = list(*store, "game-15");
        ASSERT_TRUE(listed.ok()) << describe(listed.failure);
        ASSERT_EQ(listed.value.size(), 1u);
        EXPECT_EQ(listed.value[0].documentId, sound.documentId);
        EXPECT_TRUE(engine_.log().contains(damaged.documentId));
        auto found = requests_.startFind(*store, kDb, "game-15", "opponentCode", "1");
        requests_.settle();
        ASSERT_TRUE(found->ok()) << describe(found->failure);
        ASSERT_EQ(found->value.size(), 1u);
        EXPECT_EQ(found->value[0].documentId, sound.documentId);
        // A merge has to read the old body before it can add keys, so it fails as the fetch does.
        EXPECT_TRUE(merge(*store, "game-15", damaged.documentId, {{"statusIndex", 2}}).failed());
        EXPECT_TRUE(fetch(*store, "game-15", sound.documentId).ok());
    }
    // A removal does not need a readable body, which leaves a way to get rid of the document.
    EXPECT_TRUE(remove(*store, "game-15", damaged.documentId).ok());
    auto listed = list(*store, "game-15");
    ASSERT_TRUE(listed.ok()) << describe(listed.failure);
    EXPECT_EQ(listed.value.size(), 1u);
}

TEST_F(SqliteStoreTest, LedgerDocumentsAreRefusedChangeAndRemovalAsTheServersGuardRefusesThem) {
    auto store = open(path());
    auto posting = insert(*store, "transactions-123456789012", {{"information", json::array()}});
    ASSERT_TRUE(posting.ok()) << describe(posting.failure);
    const std::string& id = posting.value.documentId;
    auto merged = merge(*store, "transactions-123456789012", id, {{"information", 1}});
    auto removed = remove(*store, "transactions-123456789012", id);
    // Both refusals must look alike to the caller: code 403 together with the client's own error
    // code for an answer that reports an error.
    for (const auto* refused : {&merged.failure, &removed.failure}) {
        EXPECT_EQ(refused->httpCode, 403) << describe(*refused);
        EXPECT_EQ(refused->appErrorCode, store::couch::kErrorAnswer) << describe(*refused);
    }
    EXPECT_TRUE(merged.failed());
    EXPECT_TRUE(removed.failed());
    auto kept = fetch(*store, "transactions-123456789012", id);
    ASSERT_TRUE(kept.ok());
    // Compared with the body given back by the insert, since a refusal that had still written the
    // merged keys would otherwise go unnoticed.
    EXPECT_EQ(kept.value.body, posting.value.body);
    // A document that is not there is not found, as on the server.
    EXPECT_EQ(remove(*store, "transactions-house", "00000000000000ff").failure.httpCode, 404);
    EXPECT_EQ(merge(*store, "transactions-house", "00000000000000ff", {{"a", 1}}).failure.httpCode,
              404);
    // Other collections, the ledger's neighbours by name included, stay writable.
    for (const std::string collection : {"transactions", "xtransactions-1", "game-5"}) {
        auto doc = insert(*store, collection, {{"statusIndex", 0}});
        EXPECT_TRUE(merge(*store, collection, doc.value.documentId, {{"statusIndex", 1}}).ok());
        EXPECT_TRUE(remove(*store, collection, doc.value.documentId).ok());
    }
}

TEST_F(SqliteStoreTest, ADocumentNestedTooDeeplyOnDiskIsDamagedAndCrashesNothing) {
    auto store = open(path());
    auto deep = insert(*store, "game-15", {{"opponentCode", "1"}}).value;
    auto sound = insert(*store, "game-15", {{"opponentCode", "1"}}).value;
    for (int depth : {65, 100000}) {
        SCOPED_TRACE(depth);
        // The object itself is one level, so depth - 1 brackets make up the rest: for 65 that is
        // the object and 64 arrays inside it.
        std::string body = "{\"opponentCode\":\"1\",\"x\":" + std::string(depth - 1, '[') +
                           std::string(depth - 1, ']') + "}";
        ASSERT_EQ(rawSql(path(), "UPDATE documents SET body = '" + body + "' WHERE seq = " +
                                     std::to_string(std::stoll(deep.documentId, nullptr, 16))),
                  "");
        // Deep nesting is reported as damage, with the same 500 as unreadable text, although the
        // body is well-formed JSON.
        EXPECT_EQ(fetch(*store, "game-15", deep.documentId).failure.httpCode, 500);
        EXPECT_TRUE(merge(*store, "game-15", deep.documentId, {{"statusIndex", 1}}).failed());
        auto listed = list(*store, "game-15");
        ASSERT_TRUE(listed.ok()) << describe(listed.failure);
        ASSERT_EQ(listed.value.size(), 1u);
        EXPECT_EQ(listed.value[0].documentId, sound.documentId);
        auto found = requests_.startFind(*store, kDb, "game-15", "opponentCode", "1");
        requests_.settle();
        ASSERT_TRUE(found->ok());
        // Only the sound document is found, even though the deep one still has the matching
        // opponentCode on disk.
        EXPECT_EQ(found->value.size(), 1u);
    }
    EXPECT_TRUE(remove(*store, "game-15", deep.documentId).ok());
}

TEST_F(SqliteStoreTest, FindMakesItsIndexOnceInTheFileAndKeepsOddKeysOutOfTheSql) {
    auto store = open(path());
    ASSERT_TRUE(insert(*store, "game-5", {{"opponentCode", "1"}}).ok());
    // Reads the index names from SQLite's own schema table through a separate connection, so the
    // check sees what is in the file and not what the store believes.
    auto indexes = [this] {
        sqlite3* db = nullptr;
        std::vector<std::string> names;
        if (sqlite3_open(path().c_str(), &db) == SQLITE_OK) {
            sqlite3_stmt* stmt = nullptr;
            sqlite3_prepare_v2(db,
                               "SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE "
                               "'documentsByKey%' ORDER BY name",
                               -1, &stmt, nullptr);
            // The statement is null when preparing failed, and the list then stays empty, which
            // the final comparison reports.
            while (stmt && sqlite3_step(stmt) == SQLITE_ROW)
                names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
            sqlite3_finalize(stmt);
        }
        sqlite3_close(db);
        return names;
    };
    // opponentCode comes twice so that the second round meets an index that exists. The others
    // hold a double quote, a single quote with a bracket and comment marks, and a dot, which would
    // change the meaning of SQL or of a JSON path if pasted in unquoted.
    for (const char* key : {"opponentCode", "opponentCode", "a\"b", "x') --", "a.b"}) {
        SCOPED_TRACE(key);
        auto found = requests_.startFind(*store, kDb, "game-5", key, "1");
        // A second process finds the index already there.
        auto other = open(path());
        auto again = requests_.startFind(*other, kDb, "game-5", key, "1");
        requests_.settle();
        EXPECT_TRUE(found->ok()) << describe(found->failure);
        EXPECT_TRUE(again->ok()) << describe(again->failure);
        // The odd keys must succeed and find nothing, as the only document has no such key.
        EXPECT_EQ(found->value.size(), std::string(key) == "opponentCode" ? 1u : 0u);
    }
    // Five rounds with two stores each leave exactly one index: none was made twice and none was
    // made for an odd key.
    EXPECT_EQ(indexes(), (std::vector<std::string>{"documentsByKey_opponentCode"}));
}

TEST_F(SqliteStoreTest, AWriterHoldingTheLockTooLongMakesWritesFailAsBusyButNotReads) {
    auto store = open(path());
    auto doc = insert(*store, "game-45", {{"statusIndex", 0}});
    ASSERT_TRUE(doc.ok());
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once, without waiting for a first change, so the
    // file is locked although nothing is written.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

    auto blocked = insert(*store, "game-45", {{"statusIndex", 1}});
    EXPECT_TRUE(blocked.failed());
    EXPECT_EQ(blocked.failure.httpCode, 409) << describe(blocked.failure);
    // SQLite's extended codes keep the primary code in the low byte. SQLITE_BUSY_SNAPSHOT, for
    // one, is 517, and 517 & 0xff is 5, the value of SQLITE_BUSY.
    EXPECT_EQ(blocked.failure.appErrorCode & 0xff, SQLITE_BUSY) << describe(blocked.failure);
    // Readers never wait for a writer.
    auto listed = list(*store, "game-45");
    EXPECT_TRUE(listed.ok()) << describe(listed.failure);

    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // Once the lock is released, the same store writes again, so a busy failure is not a lasting
    // state.
    EXPECT_TRUE(insert(*store, "game-45", {{"statusIndex", 1}}).ok());
}

// Another program removing the file, or putting another in its place, leaves the store writing
// where nobody reads again: from then on it stores nothing and says so, and no write is reported
// stored.
TEST_F(SqliteStoreTest, AStoreWhoseFileWasRemovedOrReplacedFailsFromThenOn) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> change;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"removed", [](const std::string& p) { fs::remove(p); }, "store file removed"},
        {"replaced by another store",
         [](const std::string& p) {
             std::string other = p + ".other";
             ASSERT_EQ(rawSql(other, "CREATE TABLE t (x INTEGER)"), "");
             // A rename swaps the file under the path in one step, while the store's open
             // connection still refers to the old file that no longer has a name.
             fs::rename(other, p);
         },
         "store file replaced"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir place;
        std::string file = (place / "store.sqlite").string();
        auto store = open(file);
        // This write makes the store open its file before the change. Without it the store would
        // first meet the path afterwards and have nothing to compare it with.
        auto game = insert(*store, "game-5", {{"statusIndex", 0}});
        ASSERT_TRUE(game.ok()) << describe(game.failure);
        c.change(file);
        engine_.log().clear();

        // All four kinds of write are tried, and the names and values used here are those the
        // queries further down look for.
        std::vector<std::shared_ptr<AnswerRecord>> writes = {
            requests_.startInsert(*store, kDb, "transactions-house", {{"amount", 10}}),
            requests_.startInsertWithId(*store, kDb, "transactions-house", "prize-1",
                                        {{"amount", 9}}),
            requests_.startMerge(*store, kDb, "game-5", game.value.documentId, {{"winner", "1"}}),
            requests_.startRemove(*store, kDb, "game-5", game.value.documentId),
        };
        auto read = requests_.startFetch(*store, kDb, "game-5", game.value.documentId);
        int watchFailures = 0;
        auto watch = store->watchDocuments(
            kDb, "game-5", {game.value.documentId}, "", 60000,
            [](const store::DocumentChanges&) { ADD_FAILURE() << "a change told"; },
            [&](const store::StoreFailure&) { ++watchFailures; });
        requests_.settle();
        ASSERT_TRUE(engine_.runUntil([&] { return watchFailures > 0; }));
        // A watch ends with its failure, so it must be told once and not again on later turns of
        // the loop.
        EXPECT_EQ(watchFailures, 1);
        for (const auto& w : writes) {
            EXPECT_TRUE(w->failed());
            EXPECT_EQ(w->failure.message, c.message) << describe(w->failure);
            EXPECT_EQ(w->failure.httpCode, 500);
        }
        EXPECT_TRUE(read->failed());
        EXPECT_EQ(read->failure.message, c.message);
        // Said once when it was found, and once for each write refused.
        const auto& lines = engine_.log().lines();
        // Four lines for the four writes above. The read and the watch fail as well but must not
        // add a line with this wording.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) {
                                    return l.find("refused: the store file") != std::string::npos;
                                }),
                  4)
            << ::testing::PrintToString(lines);
        // None of the refused writes reached whatever is at the path now, and a removed file
        // is not made again.
        if (std::string(c.what) == "removed") {
            EXPECT_FALSE(fs::exists(file));
        }
        if (fs::exists(file)) {
            // A file without a documents table gives -1 and passes, as does a table without these
            // rows. Only a count of 1 or more would show that a refused write had arrived.
            EXPECT_LE(countOf(file,
                              "SELECT COUNT(*) FROM documents WHERE collection = "
                              "'transactions-house' OR body LIKE '%winner%'"),
                      0);
            // Zero would mean that a documents table is there without the game, as if the store
            // had set itself up in the other program's file. A missing table gives -1 and passes.
            EXPECT_NE(countOf(file, "SELECT COUNT(*) FROM documents WHERE collection = 'game-5'"),
                      0);
        }
        // The next game that starts opens what is there afresh.
        store.reset();
        // A new store has no earlier file to compare with, so it takes whatever is at the path, or
        // makes a new file, and works as usual.
        auto restarted = open(file);
        EXPECT_TRUE(insert(*restarted, "game-5", {{"statusIndex", 0}}).ok());
    }
}

// Store work runs on a thread of the store's own: a write that waits for another program's lock
// does not hold the loop, which turns on until the lock goes and the answer comes.
TEST_F(SqliteStoreTest, AWriteWaitingForALockDoesNotStopTheLoop) {
    engine::EngineConfig config = headlessIn(dir_.path());
    config.awaitHandedOffWork = false;  // the loop as it runs in a window
    // A second engine is needed for the changed setting. The fixture's request helper is tied to
    // engine_, so the callbacks here are passed to the store by hand.
    engine::Engine loop(config);
    std::string error;
    auto store = store::makeSqliteStore(path(), loop, &error);
    ASSERT_TRUE(store) << error;
    int stored = 0, failed = 0;
    store->insertDocument(
        kDb, "game-45", {{"statusIndex", 0}}, [&](const StoredDocument&) { ++stored; },
        [&](const store::StoreFailure&) { ++failed; });
    ASSERT_TRUE(loop.runUntil([&] { return stored + failed > 0; }));
    // This is the first document in a new file, which is why the merge below can name it as
    // 0000000000000001.
    ASSERT_EQ(stored, 1);

    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &other), SQLITE_OK);
    // The lock is held on the test's own thread, so the merge cannot finish until the ROLLBACK
    // below, however long the loop turns.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    bool merged = false;
    store->mergeKeys(
        kDb, "game-45", "0000000000000001", {{"statusIndex", 1}}, [&] { merged = true; },
        [&](const store::StoreFailure& f) { ADD_FAILURE() << describe(f); });
    auto frames = loop.frames();
    // If the write ran on the loop's thread, the first of these frames would stand still waiting
    // for the lock. All 50 have to pass before the store stops waiting, or the failure callback
    // marks the test as failed.
    for (int i = 0; i < 50; ++i)
        loop.frame();
    EXPECT_EQ(loop.frames() - frames, 50u);
    EXPECT_FALSE(merged) << "the lock is still held";
    EXPECT_EQ(loop.handedOffWork(), 1u) << "the write waits on the store's thread";

    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // The finished write still needs the loop to turn, because its answer is delivered there and
    // not on the store's thread.
    ASSERT_TRUE(loop.runUntil([&] { return merged; }));
    EXPECT_EQ(loop.handedOffWork(), 0u);
    store.reset();
}

// ---- several processes on one file -------------------------------------------------------------

// Runs `work(i)` in `count` child processes released at the same moment and gives what each one
// reported. A child's report is whatever text `work` returns.
std::vector<std::string> inChildren(int count, const std::function<std::string(int)>& work) {
    int start[2];
    // An empty result makes the callers' checks on the number or content of the reports fail.
    if (pipe(start) != 0) return {};
    std::vector<int> reports;
    std::vector<pid_t> children;
    for (int i = 0; i < count; ++i) {
        int report[2];
        if (pipe(report) != 0) break;
        // Callers close their own store before coming here, because an SQLite connection must not
        // be carried into a forked child. Each child opens its own inside work.
        pid_t pid = fork();
        if (pid == 0) {
            // Each child drops its copy of the write end, since the read below sees the end of the
            // pipe only when no process holds that end open.
            close(start[1]);
            close(report[0]);
            char go;
            // Blocks until the parent closes its end: every child starts together.
            (void)!read(start[0], &go, 1);
            std::string result = work(i);
            std::size_t done = 0;
            // A pipe may take only part of the text in one write, so the rest is sent until all of
            // it is gone.
            while (done < result.size()) {
                ssize_t n = write(report[1], result.data() + done, result.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            // Leaves without running destructors or exit handlers, which belong to the parent's
            // copies of the fixture and of the test framework.
            _exit(0);
        }
        // Closed before the next fork, so no later child inherits it. Otherwise the parent would
        // not see this report end when its own child exits.
        close(report[1]);
        reports.push_back(report[0]);
        children.push_back(pid);
    }
    close(start[0]);
    // Closing the last write end is the starting signal: each waiting read returns with the end of
    // the pipe at the same time.
    close(start[1]);
    std::vector<std::string> results;
    // Reports are read to their end before any child is waited for. A child with more text than
    // the pipe holds blocks in write and would not exit until someone reads.
    for (int fd : reports) {
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        close(fd);
        results.push_back(text);
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a child process died";
    }
    // Catches the early break above, where a failed pipe leaves fewer children than were asked
    // for.
    EXPECT_EQ(results.size(), static_cast<std::size_t>(count));
    return results;
}

// A child's own engine and store on the shared file; one request at a time.
class ChildDevice {
  public:
    // Must be built in the child, after the fork, so that no engine or store is shared. A store
    // that cannot be opened is null, and each method then reports failure.
    ChildDevice(const fs::path& dir, const std::string& file)
        : engine_(headlessIn(dir)), store_(store::makeSqliteStore(file, engine_, nullptr)) {}

    // Asks for every removal at once, then waits for the answers: per document 'w' won, 'l' lost
    // (the store said it was not there), 'f' any other failure, '?' no answer.
    std::string removeAll(const std::string& collection, const std::vector<std::string>& ids) {
        // One letter per document, in the order of ids, so the parent can compare the processes
        // position by position. Answers may come in any order, as each callback writes to its own
        // index.
        std::string outcomes(ids.size(), '?');
        if (!store_) return std::string(ids.size(), 'f');
        for (std::size_t i = 0; i < ids.size(); ++i) {
            store_->removeDocument(
                kDb, collection, ids[i], [&outcomes, i] { outcomes[i] = 'w'; },
                [&outcomes, i](const store::StoreFailure& f) {
                    // A 404 means that another process removed the document first. It is kept
                    // apart from other failures because losing the race is a correct outcome and a
                    // failure is not.
                    outcomes[i] = f.httpCode == 404 ? 'l' : 'f';
                });
        }
        engine_.runUntil([&] { return outcomes.find('?') == std::string::npos; }, 10000);
        return outcomes;
    }
    // Gives true only for a success. A missing store, a failure and no answer in time all count as
    // false.
    bool merge(const std::string& collection, const std::string& id, const json& keys) {
        return store_ && answered([&](auto ok, auto fail) {
                   store_->mergeKeys(kDb, collection, id, keys, ok, fail);
               });
    }
    bool insert(const std::string& collection, const json& body) {
        return store_ && answered([&](auto ok, auto fail) {
                   store_->insertDocument(
                       kDb, collection, body, [ok](const StoredDocument&) { ok(); }, fail);
               });
    }

  private:
    // Turns a request with two callbacks into a plain yes or no: the outcome is 0 while waiting, 1
    // on success and -1 on failure, and the engine runs until it leaves 0 or the time is up.
    template <class Ask>
    bool answered(Ask ask) {
        int outcome = 0;
        ask([&] { outcome = 1; }, [&](const store::StoreFailure&) { outcome = -1; });
        engine_.runUntil([&] { return outcome != 0; }, 10000);
        return outcome == 1;
    }

    // Declared before the store, which is built with it, and so destroyed after it.
    engine::Engine engine_;
    std::unique_ptr<DocumentStore> store_;
};

TEST_F(SqliteStoreTest, OfProcessesRemovingTheSameDocumentsExactlyOneWinsEach) {
    constexpr int kProcesses = 4;
    constexpr int kRounds = 200;
    std::vector<std::string> ids;
    {
        // This store is closed at the end of the block, before any child is forked, so the
        // children start with a file that no one else has open.
        auto store = open(path());
        for (int i = 0; i < kRounds; ++i)
            ids.push_back(insert(*store, "gameRequest-0", {{"accountCode", std::to_string(i)}})
                              .value.documentId);
    }
    auto reports = inChildren(kProcesses, [&](int) {
        ChildDevice device(dir_.path(), path());
        // Each process asks for the same ids in the same order, which makes them meet on document
        // after document.
        return device.removeAll("gameRequest-0", ids);
    });
    ASSERT_EQ(reports.size(), static_cast<std::size_t>(kProcesses));
    for (int round = 0; round < kRounds; ++round) {
        int wins = 0;
        int losses = 0;
        for (const auto& r : reports) {
            ASSERT_EQ(r.size(), static_cast<std::size_t>(kRounds));
            wins += r[round] == 'w';
            losses += r[round] == 'l';
        }
        // With four processes each document must show one 'w' and three 'l'. An 'f' or '?' from
        // any of them makes the losses fall short.
        EXPECT_EQ(wins, 1) << "round " << round;
        EXPECT_EQ(losses, kProcesses - 1) << "round " << round;
    }
    auto store = open(path());
    auto listed = list(*store, "gameRequest-0");
    ASSERT_TRUE(listed.ok());
    EXPECT_TRUE(listed.value.empty());
}

TEST_F(SqliteStoreTest, MergesFromSeveralProcessesLoseNoKey) {
    constexpr int kProcesses = 4;
    constexpr int kMerges = 50;
    std::string id;
    {
        auto store = open(path());
        id = insert(*store, "game-100", {{"statusIndex", 0}}).value.documentId;
    }
    auto reports = inChildren(kProcesses, [&](int process) {
        ChildDevice device(dir_.path(), path());
        std::string outcomes;
        for (int i = 0; i < kMerges; ++i) {
            // Every merge adds a key of its own, such as "p2k7". If two processes read the same
            // old body and both wrote it back, one of the keys would be missing at the end.
            std::string key = "p" + std::to_string(process) + "k" + std::to_string(i);
            outcomes += device.merge("game-100", id, {{key, i}}) ? 'y' : 'n';
        }
        return outcomes;
    });
    auto store = open(path());
    auto doc = fetch(*store, "game-100", id);
    ASSERT_TRUE(doc.ok()) << describe(doc.failure);
    for (int process = 0; process < kProcesses; ++process) {
        EXPECT_EQ(reports[process], std::string(kMerges, 'y'));
        for (int i = 0; i < kMerges; ++i) {
            std::string key = "p" + std::to_string(process) + "k" + std::to_string(i);
            // The default of -1 stands for a missing key, as the written values start at 0.
            EXPECT_EQ(doc.value.body.value(key, -1), i) << key;
        }
    }
    // The 4 * 50 merged keys and the original statusIndex make 201, so nothing was lost and
    // nothing was added.
    EXPECT_EQ(doc.value.body.size(), static_cast<std::size_t>(kProcesses * kMerges + 1));
}

TEST_F(SqliteStoreTest, ThirtyTwoProcessesMergingOneDocumentLoseNoMergeToTheRetryLimit) {
    // Far more processes than above compete for one document, so each merge can be overtaken many
    // times before it gets through.
    constexpr int kProcesses = 32;
    constexpr int kMerges = 10;
    std::string id;
    {
        auto store = open(path());
        id = insert(*store, "game-100", {{"statusIndex", 0}}).value.documentId;
    }
    auto reports = inChildren(kProcesses, [&](int process) {
        ChildDevice device(dir_.path(), path());
        std::string outcomes;
        for (int i = 0; i < kMerges; ++i)
            outcomes +=
                device.merge("game-100", id, {{"p" + std::to_string(process), i}}) ? 'y' : 'n';
        return outcomes;
    });
    int lost = 0;
    // Counts the refused merges and also those missing from a short report: "yyyn" gives one 'n'
    // and six absent letters, so 7. The min keeps the unsigned subtraction from going below zero.
    for (const auto& report : reports)
        lost += static_cast<int>(std::count(report.begin(), report.end(), 'n')) +
                static_cast<int>(kMerges - std::min<std::size_t>(report.size(), kMerges));
    // Puts the number into the test's result file, where it can be read even when the run passes.
    RecordProperty("lostMerges", lost);
    EXPECT_EQ(lost, 0) << "of " << kProcesses * kMerges << " merges";
    auto store = open(path());
    auto doc = fetch(*store, "game-100", id);
    ASSERT_TRUE(doc.ok()) << describe(doc.failure);
    // A process writes the same key ten times, one merge after the other, so its last value, 9,
    // must be the one that stays.
    for (int process = 0; process < kProcesses; ++process)
        EXPECT_EQ(doc.value.body.value("p" + std::to_string(process), -1), kMerges - 1);
}

TEST_F(SqliteStoreTest, ProcessesStartingOnANewFileTogetherAllGetIn) {
    constexpr int kProcesses = 4;
    constexpr int kInserts = 25;
    // No store was opened before this, so the file does not exist yet and the children race to
    // create it and its tables as well as to write.
    auto reports = inChildren(kProcesses, [&](int process) {
        ChildDevice device(dir_.path(), path());
        std::string outcomes;
        for (int i = 0; i < kInserts; ++i)
            outcomes += device.insert("accountCode", {{"process", process}, {"n", i}}) ? 'y' : 'n';
        return outcomes;
    });
    for (const auto& r : reports)
        EXPECT_EQ(r, std::string(kInserts, 'y'));
    auto store = open(path());
    auto listed = list(*store, "accountCode");
    ASSERT_TRUE(listed.ok()) << describe(listed.failure);
    ASSERT_EQ(listed.value.size(), static_cast<std::size_t>(kProcesses * kInserts));
    std::set<std::string> ids;
    // Holds for each process the n that its next document in the list should have, beginning at 0.
    std::vector<int> next(kProcesses, 0);
    for (const auto& d : listed.value) {
        ids.insert(d.documentId);
        int process = d.body.value("process", -1);
        // Asserted because the value is used as an index on the next check. The default of -1 for
        // a missing key is caught here too.
        ASSERT_TRUE(process >= 0 && process < kProcesses);
        // Each process's documents come in the order it wrote them.
        EXPECT_EQ(d.body.value("n", -1), next[process]++);
    }
    // A set drops duplicates, so equal sizes mean that all 100 ids differ, whichever process wrote
    // them.
    EXPECT_EQ(ids.size(), listed.value.size());
}

TEST_F(SqliteStoreTest, AWatchSeesAnotherProcessWriteAndItsLogStaysBounded) {
    auto store = open(path());
    // The child is made before the watch's worker thread exists, and waits to be let go.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t child = fork();
    if (child == 0) {
        // The child gives up its copy of the write end, so its read also returns if the parent
        // goes away without sending the byte.
        close(go[1]);
        char byte;
        (void)!read(go[0], &byte, 1);
        ChildDevice device(dir_.path(), path());
        // The exit status is the child's only report: 0 when the store took the document, 1 when
        // it did not.
        _exit(device.insert("game-0", {{"n", 1}}) ? 0 : 1);
    }
    close(go[0]);
    int seen = 0;
    std::vector<std::string> ids;
    // The id list is empty because the child's document does not exist yet and its id cannot be
    // known. The watch must still tell of it and name it.
    auto watch = store->watchDocuments(
        kDb, "game-0", {}, "", 60000,
        [&](const store::DocumentChanges& c) { ++seen, ids = c.documentIds; },
        [&](const store::StoreFailure& f) { ADD_FAILURE() << describe(f); });
    ASSERT_TRUE(watch);
    // "From now" is when the store's thread takes the watch, which one turn of the loop awaits.
    engine_.frame();
    (void)!write(go[1], "g", 1);
    close(go[1]);
    engine_.runUntil([&] { return seen > 0; }, 20000);
    int status = 0;
    // Collected before the checks on the watch, so a child that could not write is reported as
    // such and not as a change that went unseen.
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not write";
    // One insert must give exactly one call, even though the write came from another process.
    ASSERT_EQ(seen, 1);
    ASSERT_FALSE(ids.empty());
    EXPECT_TRUE(std::regex_match(ids.front(), std::regex("[0-9a-f]{16}"))) << ids.front();

    // Whoever writes the file, the triggers keep the log to its last 10,000 entries.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
    // The recursive query counts from 1 to 10050, more than the log may keep. The rows go in
    // through a plain connection and not the store, so only triggers in the file itself can trim
    // the log.
    ASSERT_EQ(sqlite3_exec(db,
                           "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n"
                           " WHERE i < 10050) INSERT INTO documents (dbName, collection,"
                           " createdTime, updatedTime, body) SELECT 'veskDB', 'game-0', 't', 't',"
                           " '{}' FROM n; COMMIT;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM documentChanges", -1, &count, nullptr);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    // At least 10051 inserts, the child's included, have gone through, so an exact 10000 shows
    // that old entries were dropped and no more than needed.
    EXPECT_EQ(sqlite3_column_int64(count, 0), 10000);
    sqlite3_finalize(count);
    sqlite3_close(db);
}

}  // namespace
}  // namespace vesk::testing
