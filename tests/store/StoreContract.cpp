/*
 * Holds a document store backend to one set of observable rules, as value-parameterised googletest
 * cases on the StoreContract fixture. SetUp opens the backend, then builds the engine, the request
 * recorder and a client, in that order because each later piece is built on an earlier one. The
 * start functions send a request and hand back a shared answer record, settle() runs the engine
 * until the answers are in, and the helpers without "start" in their name do both. Tests of races
 * start several requests before one settle(). Change feed tests go straight to the client and
 * record into a WatchAnswer instead. Tests reuse collection names and check exact contents, so
 * each must begin with an empty store.
 */
#include "store/StoreContract.h"

#include <algorithm>
#include <chrono>
#include <set>

namespace vesk::testing {

using nlohmann::json;
using store::StoredDocument;
using store::StoreFailure;

// Has the signature of the name generator that INSTANTIATE_TEST_SUITE_P accepts. What it returns
// becomes part of the test's name, so backend names must be unique, non-empty and made of
// characters googletest allows there; a space or a hyphen would be rejected.
std::string storeBackendName(const ::testing::TestParamInfo<StoreBackend>& info) {
    return info.param.name;
}

// googletest finds this by argument-dependent lookup when it prints a parameter. Without it, a
// failure would show the backend as a dump of raw bytes.
void PrintTo(const StoreBackend& backend, std::ostream* os) {
    *os << backend.name;
}

// ---- fixture -----------------------------------------------------------------------------------

void StoreContract::SetUp() {
    // Handed to open() so that a backend which cannot run can say why; it is read only when no
    // store came back.
    std::string skipReason;
    store_ = GetParam().open(&skipReason);
    // GTEST_SKIP returns from SetUp at once, so engine_ stays null. TearDown relies on exactly
    // that to tell a skipped test from one that ran.
    if (!store_) GTEST_SKIP() << GetParam().name << " is not available here: " << skipReason;
    engine::EngineConfig config;
    config.documentsDirectory = documents_.path();
    engine_ = std::make_unique<engine::Engine>(config);
    requests_ = std::make_unique<StoreRequests>(*engine_, GetParam().answerTimeoutMs);
    // The client is bound to this engine, whose loop delivers its answers, so the engine has to
    // exist before connect() is called.
    client_ = store_->connect(*engine_);
    ASSERT_TRUE(client_) << "the backend could not make a client";
}

// settle() comes first, while the clients and the engine that outstanding answers need are still
// alive. After that the members go in the reverse of the order they were built on each other:
// requests and clients, then the engine, then the store that made the clients. After a skip there
// is no engine and nothing to take down.
void StoreContract::TearDown() {
    if (!engine_) return;
    settle();
    requests_.reset();
    other_.reset();
    client_.reset();
    engine_.reset();
    store_.reset();
}

// Connects on first use, so tests with one client never pay for a second; later calls return the
// same one. It throws because an ASSERT cannot be used in a function that returns a reference, and
// googletest reports the exception as a failure of the test.
store::DocumentStore& StoreContract::otherClient() {
    if (!other_) other_ = store_->connect(*engine_);
    if (!other_) throw std::runtime_error("the backend could not make a second client");
    return *other_;
}

// The pattern for the blocking helpers below: send, settle, then copy the recorded answer out.
// Success is not checked here, so tests that expect a refusal can use them too. As settle() runs
// the shared engine, other requests already under way move on as well.
Answer<StoredDocument> StoreContract::insert(const std::string& collection, const json& body) {
    auto a = startInsert(client(), db(), collection, body);
    settle();
    return *a;
}

Answer<std::vector<StoredDocument>> StoreContract::list(const std::string& collection) {
    auto a = startList(client(), db(), collection);
    settle();
    return *a;
}

Answer<StoredDocument> StoreContract::fetch(const std::string& collection, const std::string& id) {
    auto a = startFetch(client(), db(), collection, id);
    settle();
    return *a;
}

Answer<std::vector<StoredDocument>> StoreContract::find(const std::string& collection,
                                                        const std::string& key, const json& value) {
    auto a = requests_->startFind(client(), db(), collection, key, value);
    settle();
    return *a;
}

// `keys` is deliberately any json value and not checked here: the tests also pass arrays, strings
// and null to see them refused.
Answer<Done> StoreContract::merge(const std::string& collection, const std::string& id,
                                  const json& keys) {
    auto a = startMerge(client(), db(), collection, id, keys);
    settle();
    return *a;
}

Answer<Done> StoreContract::remove(const std::string& collection, const std::string& id) {
    auto a = startRemove(client(), db(), collection, id);
    settle();
    return *a;
}

// EXPECT and not ASSERT, since ASSERT needs a function returning void. After a failed insert the
// test therefore goes on with whatever value the answer holds, and later checks may fail as a
// consequence; the first message is the one to read.
StoredDocument StoreContract::mustInsert(const std::string& collection, const json& body) {
    auto a = insert(collection, body);
    EXPECT_TRUE(a.ok()) << "insert into " << collection << ": " << describe(a.failure);
    return a.value;
}

// Does not check that the listing succeeded. Callers compare the result with a non-empty
// expectation, so a listing that gave nothing shows up as a mismatch there.
std::vector<json> StoreContract::bodiesOf(const std::string& collection) {
    std::vector<json> bodies;
    auto a = list(collection);
    for (const auto& d : a.value)
        bodies.push_back(d.body);
    return bodies;
}

// ---- the contract -------------------------------------------------------------------------------

namespace {

// A ledger entry's shape: 64 small numbers whose order is the whole meaning.
json informationList() {
    json list = json::array();
    // Gives 13, 0, 7, 4, 1, 8, 5, 2, 9, 6 and then 3, 0, 7 and so on in cycles of ten. Only the
    // first element gets the extra 10, so it is the one value above 9, and a list that was sorted,
    // reversed or rotated no longer equals this one.
    for (int i = 0; i < 64; ++i)
        list.push_back((i * 7 + 3) % 10 + (i == 0 ? 10 : 0));
    return list;
}

// Keeps the order of the documents, so comparing two results checks membership, duplicates and
// order in one step.
std::vector<std::string> idsOf(const std::vector<StoredDocument>& docs) {
    std::vector<std::string> ids;
    for (const auto& d : docs)
        ids.push_back(d.documentId);
    return ids;
}

}  // namespace

// The same document is read by three routes, the insert's own answer, a fetch and a listing, which
// must agree on id and body. The times are only required to be present, as their values depend on
// the clock.
TEST_P(StoreContract, InsertedDocumentComesBackFromFetchAndList) {
    json body = {{"accountCode", "123456789012"}};
    auto inserted = insert("accountCode", body);
    ASSERT_TRUE(inserted.ok()) << describe(inserted.failure);
    EXPECT_FALSE(inserted.value.documentId.empty());
    EXPECT_FALSE(inserted.value.createdTime.empty());
    EXPECT_FALSE(inserted.value.updatedTime.empty());
    EXPECT_EQ(inserted.value.body, body);

    auto fetched = fetch("accountCode", inserted.value.documentId);
    ASSERT_TRUE(fetched.ok()) << describe(fetched.failure);
    EXPECT_EQ(fetched.value.documentId, inserted.value.documentId);
    EXPECT_EQ(fetched.value.body, body);
    EXPECT_FALSE(fetched.value.createdTime.empty());

    auto listed = list("accountCode");
    ASSERT_TRUE(listed.ok()) << describe(listed.failure);
    // ASSERT, because the lines below index element 0 and would read past the end of an empty
    // list.
    ASSERT_EQ(listed.value.size(), 1u) << "a list of one is still a list";
    EXPECT_EQ(listed.value[0].documentId, inserted.value.documentId);
    EXPECT_EQ(listed.value[0].body, body);
}

// Backends may differ here: a collection nobody wrote to can be listed as empty or refused. What
// is fixed is that one answer comes and that no document of another collection leaks into it.
TEST_P(StoreContract, EmptyCollectionListsNothingOrFails) {
    mustInsert("gameRequest-5", {{"accountCode", "111111111111"}});
    auto listed = list("gameRequest-15");
    ASSERT_EQ(listed.answers(), 1);
    if (listed.ok()) {
        EXPECT_TRUE(listed.value.empty());
    }
}

TEST_P(StoreContract, ListKeepsInsertionOrderAcrossManyDocuments) {
    // Enough documents that a backend which pages its lists has to turn pages.
    constexpr int kCount = 250;
    std::vector<std::string> expectedIds;
    std::vector<std::string> neighbourIds;
    for (int n = 0; n < kCount; ++n) {
        expectedIds.push_back(mustInsert("transactions-house", {{"n", n}}).documentId);
        // Every tenth round also writes to a second collection, 25 documents in all, so the two
        // are interleaved in time. A listing that filtered by time or id range instead of by
        // collection would pick up strays.
        if (n % 10 == 0)
            neighbourIds.push_back(mustInsert("transactions-123456789012", {{"m", n}}).documentId);
    }
    auto listed = list("transactions-house");
    ASSERT_TRUE(listed.ok()) << describe(listed.failure);
    // The count is asserted before the loop below indexes by n; a lost page would otherwise lead
    // to reads past the end.
    ASSERT_EQ(listed.value.size(), static_cast<std::size_t>(kCount));
    EXPECT_EQ(idsOf(listed.value), expectedIds);
    for (int n = 0; n < kCount; ++n)
        EXPECT_EQ(listed.value[n].body, json({{"n", n}}));

    std::set<std::string> unique(expectedIds.begin(), expectedIds.end());
    EXPECT_EQ(unique.size(), expectedIds.size()) << "ids must be unique";
    // Sorted with no equal neighbours means strictly ascending. The comparison is on strings, so a
    // backend that numbers its documents must pad them: "9" followed by "10" would fail here, "09"
    // followed by "10" would pass.
    EXPECT_TRUE(std::is_sorted(expectedIds.begin(), expectedIds.end()) &&
                std::adjacent_find(expectedIds.begin(), expectedIds.end()) == expectedIds.end())
        << "ids are ordered by insertion";

    auto neighbours = list("transactions-123456789012");
    ASSERT_TRUE(neighbours.ok()) << describe(neighbours.failure);
    EXPECT_EQ(idsOf(neighbours.value), neighbourIds);
}

// An insert under a chosen id may be repeated when its answer got lost. The same id with the same
// body has to succeed each time and leave one document, while the same id with another body is a
// conflict.
TEST_P(StoreContract, AnInsertUnderAChosenIdIsStoredOnceHoweverOftenItIsSent) {
    const std::string ledger = "transactions-house";
    json first = {{"information", informationList()}, {"description", "Game ID: g"}};
    json second = {{"n", 2}};
    std::string plainBefore = mustInsert(ledger, {{"n", 0}}).documentId;
    std::string id = client().newDocumentId(ledger);
    // Asking for an id reserves nothing visible: the second one is thrown away, and the listing at
    // the end must show no trace of it.
    EXPECT_NE(id, client().newDocumentId(ledger));
    // The first attempt and a repeat from another device at the same moment, then a late one.
    auto a = requests().startInsertWithId(client(), db(), ledger, id, first);
    // Sent before settle(), so both clients' requests are under way together. Settling between
    // them would turn the race into a plain repeat, which is what c covers afterwards.
    auto b = requests().startInsertWithId(otherClient(), db(), ledger, id, first);
    settle();
    auto c = requests().startInsertWithId(client(), db(), ledger, id, first);
    // By now the first body is stored under this id, so this one must lose. Sent in the first
    // batch, it could have won instead.
    auto taken = requests().startInsertWithId(client(), db(), ledger, id, second);
    settle();
    for (const auto& answer : {a, b, c}) {
        ASSERT_TRUE(answer->ok()) << describe(answer->failure);
        EXPECT_EQ(answer->value.documentId, id);
        EXPECT_EQ(answer->value.body, first);
    }
    // The conflict has to be told apart from other refusals by its code, 409; 400 stands for
    // arguments that break the rules and 404 for a missing document in the tests below.
    ASSERT_TRUE(taken->failed()) << "another body under a taken id";
    EXPECT_EQ(taken->failure.httpCode, 409);

    // An id that looks like a path or a joined key leading to the ledger document. It must be
    // taken literally as an id within withdrawalRequest, so the ledger entry keeps `first` and the
    // new document holds `second`.
    std::string hostile = "../" + ledger + ":" + id;
    auto elsewhere =
        requests().startInsertWithId(client(), db(), "withdrawalRequest", hostile, second);
    settle();
    ASSERT_TRUE(elsewhere->ok()) << describe(elsewhere->failure);
    std::string plainAfter = mustInsert(ledger, {{"n", 3}}).documentId;

    auto listed = list(ledger);
    ASSERT_TRUE(listed.ok()) << describe(listed.failure);
    // One exact list checks several things: three sends left a single entry, the conflict and the
    // look-alike id added none, and the chosen id sits between the plain ids made before and after
    // it.
    EXPECT_EQ(idsOf(listed.value), (std::vector<std::string>{plainBefore, id, plainAfter}));
    auto fetched = fetch(ledger, id);
    ASSERT_TRUE(fetched.ok()) << describe(fetched.failure);
    EXPECT_EQ(fetched.value.body, first);
    auto other = fetch("withdrawalRequest", hostile);
    ASSERT_TRUE(other.ok()) << describe(other.failure);
    EXPECT_EQ(other.value.body, second);
}

// find() must agree with what a scan of the listing would give, in the same order, through paging,
// later merges and chosen ids.
TEST_P(StoreContract, FindGivesTheDocumentsHoldingTheValueInListOrder) {
    // Enough matches that a backend which pages its answers has to turn pages, among many
    // documents addressed to others and a neighbouring collection holding the same value.
    constexpr int kCount = 240;
    std::vector<std::string> mine;
    for (int n = 0; n < kCount; ++n) {
        // True for n = 1, 4, 7 up to 238, so 80 of the 240 documents match, each with two that do
        // not in between. Taking out the first and adding two below makes 81 expected ids.
        bool ours = n % 3 == 1;
        auto d = mustInsert("game-15", {{"opponentCode", ours ? "111111111111" : "222222222222"},
                                        {"opponentReady", n % 2 ? "NO" : "YES"},
                                        {"n", n}});
        if (ours) mine.push_back(d.documentId);
        if (n % 40 == 0) mustInsert("game-5", {{"opponentCode", "111111111111"}});
    }
    // A later change of the key moves a document into or out of the answer.
    ASSERT_TRUE(merge("game-15", mine.front(), {{"opponentCode", "333333333333"}}).ok());
    // The merge above took the first match out of the answer, which shows that find() looks at the
    // current body and not at the one first inserted.
    mine.erase(mine.begin());
    // Starts with a value that does not match and is merged into matching. It was inserted after
    // the others, so it belongs at the end.
    auto moved = mustInsert("game-15", {{"opponentCode", "999999999999"}}).documentId;
    ASSERT_TRUE(merge("game-15", moved, {{"opponentCode", "111111111111"}}).ok());
    mine.push_back(moved);
    // A document under a chosen id is found under that id.
    std::string chosen = client().newDocumentId("game-15");
    // The id was made after all earlier inserts, so it is expected last both by order of ids and
    // by order of insertion.
    auto named = requests().startInsertWithId(client(), db(), "game-15", chosen,
                                              {{"opponentCode", "111111111111"}});
    settle();
    ASSERT_TRUE(named->ok()) << describe(named->failure);
    mine.push_back(chosen);

    auto found = find("game-15", "opponentCode", "111111111111");
    ASSERT_TRUE(found.ok()) << describe(found.failure);
    EXPECT_EQ(idsOf(found.value), mine);
    for (const auto& d : found.value) {
        EXPECT_EQ(d.body["opponentCode"], "111111111111");
        EXPECT_FALSE(d.createdTime.empty());
    }
    // The same order as the listing gives them.
    std::vector<std::string> listed;
    // The range expression is a data member of a temporary answer, which keeps the whole answer
    // alive for the loop. Routing it through a function that returns a reference would leave the
    // loop reading a destroyed object.
    for (const auto& d : list("game-15").value) {
        if (d.body["opponentCode"] == "111111111111") listed.push_back(d.documentId);
    }
    EXPECT_EQ(idsOf(found.value), listed);

    // In a collection that has documents, no match is a success with an empty result, not a
    // failure. Only for the unused collection below may the backend choose between the two.
    auto none = find("game-15", "opponentCode", "444444444444");
    ASSERT_TRUE(none.ok()) << describe(none.failure);
    EXPECT_TRUE(none.value.empty());
    auto empty = find("game-45", "opponentCode", "111111111111");
    ASSERT_EQ(empty.answers(), 1);
    if (empty.ok()) {
        EXPECT_TRUE(empty.value.empty());
    }
}

// Keys are literal names of top-level members and values compare by JSON type and value. The
// bodies are picked so that a backend which converts types, reads a key as a path or pastes it
// into a query gives a wrong set of ids.
TEST_P(StoreContract, FindComparesValuesExactlyWhateverTheKey) {
    // The cases below refer to these by position, so a new body belongs at the end; inserting one
    // in the middle shifts the expected indexes.
    const std::vector<json> bodies = {
        {{"v", "1"}},        {{"v", 1}},       {{"v", 1.5}},
        {{"v", true}},       {{"v", nullptr}}, {{"v", json::array({1})}},
        {{"v", {{"a", 1}}}}, {{"w", 1}},       {{"v", "\u00e9'\""}},
        {{"v", -7}},         {{"a.b", 1}},     {{"x' OR 1=1 --", 1}},
        {{"v", false}},      {{"v", 0}},
    };
    std::vector<std::string> ids;
    for (const auto& b : bodies)
        ids.push_back(mustInsert("game-5", b).documentId);
    struct Case {
        std::string key;
        json value;
        std::vector<int> expected;  // indexes into bodies
    };
    // Numbers match by value, so 1.0 finds the document holding 1, but "1", true and [1] do not
    // match it, nor does false match 0. Null finds only the document whose "v" is null (index 4),
    // not those lacking the key, such as index 7. "a.b" is one key and not a path into "a", and
    // the empty key matches nothing.
    const std::vector<Case> cases = {
        {"v", "1", {0}},
        {"v", 1, {1}},
        {"v", 1.0, {1}},
        {"v", 1.5, {2}},
        {"v", true, {3}},
        {"v", false, {12}},
        {"v", 0, {13}},
        {"v", nullptr, {4}},
        {"v", json::array({1}), {5}},
        {"v", {{"a", 1}}, {6}},
        {"v", "\u00e9'\"", {8}},
        {"v", -7, {9}},
        {"a.b", 1, {10}},
        {"x' OR 1=1 --", 1, {11}},
        {"w", "1", {}},
        {"", 1, {}},
    };
    for (const auto& c : cases) {
        // Key and value are printed together, as most cases share the key "v" and would look alike
        // without the value.
        SCOPED_TRACE(c.key + " = " + c.value.dump());
        auto found = find("game-5", c.key, c.value);
        ASSERT_TRUE(found.ok()) << describe(found.failure);
        std::vector<std::string> expected;
        for (int i : c.expected)
            expected.push_back(ids[static_cast<std::size_t>(i)]);
        EXPECT_EQ(idsOf(found.value), expected);
    }
    EXPECT_EQ(bodiesOf("game-5").size(), bodies.size()) << "nothing was changed by a query";
}

// The merge is shallow: each given top-level key replaces the old value whole, and the other keys
// stay. Every case uses its own document, so one case cannot hide the result of another.
TEST_P(StoreContract, MergeKeysAddsOrOverwritesOnlyTheGivenKeys) {
    struct Case {
        const char* what;
        json before;
        json keys;
        json after;
    };
    // The null case sets this apart from a JSON merge patch, where null deletes the key: here
    // {"a": 1} merged with {"a": null} keeps "a" with the value null. The object case does too:
    // {"p": 9} replaces {"p": 1, "q": 2}, and "q" is gone.
    const std::vector<Case> cases = {
        {"acceptance",
         {{"accountCode", "222222222222"},
          {"opponentCode", "333333333333"},
          {"opponentReady", "NO"},
          {"statusIndex", 0}},
         {{"opponentReady", "YES"}},
         {{"accountCode", "222222222222"},
          {"opponentCode", "333333333333"},
          {"opponentReady", "YES"},
          {"statusIndex", 0}}},
        {"new keys beside old ones",
         {{"a", 1}},
         {{"b", "two"}, {"c", {1, 2}}},
         {{"a", 1}, {"b", "two"}, {"c", {1, 2}}}},
        {"an object value is replaced, not merged into",
         {{"o", {{"p", 1}, {"q", 2}}}, {"r", 3}},
         {{"o", {{"p", 9}}}},
         {{"o", {{"p", 9}}}, {"r", 3}}},
        {"an array value is replaced whole",
         {{"shuffle", {5, 4, 3, 2, 1}}},
         {{"shuffle", {7}}},
         {{"shuffle", {7}}}},
        {"null is a value like any other", {{"a", 1}}, {{"a", nullptr}}, {{"a", nullptr}}},
        {"no keys changes nothing", {{"a", 1}}, json::object(), {{"a", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto doc = mustInsert("game-0", c.before);
        auto merged = merge("game-0", doc.documentId, c.keys);
        ASSERT_TRUE(merged.ok()) << describe(merged.failure);
        auto fetched = fetch("game-0", doc.documentId);
        ASSERT_TRUE(fetched.ok()) << describe(fetched.failure);
        EXPECT_EQ(fetched.value.body, c.after);
    }
    // The list sees the merged bodies too, in the order the documents were made.
    std::vector<json> expected;
    // Each case inserted one document in turn, so the expected bodies in case order are also the
    // expected listing. A backend that moves a document to the end when it is rewritten fails
    // here.
    for (const auto& c : cases)
        expected.push_back(c.after);
    EXPECT_EQ(bodiesOf("game-0"), expected);
}

// Three ways for an id to be missing, with the same 404 from fetch, merge and remove. The second
// id does exist, in another collection, so a lookup by id alone would find it.
TEST_P(StoreContract, FetchMergeAndRemoveOfAMissingDocumentFail) {
    auto elsewhere = mustInsert("gameRequest-5", {{"accountCode", "444444444444"}});
    auto gone = mustInsert("gameRequest-0", {{"accountCode", "555555555555"}});
    ASSERT_TRUE(remove("gameRequest-0", gone.documentId).ok());
    // Leaves one live document in the collection, so the 404s below are about the id and not about
    // an empty collection, and there is something to compare with at the end.
    mustInsert("gameRequest-0", {{"accountCode", "666666666666"}});

    struct Case {
        const char* what;
        std::string id;
    };
    const std::vector<Case> cases = {
        {"an id that was never given", "nosuchdocument"},
        {"the id of a document of another collection", elsewhere.documentId},
        {"the id of a removed document", gone.documentId},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto fetched = fetch("gameRequest-0", c.id);
        EXPECT_TRUE(fetched.failed());
        EXPECT_EQ(fetched.failure.httpCode, 404) << describe(fetched.failure);
        auto merged = merge("gameRequest-0", c.id, {{"accountCode", "777777777777"}});
        EXPECT_TRUE(merged.failed());
        EXPECT_EQ(merged.failure.httpCode, 404) << describe(merged.failure);
        auto removed = remove("gameRequest-0", c.id);
        EXPECT_TRUE(removed.failed());
        EXPECT_EQ(removed.failure.httpCode, 404) << describe(removed.failure);
    }
    // Nothing was created or touched on the way.
    EXPECT_EQ(bodiesOf("gameRequest-0"),
              (std::vector<json>{json{{"accountCode", "666666666666"}}}));
    auto still = fetch("gameRequest-5", elsewhere.documentId);
    ASSERT_TRUE(still.ok()) << describe(still.failure);
    EXPECT_EQ(still.value.body, json({{"accountCode", "444444444444"}}));
}

// A document anyone may write (a live game's) is fetched within a bound on its compact JSON text,
// so that a huge one is refused without being read; the bound is the caller's, not the store's.
TEST_P(StoreContract, ABoundedFetchRefusesADocumentOverItsBound) {
    constexpr std::size_t kBound = 64 * 1024;
    // {"pad":"..."} is 10 characters around the padding.
    auto padded = [](std::size_t textSize) {
        // A textSize of 200 gives 190 characters of padding. Sizes below 10 would wrap around in
        // the unsigned subtraction, so the cases must stay above that.
        return json{{"pad", std::string(textSize - 10, 'x')}};
    };
    struct Case {
        const char* what;
        std::size_t textSize;
        bool taken;
    };
    // The bound is inclusive: 65,536 bytes are taken and 65,537 refused. The last case, 1 MiB, is
    // far enough over that a backend reading in chunks is tested beyond its first chunk.
    const std::vector<Case> cases = {
        {"a small document", 200, true},
        {"exactly the bound", kBound, true},
        {"one byte over it", kBound + 1, false},
        {"far over it", 16 * kBound, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        json body = padded(c.textSize);
        // Guards the arithmetic in padded(). Were the text one byte off, the two cases around the
        // bound would test something other than what their names say.
        ASSERT_EQ(body.dump().size(), c.textSize);
        auto doc = mustInsert("game-15", body);
        auto within = startFetchWithin(client(), db(), "game-15", doc.documentId, kBound);
        settle();
        if (c.taken) {
            ASSERT_TRUE(within->ok()) << describe(within->failure);
            EXPECT_EQ(within->value.body, body);
        } else {
            EXPECT_TRUE(within->failed());
            // Too large is reported by a flag of its own beside the code 413, so both are checked.
            EXPECT_TRUE(within->failure.tooLarge) << describe(within->failure);
            EXPECT_EQ(within->failure.httpCode, 413) << describe(within->failure);
            // An unbounded fetch still reads it.
            auto plain = fetch("game-15", doc.documentId);
            ASSERT_TRUE(plain.ok()) << describe(plain.failure);
            EXPECT_EQ(plain.value.body, body);
        }
    }
    // With a bound given, a missing document is still 404 and must not be confused with one that
    // is too large.
    auto missing = startFetchWithin(client(), db(), "game-15", "nosuchdocument", kBound);
    settle();
    EXPECT_EQ(missing->failure.httpCode, 404) << describe(missing->failure);
}

// Removal is not idempotent in its answer: only the first one succeeds. A client can therefore
// take a success as proof that it was the one who removed the document.
TEST_P(StoreContract, SecondRemovalOfADocumentFails) {
    auto first = mustInsert("gameRequest-15", {{"accountCode", "111111111111"}});
    auto second = mustInsert("gameRequest-15", {{"accountCode", "222222222222"}});
    auto removed = remove("gameRequest-15", first.documentId);
    ASSERT_TRUE(removed.ok()) << describe(removed.failure);
    auto again = remove("gameRequest-15", first.documentId);
    EXPECT_TRUE(again.failed());
    EXPECT_TRUE(fetch("gameRequest-15", first.documentId).failed());
    auto listed = list("gameRequest-15");
    ASSERT_TRUE(listed.ok()) << describe(listed.failure);
    EXPECT_EQ(idsOf(listed.value), std::vector<std::string>{second.documentId});
}

// Tidying up many at once: what is there goes, what is gone already counts as removed, the rest
// of the collection stays, and an argument list the shared rules refuse is refused whole.
TEST_P(StoreContract, DiscardingManyRemovesThoseThereAndCountsTheGoneAsRemoved) {
    auto a = mustInsert("fundingRequest", {{"n", 1}});
    auto b = mustInsert("fundingRequest", {{"n", 2}});
    auto kept = mustInsert("fundingRequest", {{"n", 3}});
    ASSERT_TRUE(remove("fundingRequest", b.documentId).ok());
    struct Case {
        std::vector<std::string> ids;
        bool refused;
    };
    // The cases build on each other and must run in this order. In the first, `a` is there, `b`
    // was removed above and the third id never existed, and all count as removed; the second
    // repeats `a` once it is gone. An empty list, or an empty id among others, is refused with
    // 400.
    const Case cases[] = {
        {{a.documentId, b.documentId, "never-there"}, false},
        {{a.documentId}, false},  // again: nothing left to remove
        {{}, true},
        {{a.documentId, ""}, true},
    };
    for (const Case& c : cases) {
        // Optionals tell "not answered yet" from "answered with an empty list". The empty list is
        // the expected success, since `left` holds the ids that could not be removed.
        std::optional<std::vector<std::string>> left;
        std::optional<store::StoreFailure> failed;
        // True only while discardDocuments() is running, so a success callback that fires before
        // the call returns is caught.
        bool inside = true;
        client().discardDocuments(
            db(), "fundingRequest", c.ids,
            [&](const std::vector<std::string>& l) {
                EXPECT_FALSE(inside) << "answered inside the call";
                left = l;
            },
            [&](const store::StoreFailure& f) { failed = f; });
        inside = false;
        ASSERT_TRUE(engine().runUntil([&] { return left || failed; }, 20000));
        if (c.refused) {
            ASSERT_TRUE(failed);
            EXPECT_EQ(failed->httpCode, 400);
            continue;
        }
        ASSERT_TRUE(left) << (failed ? describe(*failed) : std::string());
        EXPECT_TRUE(left->empty());
    }
    auto listed = list("fundingRequest");
    ASSERT_TRUE(listed.ok()) << describe(listed.failure);
    EXPECT_EQ(idsOf(listed.value), std::vector<std::string>{kept.documentId});
}

// A removal serves as a claim on a document. Whatever the timing, one client must be told it
// succeeded and the other that it failed.
TEST_P(StoreContract, OfTwoClientsRemovingOneDocumentExactlyOneWins) {
    constexpr int kRounds = 20;
    std::vector<std::string> ids;
    for (int i = 0; i < kRounds; ++i)
        ids.push_back(
            mustInsert("gameRequest-45", {{"accountCode", "12345678901" + std::to_string(i % 10)}})
                .documentId);
    for (int i = 0; i < kRounds; ++i) {
        SCOPED_TRACE("round " + std::to_string(i));
        // Both claims are on their way before either is answered; who asks first alternates.
        auto& a = i % 2 ? client() : otherClient();
        // Odd rounds ask through client() first, even rounds through otherClient(). With a fixed
        // order, a backend that favours the first connection could pass by luck.
        auto& b = i % 2 ? otherClient() : client();
        auto first = startRemove(a, db(), "gameRequest-45", ids[i]);
        auto second = startRemove(b, db(), "gameRequest-45", ids[i]);
        settle();
        // Summed over both records, as either client may win. Two successes would mean the same
        // claim was granted twice, and two failures that the document went without an owner.
        EXPECT_EQ(first->successes + second->successes, 1);
        EXPECT_EQ(first->failures + second->failures, 1);
    }
    auto listed = list("gameRequest-45");
    // After the last round the collection is empty, so as in the test of empty collections it may
    // list as empty or fail.
    if (listed.ok()) {
        EXPECT_TRUE(listed.value.empty());
    }
}

// Each round merges two different keys at the same moment. A backend that reads the body, changes
// it and writes it back without a check would let the later write drop the other client's key.
TEST_P(StoreContract, TwoClientsMergingAtOnceLoseNoKey) {
    auto doc = mustInsert("game-5", {{"statusIndex", 0}});
    json expected = {{"statusIndex", 0}};
    constexpr int kRounds = 20;
    for (int i = 0; i < kRounds; ++i) {
        // New key names for each round, so a key lost in an early round stays missing to the end,
        // where one comparison of the whole body finds it.
        std::string mine = "a" + std::to_string(i);
        std::string theirs = "b" + std::to_string(i);
        auto first = startMerge(client(), db(), "game-5", doc.documentId, {{mine, i}});
        auto second = startMerge(otherClient(), db(), "game-5", doc.documentId, {{theirs, -i}});
        settle();
        // One of the two may fail on a conflict, but not both. Only confirmed merges enter
        // `expected`, so a merge that reported failure and was stored all the same fails the final
        // comparison as well.
        EXPECT_GE(first->successes + second->successes, 1) << "round " << i;
        if (first->ok()) expected[mine] = i;
        if (second->ok()) expected[theirs] = -i;
    }
    auto fetched = fetch("game-5", doc.documentId);
    ASSERT_TRUE(fetched.ok()) << describe(fetched.failure);
    EXPECT_EQ(fetched.value.body, expected) << "every merge that was confirmed is kept";
}

// Both merges write opponentReady, so the last one decides it, while "winner" comes from the
// decline alone. Each outcome must be one of the merges, or both applied whole in some order,
// never a mix.
TEST_P(StoreContract, RacingMergesOnOneKeyLeaveOneOfTheTwoOrders) {
    json start = {{"accountCode", "222222222222"},
                  {"opponentCode", "333333333333"},
                  {"opponentReady", "NO"},
                  {"statusIndex", 0}};
    json accept = {{"opponentReady", "YES"}};
    json decline = {{"winner", "222222222222"}, {"opponentReady", "DECLINED"}};
    // Plays the merges in the given order on a copy of `start`, a later key overwriting an earlier
    // one. This is the model the stored body is compared with.
    auto applied = [&](std::vector<json> merges) {
        json body = start;
        for (const auto& m : merges)
            for (const auto& [k, v] : m.items())
                body[k] = v;
        return body;
    };
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto doc = mustInsert("game-15", start);
        auto accepted = startMerge(otherClient(), db(), "game-15", doc.documentId, accept);
        auto declined = startMerge(client(), db(), "game-15", doc.documentId, decline);
        settle();
        auto fetched = fetch("game-15", doc.documentId);
        ASSERT_TRUE(fetched.ok()) << describe(fetched.failure);
        std::vector<json> possible;
        if (accepted->ok() && declined->ok()) {
            // Accept then decline ends with opponentReady "DECLINED", decline then accept with
            // "YES"; both keep the winner. A body that lacks the winner here means a confirmed
            // merge was lost.
            possible = {applied({accept, decline}), applied({decline, accept})};
        } else if (accepted->ok()) {
            possible = {applied({accept})};
        } else if (declined->ok()) {
            possible = {applied({decline})};
        } else {
            ADD_FAILURE() << "both merges failed";
        }
        EXPECT_NE(std::find(possible.begin(), possible.end(), fetched.value.body), possible.end())
            << fetched.value.body.dump();
    }
}

// A collection name is plain data. Whether it reaches the backend as a path, a query or a file
// name, two different names must never meet in one collection.
TEST_P(StoreContract, HostileCollectionNamesStayInTheirOwnCollection) {
    // Many names are chosen to collide with a neighbour under some careless handling: "a/b" with
    // "a%2Fb" when decoded, "a+b" with "a b" as form text, "a?b=c" and "a#b" with "a" when cut as
    // a URL, "x " with "x" when trimmed, "Case" with "case" when case is ignored. Names must be
    // unique, as each is expected to hold one document.
    const std::vector<std::string> names = {
        "x",
        "a",
        "b",
        "../x",
        "./x",
        "x/..",
        "a/b",
        "a%2Fb",
        "%2F",
        "%",
        "%00",
        "?",
        "a?b=c",
        "#",
        "a#b",
        "\"",
        "a\"b",
        "'",
        "'; DELETE FROM documents; --",
        "\\",
        "a\\b",
        "`",
        "*",
        "a&b",
        "a+b",
        "a b",
        " ",
        "x ",
        "Case",
        "case",
        ".",
        "..",
        "_all_docs",
        "_design/x",
        "gameRequest-5\n",
        "tab\there",
        "♠♥ Ünïcödé 雀",
        "😀",
    };
    // All documents are inserted before any is read. If two names fell together, both documents
    // would be present by then and the size check of one would fail.
    std::vector<std::string> ids;
    for (const auto& name : names)
        ids.push_back(mustInsert(name, {{"name", name}}).documentId);
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE("collection \"" + names[i] + "\"");
        auto listed = list(names[i]);
        ASSERT_TRUE(listed.ok()) << describe(listed.failure);
        ASSERT_EQ(listed.value.size(), 1u);
        EXPECT_EQ(listed.value[0].body, json({{"name", names[i]}}));
        EXPECT_EQ(listed.value[0].documentId, ids[i]);
        auto fetched = fetch(names[i], ids[i]);
        ASSERT_TRUE(fetched.ok()) << describe(fetched.failure);
        EXPECT_EQ(fetched.value.body, json({{"name", names[i]}}));
    }
    // A document cannot be reached through a collection it is not in, whatever that one is called.
    EXPECT_TRUE(fetch("a/b", ids[0]).failed());
    // ids[0] belongs to the collection "x". These names would lead there if a path were
    // normalised, and the fetch afterwards confirms that neither the remove nor the merge took
    // effect.
    EXPECT_TRUE(remove("../x", ids[0]).failed());
    EXPECT_TRUE(merge("x/..", ids[0], {{"name", "changed"}}).failed());
    auto x = fetch("x", ids[0]);
    ASSERT_TRUE(x.ok()) << describe(x.failure);
    EXPECT_EQ(x.value.body, json({{"name", "x"}}));
}

// The same idea one level up: names that would reduce to the real database if a path were
// normalised, cut at "?" or "#", decoded or trimmed.
TEST_P(StoreContract, HostileDatabaseNamesReachNoOtherDatabase) {
    auto doc = mustInsert("accountCode", {{"accountCode", "123456789012"}});
    const std::vector<std::string> databases = {
        "../" + db(), db() + "/", db() + "/..", db() + "%2F",          db() + "?x=1",
        db() + "#",   db() + " ", "." + db(),   db() + "/accountCode",
    };
    for (const auto& other : databases) {
        SCOPED_TRACE("database \"" + other + "\"");
        auto listed = startList(client(), other, "accountCode");
        auto fetched = startFetch(client(), other, "accountCode", doc.documentId);
        auto removed = startRemove(client(), other, "accountCode", doc.documentId);
        settle();
        // Such a database may be treated as an empty one or refused outright, so a successful
        // listing has to be empty. Fetch and remove name a real document id and must fail in
        // either case.
        if (listed->ok()) {
            EXPECT_TRUE(listed->value.empty());
        }
        EXPECT_TRUE(fetched->failed());
        EXPECT_TRUE(removed->failed());
    }
    // The answer is ignored on purpose, as a backend may accept or refuse this insert. What counts
    // is the next check: the real database still holds its one document and nothing more.
    startInsert(client(), db() + "/..", "accountCode", {{"accountCode", "x"}});
    settle();
    EXPECT_EQ(bodiesOf("accountCode"), (std::vector<json>{json{{"accountCode", "123456789012"}}}));
}

// Ids are matched byte for byte. Each variant contains or surrounds a real id, so trimming,
// decoding or path handling would turn it into a hit on a live document.
TEST_P(StoreContract, HostileIdsNameNoDocument) {
    auto target = mustInsert("gameRequest-100", {{"accountCode", "111111111111"}});
    auto neighbour = mustInsert("gameRequest-100", {{"accountCode", "222222222222"}});
    const std::string& id = target.documentId;
    // Some would lead to the neighbour instead of the target, such as the one with "/../" in the
    // middle, which is why a second document exists and both are compared at the end.
    std::vector<std::string> hostile = {
        "../" + id,
        "./" + id,
        id + "/",
        id + "/..",
        id + "/../" + neighbour.documentId,
        "../gameRequest-100/" + id,
        id + "?rev=1",
        id + "#",
        id + "%2F",
        "%2F" + id,
        "%2e%2e%2f" + id,
        id + " ",
        " " + id,
        id + "\n",
        id + "'",
        id + "' OR '1'='1",
        "' OR 1=1 --",
        "\"",
        "*",
        "%",
        ".",
        "..",
        "_all_docs",
        "_design/x",
        "♠",
    };
    for (const auto& bad : hostile) {
        SCOPED_TRACE("id \"" + bad + "\"");
        auto fetched = fetch("gameRequest-100", bad);
        EXPECT_TRUE(fetched.failed()) << "fetched " << fetched.value.body.dump();
        EXPECT_TRUE(merge("gameRequest-100", bad, {{"accountCode", "999999999999"}}).failed());
        EXPECT_TRUE(remove("gameRequest-100", bad).failed());
    }
    // Checks the stored state as well as the answers: a merge or remove that reported failure but
    // still took effect would show here as a changed or missing body.
    EXPECT_EQ(bodiesOf("gameRequest-100"), (std::vector<json>{{{"accountCode", "111111111111"}},
                                                              {{"accountCode", "222222222222"}}}));
}

TEST_P(StoreContract, ValuesComeBackAsStored) {
    // Chosen for what storage formats tend to lose: integers at plus and minus 2^53 - 1, the edge
    // of what a double holds exactly, a fraction that needs every digit, control characters, text
    // beyond the basic plane, and empty containers beside null. json's == compares numbers by
    // value, so 1 equals 1.0 and -0.0 equals 0; these checks do not tell such pairs apart.
    json body = {
        {"zero", 0},
        {"negative", -17},
        {"largestExactInteger", 9007199254740991LL},
        {"smallestExactInteger", -9007199254740991LL},
        {"half", 0.5},
        {"third", 1.0 / 3.0},
        {"tiny", 1e-7},
        {"huge", -1.5e300},
        {"yes", true},
        {"no", false},
        {"nothing", nullptr},
        {"empty", ""},
        {"message", "Opponent Declined, you Win, CONGRATULATIONS!!!"},
        {"escapes", "quote \" backslash \\ slash / tab \t newline \n return \r"},
        {"control", std::string("\x01\x1f", 2)},
        {"unicode", "♠♥♦♣ 雀 😀"},
        {"information", informationList()},
        {"nested", json::array({json::array({1, json::array({2, json::array({3, json::array()})})}),
                                json::array(), json::array({"a", true, nullptr, 1.25, -0.0})})},
        {"emptyObject", json::object()},
        {"object", {{"inner", {{"deeper", {1, 2}}}}}},
        {"key with spaces, dots. and /slashes", "value"},
    };
    auto inserted = insert("transactions-house", body);
    ASSERT_TRUE(inserted.ok()) << describe(inserted.failure);
    EXPECT_EQ(inserted.value.body, body);

    auto fetched = fetch("transactions-house", inserted.value.documentId);
    ASSERT_TRUE(fetched.ok()) << describe(fetched.failure);
    EXPECT_EQ(fetched.value.body, body);
    ASSERT_TRUE(fetched.value.body["information"].is_array());
    EXPECT_EQ(fetched.value.body["information"].size(), 64u);
    EXPECT_EQ(fetched.value.body["information"], informationList());

    auto listed = list("transactions-house");
    ASSERT_TRUE(listed.ok()) << describe(listed.failure);
    ASSERT_EQ(listed.value.size(), 1u);
    EXPECT_EQ(listed.value[0].body, body);

    // A merge rewrites the document; every value it did not name stays exactly as it was. (Ledger
    // documents are never merged into; a game document holds the same values.)
    auto game = mustInsert("game-100", body);
    ASSERT_TRUE(merge("game-100", game.documentId, {{"statusIndex", 3}}).ok());
    // The expected body is the original with one key added, so any value that the rewrite rounded
    // or reshaped shows up in the comparison.
    json merged = body;
    merged["statusIndex"] = 3;
    auto after = fetch("game-100", game.documentId);
    ASSERT_TRUE(after.ok()) << describe(after.failure);
    EXPECT_EQ(after.value.body, merged);
}

// A document is always a JSON object at the top. Anything else gets 400 both as a new body and as
// the keys of a merge, even though the merge names a document that exists.
TEST_P(StoreContract, BodiesThatAreNotObjectsAreRefused) {
    auto doc = mustInsert("game-45", {{"statusIndex", 1}});
    const std::vector<json> notObjects = {json::array({1, 2}), json("text"), json(42),
                                          json(nullptr),       json(true),   json::array()};
    for (const auto& bad : notObjects) {
        SCOPED_TRACE(bad.dump());
        auto inserted = insert("game-45", bad);
        EXPECT_TRUE(inserted.failed());
        EXPECT_EQ(inserted.failure.httpCode, 400) << describe(inserted.failure);
        auto merged = merge("game-45", doc.documentId, bad);
        EXPECT_TRUE(merged.failed());
        EXPECT_EQ(merged.failure.httpCode, 400) << describe(merged.failure);
    }
    // The one document from the start must be alone and unchanged, which rules out a refused body
    // being stored anyway.
    EXPECT_EQ(bodiesOf("game-45"), (std::vector<json>{json{{"statusIndex", 1}}}));
}

// Input that some backend would have to alter, cut short or choke on is refused by all of them
// with the same 400, rather than stored in a changed form by some.
TEST_P(StoreContract, WhatCannotBeStoredUnchangedIsRefusedAlike) {
    auto doc = mustInsert("game-45", {{"statusIndex", 1}});
    auto nested = [](int depth) {
        // `depth` levels in all, the body itself the first.
        json value = json::array();
        // Wraps the array depth - 2 times. For nested(3) it runs once and gives {"deep": [[]]}:
        // the object, the outer array and the inner one, three levels. The move keeps each step
        // from copying everything built so far.
        for (int i = 2; i < depth; ++i)
            value = json::array({std::move(value)});
        return json{{"deep", std::move(value)}};
    };
    // The explicit length matters: built from the literal alone, the string would end at the NUL
    // and hold just "a".
    const std::string nul("a\0b", 3);
    struct Case {
        std::string name;
        std::string database;
        std::string collection;
        // Made afresh for each use: a body nested this deep is not copied, as copying recurses.
        std::function<json()> body;
    };
    auto plain = [](json body) { return [body] { return body; }; };
    // The limit is 64 levels, so 65 is the first depth refused. The depth of 100,000 is there for
    // code that recurses once per level, which could run out of stack before it reached a refusal.
    const std::vector<Case> refused = {
        {"text that is not UTF-8", db(), "game-45", plain({{"name", "\xff\xfe"}})},
        {"a lone surrogate written as UTF-8", db(), "game-45", plain({{"name", "\xed\xa0\x80"}})},
        {"a NUL in a collection name", db(), "game" + nul, plain({{"x", 1}})},
        {"a NUL in a database name", db() + nul, "game-45", plain({{"x", 1}})},
        {"65 levels", db(), "game-45", [&] { return nested(65); }},
        {"100,000 levels", db(), "game-45", [&] { return nested(100000); }},
    };
    for (const auto& c : refused) {
        // Uses the case's name and not the body's text, since dump() throws on strings that are
        // not UTF-8 and recurses into nested values.
        SCOPED_TRACE(c.name);
        json body = c.body();
        auto inserted = startInsert(client(), c.database, c.collection, body);
        auto merged = startMerge(client(), c.database, c.collection, doc.documentId, body);
        auto found = requests().startFind(client(), c.database, c.collection, "deep", body);
        settle();
        ASSERT_TRUE(inserted->failed());
        EXPECT_EQ(inserted->failure.httpCode, 400) << describe(inserted->failure);
        ASSERT_TRUE(merged->failed());
        EXPECT_EQ(merged->failure.httpCode, 400) << describe(merged->failure);
        // A query stores nothing, so it may be refused or simply find no match. It only has to
        // answer once.
        EXPECT_EQ(found->answers(), 1);
    }
    auto fetched = fetch("game-45", doc.documentId);
    ASSERT_TRUE(fetched.ok()) << describe(fetched.failure);
    EXPECT_EQ(fetched.value.body, json({{"statusIndex", 1}})) << "nothing was stored changed";
    EXPECT_EQ(bodiesOf("game-45").size(), 1u);

    // 64 levels are taken and come back whole.
    auto deepest = insert("game-45", nested(64));
    // The accepted side of the limit, going with the 65 levels refused above; together they pin it
    // to exactly 64.
    ASSERT_TRUE(deepest.ok()) << describe(deepest.failure);
    auto back = fetch("game-45", deepest.value.documentId);
    ASSERT_TRUE(back.ok()) << describe(back.failure);
    EXPECT_EQ(back.value.body, nested(64));
}

// These refusals come from rules common to the backends, so the application code is compared as
// well as the HTTP code.
TEST_P(StoreContract, ArgumentsBreakingTheSharedRulesGetOneAnswerOnEveryBackend) {
    auto doc = mustInsert("game-45", {{"statusIndex", 1}});
    // The second id is the real one with a NUL appended. Code that passes it on as a C string
    // would drop the NUL and reach the live document.
    const std::vector<std::pair<std::string, std::string>> badIds = {
        {"an empty id", ""}, {"a NUL in the id", doc.documentId + std::string(1, '\0')}};
    for (const auto& [what, id] : badIds) {
        SCOPED_TRACE(what);
        // The four requests have answers of different types; the common base record is enough for
        // checking counts and failures, and lets one loop handle them all.
        std::vector<std::shared_ptr<AnswerRecord>> answers = {
            startFetch(client(), db(), "game-45", id),
            startMerge(client(), db(), "game-45", id, {{"statusIndex", 2}}),
            startRemove(client(), db(), "game-45", id),
            requests().startInsertWithId(client(), db(), "game-45", id, {{"statusIndex", 3}}),
        };
        settle();
        for (const auto& a : answers) {
            ASSERT_TRUE(a->failed());
            EXPECT_EQ(a->failure.httpCode, 400) << describe(a->failure);
            EXPECT_EQ(a->failure.appErrorCode, store::kBadArgument) << describe(a->failure);
        }
    }
    EXPECT_EQ(bodiesOf("game-45"), (std::vector<json>{json{{"statusIndex", 1}}}));
}

// Callers may rely on a callback never running inside the call that started it, and on getting one
// answer per request, success or failure.
TEST_P(StoreContract, EveryAnswerComesLaterAndOnlyOnce) {
    auto doc = mustInsert("game-100", {{"statusIndex", 0}});
    // Successes and failures of every kind, all asked before the loop turns once.
    std::vector<std::shared_ptr<AnswerRecord>> answers = {
        startInsert(client(), db(), "game-100", {{"statusIndex", 1}}),
        startInsert(client(), db(), "game-100", json::array()),
        startList(client(), db(), "game-100"),
        startList(client(), db(), "never-used"),
        startFetch(client(), db(), "game-100", doc.documentId),
        startFetch(client(), db(), "game-100", "nosuchdocument"),
        startMerge(client(), db(), "game-100", doc.documentId, {{"statusIndex", 2}}),
        startMerge(client(), db(), "game-100", "nosuchdocument", {{"statusIndex", 2}}),
        startRemove(client(), db(), "game-100", doc.documentId),
        startRemove(client(), db(), "game-100", "nosuchdocument"),
    };
    // The engine has not run since the requests were made, so any answer already recorded must
    // have come from inside a call.
    for (const auto& a : answers)
        EXPECT_EQ(a->answers(), 0) << "answered before the loop turned";
    settle();
    // Only the number of answers is checked. The requests fetch, merge and remove the same
    // document at once, so which of them succeed depends on the order the backend takes them in.
    for (const auto& a : answers)
        EXPECT_EQ(a->answers(), 1);
}

// Destroying a client with requests in flight must not crash, answer twice or disturb other
// clients of the same store.
TEST_P(StoreContract, ClientGoneBeforeItsAnswerIsHarmless) {
    auto doomed = newClient();
    ASSERT_TRUE(doomed);
    auto inserted = startInsert(*doomed, db(), "accountCode", {{"accountCode", "123456789012"}});
    auto listed = startList(*doomed, db(), "accountCode");
    doomed.reset();
    abandon();
    // The engine is turned by hand for a fixed number of frames, since the destroyed client's
    // answers may never come and there may be nothing to wait for.
    for (int i = 0; i < 30; ++i)
        engine().frame();
    EXPECT_LE(inserted->answers(), 1);
    EXPECT_LE(listed->answers(), 1);
    // The store itself is none the worse.
    auto doc = mustInsert("accountCode", {{"accountCode", "210987654321"}});
    // Fetches by id and does not compare the whole collection, because the destroyed client's
    // insert may or may not have reached the store.
    EXPECT_TRUE(fetch("accountCode", doc.documentId).ok());
}

// ---- the change feed ---------------------------------------------------------------------------

namespace {

// What one watch answered, and whether it answered inside its call.
struct WatchAnswer {
    int changes = 0;
    int failures = 0;
    // Set only after watchDocuments() has returned. A callback that finds it still false was run
    // inside the call, which the feed rules out.
    bool callReturned = false;
    bool answeredInsideCall = false;
    store::DocumentChanges seen;
    StoreFailure failure;
    int answers() const { return changes + failures; }
};

}  // namespace

// A watch whose answer is recorded; nullptr handle when the backend has no feed.
static std::unique_ptr<store::DocumentWatch> startWatch(store::DocumentStore& via,
                                                        const std::string& database,
                                                        const std::string& collection,
                                                        std::vector<std::string> ids,
                                                        const std::string& after, long timeoutMs,
                                                        std::shared_ptr<WatchAnswer>& record) {
    record = std::make_shared<WatchAnswer>();
    // The callbacks hold their own reference to the record, so it stays alive for them even if the
    // test's pointer is gone or reused.
    auto r = record;
    auto handle = via.watchDocuments(
        database, collection, ids, after, timeoutMs,
        [r](const store::DocumentChanges& c) {
            if (!r->callReturned) r->answeredInsideCall = true;
            ++r->changes;
            r->seen = c;
        },
        [r](const StoreFailure& f) {
            if (!r->callReturned) r->answeredInsideCall = true;
            ++r->failures;
            r->failure = f;
        });
    r->callReturned = true;
    return handle;
}

// Runs the loop until the watch has answered (or `realMs` have passed) and insists it answered
// once, later, with a change or a time-out.
static void awaitAnswer(engine::Engine& engine, const std::shared_ptr<WatchAnswer>& r,
                        double realMs = 15000) {
    engine.runUntil([&] { return r->answers() > 0; }, realMs);
    // ASSERT and FAIL return from this function alone, so the calling test runs on after a failure
    // and may read a `seen` that was never filled.
    ASSERT_EQ(r->answers(), 1) << "the watch did not answer";
    EXPECT_FALSE(r->answeredInsideCall);
    if (r->failures) FAIL() << describe(r->failure);
}

// The feed's point now, from a watch whose time runs out at once.
static std::string pointNow(engine::Engine& engine, store::DocumentStore& via,
                            const std::string& database, const std::string& collection) {
    // Waits one millisecond from an empty point. The answer must be a time-out even when the
    // collection already holds documents, which means that an empty point starts from now and does
    // not replay older changes.
    std::shared_ptr<WatchAnswer> r;
    auto w = startWatch(via, database, collection, {}, "", 1, r);
    // The handle has to live until the answer is in, since destroying it ends the watch. Without a
    // handle the result is an empty string, which stands for "no point".
    if (!w) return {};
    awaitAnswer(engine, r);
    EXPECT_TRUE(r->seen.timedOut());
    return r->seen.next;
}

// A watch reports changes by any client, its own included, and of any kind: merge, insert or
// removal. The answer must name exactly the one document that changed.
TEST_P(StoreContract, FeedAChangeToAWatchedDocumentIsToldWhoeverMadeIt) {
    auto watched = mustInsert("game-15", {{"statusIndex", 0}});
    struct Case {
        const char* what;
        std::vector<std::string> ids;         // empty: the whole collection
        std::function<std::string()> change;  // makes the change, gives the id it changed
    };
    const std::string chosen = client().newDocumentId("game-15");
    // The order matters: the merges need the watched document alive, so its removal comes last.
    // The chosen id has no document until its case runs, which shows that a watch can wait for
    // something not yet there.
    const std::vector<Case> cases = {
        {"a merge by another client",
         {watched.documentId},
         [&] {
             auto a = startMerge(otherClient(), db(), "game-15", watched.documentId,
                                 {{"statusIndex", 1}});
             settle();
             EXPECT_TRUE(a->ok()) << describe(a->failure);
             return watched.documentId;
         }},
        {"a merge by the watching client itself",
         {watched.documentId},
         [&] {
             EXPECT_TRUE(merge("game-15", watched.documentId, {{"statusIndex", 2}}).ok());
             return watched.documentId;
         }},
        {"an insert into a watched collection",
         {},
         [&] {
             auto a = startInsert(otherClient(), db(), "game-15", {{"opponentCode", "1"}});
             settle();
             EXPECT_TRUE(a->ok()) << describe(a->failure);
             return a->value.documentId;
         }},
        {"an insert under a watched chosen id, made after the watch began",
         {chosen},
         [&] {
             auto a = requests().startInsertWithId(otherClient(), db(), "game-15", chosen,
                                                   {{"statusIndex", 0}});
             settle();
             EXPECT_TRUE(a->ok()) << describe(a->failure);
             return chosen;
         }},
        {"a removal",
         {watched.documentId},
         [&] {
             auto a = startRemove(otherClient(), db(), "game-15", watched.documentId);
             settle();
             EXPECT_TRUE(a->ok()) << describe(a->failure);
             return watched.documentId;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh point for each case, taken before the watch starts. Reusing an older one would
        // report the previous case's change at once.
        std::string from = pointNow(engine(), client(), db(), "game-15");
        ASSERT_FALSE(from.empty());
        std::shared_ptr<WatchAnswer> r;
        auto w = startWatch(client(), db(), "game-15", c.ids, from, 20000, r);
        ASSERT_TRUE(w);
        std::string changed = c.change();
        awaitAnswer(engine(), r);
        EXPECT_EQ(r->seen.documentIds, std::vector<std::string>{changed});
        EXPECT_FALSE(r->seen.next.empty());
    }
}

// Two promises: changes outside the watched ids do not wake a watch, and the point in a time-out
// answer carries on without a gap.
TEST_P(StoreContract, FeedOtherDocumentsPassUnseenUntilTheTimeIsUpAndTheNextPointMissesNothing) {
    auto watched = mustInsert("game-15", {{"statusIndex", 0}});
    auto neighbour = mustInsert("game-15", {{"statusIndex", 0}});
    auto elsewhere = mustInsert("game-45", {{"statusIndex", 0}});
    std::string from = pointNow(engine(), client(), db(), "game-15");
    ASSERT_FALSE(from.empty());
    std::shared_ptr<WatchAnswer> r;
    auto started = std::chrono::steady_clock::now();
    auto w = startWatch(client(), db(), "game-15", {watched.documentId}, from, 2000, r);
    ASSERT_TRUE(w);
    // The neighbour, a document of another collection, and a new document all change.
    EXPECT_TRUE(merge("game-15", neighbour.documentId, {{"statusIndex", 1}}).ok());
    EXPECT_TRUE(merge("game-45", elsewhere.documentId, {{"statusIndex", 1}}).ok());
    mustInsert("game-15", {{"statusIndex", 0}});
    awaitAnswer(engine(), r);
    auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(r->seen.timedOut()) << r->seen.documentIds.size() << " ids seen";
    // The watch asked for 2000 ms. The lower limit leaves 100 ms for coarse timers and proves it
    // was not woken early; the upper one allows 4 seconds of delay on a slow machine.
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_LE(waited, std::chrono::milliseconds(6000));
    ASSERT_FALSE(r->seen.next.empty());

    // A change while no watch is under way is told by the next watch from that point, at once.
    EXPECT_TRUE(merge("game-15", watched.documentId, {{"statusIndex", 1}}).ok());
    std::shared_ptr<WatchAnswer> again;
    auto w2 =
        startWatch(client(), db(), "game-15", {watched.documentId}, r->seen.next, 20000, again);
    // Waits 5 seconds although the watch itself has 20. A backend that missed the earlier change
    // would still be waiting then and fail, instead of passing with a late answer.
    awaitAnswer(engine(), again, 5000);
    EXPECT_EQ(again->seen.documentIds, std::vector<std::string>{watched.documentId});
}

// Two equal watches start from the same point and one is destroyed. The other is the control: its
// answer proves that the change did reach the feed, so silence from the first means it was really
// cancelled.
TEST_P(StoreContract, FeedAWatchDestroyedBeforeItsAnswerNeverAnswers) {
    auto watched = mustInsert("game-15", {{"statusIndex", 0}});
    std::string from = pointNow(engine(), client(), db(), "game-15");
    std::shared_ptr<WatchAnswer> cancelled;
    std::shared_ptr<WatchAnswer> kept;
    auto w = startWatch(client(), db(), "game-15", {watched.documentId}, from, 20000, cancelled);
    auto k = startWatch(client(), db(), "game-15", {watched.documentId}, from, 20000, kept);
    ASSERT_TRUE(w && k);
    w.reset();
    EXPECT_TRUE(merge("game-15", watched.documentId, {{"statusIndex", 1}}).ok());
    awaitAnswer(engine(), kept);
    // The change is seen by the watch that is still there; the other one stays silent.
    engine().runUntil([] { return false; }, 300);
    EXPECT_EQ(cancelled->answers(), 0);
    // A watch ended inside its own answer (the usual "look, then watch again") is harmless.
    std::shared_ptr<WatchAnswer> inner;
    // Declared before the call so that the callback below can capture it and destroy the watch
    // from inside its own answer.
    std::unique_ptr<store::DocumentWatch> self;
    bool answered = false;
    // Starts from the point the first answer gave, so the merge already reported is not told again
    // and the watch waits for the next one.
    self = client().watchDocuments(
        db(), "game-15", {watched.documentId}, kept->seen.next, 20000,
        [&](const store::DocumentChanges&) {
            answered = true;
            // Must be the last statement: ending the watch may destroy the very callback that is
            // running, after which its captures can no longer be used. That is why `answered` is
            // set first.
            self.reset();
        },
        [&](const StoreFailure& f) { ADD_FAILURE() << describe(f); });
    EXPECT_TRUE(merge("game-15", watched.documentId, {{"statusIndex", 2}}).ok());
    engine().runUntil([&] { return answered; }, 15000);
    EXPECT_TRUE(answered);
    EXPECT_FALSE(self);
}

// Bad arguments are reported like any other answer, once and after the call has returned, with
// code 400. There is no exception and no null handle.
TEST_P(StoreContract, FeedWatchArgumentsBreakingTheRulesAreRefused) {
    struct Case {
        const char* what;
        std::string collection;
        std::vector<std::string> ids;
        long timeoutMs;
    };
    // The two time cases lie just outside the allowed range: 0 is refused while the 1 ms that
    // pointNow() uses is accepted, and the other is one millisecond over the maximum.
    const std::vector<Case> cases = {
        {"an empty collection", "", {}, 1000},
        {"an empty id", "game-15", {""}, 1000},
        {"no time", "game-15", {}, 0},
        {"too long a time", "game-15", {}, store::kMaxWatchMs + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::shared_ptr<WatchAnswer> r;
        auto w = startWatch(client(), db(), c.collection, c.ids, "", c.timeoutMs, r);
        // A handle is expected even for a refused watch, and it is held while the loop runs so
        // that the failure can still be delivered.
        ASSERT_TRUE(w);
        engine().runUntil([&] { return r->answers() > 0; }, 5000);
        EXPECT_EQ(r->failures, 1);
        EXPECT_FALSE(r->answeredInsideCall);
        EXPECT_EQ(r->failure.httpCode, 400) << describe(r->failure);
    }
}

}  // namespace vesk::testing
