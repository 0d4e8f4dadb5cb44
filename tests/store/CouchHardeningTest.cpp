// The hosted store against documents planted behind its back and servers that page wrongly: one
// bad document spoils only itself, and no answer can make a listing wrong, endless or doubled.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "CouchSupport.h"
#include "ScriptedServer.h"
#include "store/couch/CouchNames.h"

namespace vesk::testing {
namespace {

using nlohmann::json;

// Turns each %XX into its byte, so "%22a%22" becomes a quoted a. The length test needs two
// characters after the percent sign; a cut-off "%2" at the end is copied as it stands. Two
// characters that are no hex number make std::stoi throw, and a plus sign is left alone.
std::string urlDecode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Splits what follows the question mark: "?limit=4&skip=1" gives limit "4" and skip "1". Only
// values are decoded, a piece without an equals sign is dropped, and of a repeated name the last
// value stays.
std::map<std::string, std::string> queryOf(const std::string& target) {
    std::map<std::string, std::string> query;
    auto q = target.find('?');
    if (q == std::string::npos) return query;
    std::string rest = target.substr(q + 1);
    std::size_t at = 0;
    // Equality is allowed because a trailing ampersand puts at exactly at the end; the piece is
    // then empty, no further ampersand is found and the loop breaks.
    while (at <= rest.size()) {
        auto amp = rest.find('&', at);
        std::string pair = rest.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
        auto eq = pair.find('=');
        if (eq != std::string::npos) query[pair.substr(0, eq)] = urlDecode(pair.substr(eq + 1));
        if (amp == std::string::npos) break;
        at = amp + 1;
    }
    return query;
}

// The server id of collection "c"'s document `own`.
std::string idIn(const std::string& own) {
    return store::couch::documentId("c", own);
}

std::string row(const std::string& own, const std::string& body) {
    // The body is pasted in as text and never parsed here, which lets a test serve JSON that no
    // library would write. The id stands in all three places where a listing row repeats it.
    return R"({"id":")" + idIn(own) + R"(","key":")" + idIn(own) + R"(","value":{"rev":"1-a"},)" +
           R"("doc":{"_id":")" + idIn(own) + R"(","_rev":"1-a","body":)" + body +
           R"(,"createdTime":"t","updatedTime":"t"}})";
}

std::string page(const std::vector<std::string>& rows) {
    // total_rows stays 0 whatever the page holds, so a client that believed it would find no
    // documents; the rows have to be read.
    std::string out = R"({"total_rows":0,"offset":0,"rows":[)";
    for (std::size_t i = 0; i < rows.size(); ++i)
        out += (i ? "," : "") + rows[i];
    return out + "]}";
}

class CouchHardening : public ::testing::Test {
  protected:
    // The servers here ask for no credentials, so key and secret are left blank and the options
    // are what each test varies.
    std::unique_ptr<store::DocumentStore> storeAt(const std::string& address,
                                                  store::CouchOptions options) {
        std::string error;
        auto s = store::makeCouchStore(store::StoreSettings{address, "", ""}, engine_.http(),
                                       engine_, engine_.log(), &error, options);
        EXPECT_NE(s, nullptr) << error;
        return s;
    }

    // Runs one listing to its end and returns the answer with the number of callbacks, which the
    // tests compare with 1.
    Outcome<std::vector<store::StoredDocument>> list(store::DocumentStore& s) {
        Outcome<std::vector<store::StoredDocument>> o;
        s.listDocuments(
            "veskDB", "c",
            [&o](const std::vector<store::StoredDocument>& d) { o.value = d, ++o.calls; },
            [&o](const store::StoreFailure& f) { o.failure = f, ++o.calls; });
        EXPECT_TRUE(engine_.runUntil([&] { return o.done(); }, 20000)) << "never answered";
        // Two more frames after the first answer, so a second callback is still counted before o
        // is returned; both callbacks refer to that local.
        engine_.frame();
        engine_.frame();
        return o;
    }

    // Keeps the order of the listing, so a comparison checks sequence as well as content.
    static std::vector<std::string> ownIds(const std::vector<store::StoredDocument>& docs) {
        std::vector<std::string> ids;
        for (const auto& d : docs)
            ids.push_back(d.documentId);
        return ids;
    }

    // Belongs to the fixture, so it outlives the stores made in a test body, which were given its
    // HTTP client and log.
    engine::Engine engine_{engine::EngineConfig{}};
};

// A server that keeps the documents `docs` (own id -> body text) and answers listings of them
// as the protocol says, honouring startkey, skip, limit and include_docs.
ScriptedServer::Handler honestListing(std::map<std::string, std::string> docs) {
    // The documents are captured by value because the handler goes on being called long after
    // honestListing has returned.
    return [docs](const std::string& target) -> std::pair<int, std::string> {
        auto q = queryOf(target);
        // startkey arrives as JSON text, quotes included, so it is parsed before it is compared. A
        // request without it would make the parse throw.
        std::string start = json::parse(q["startkey"]).get<std::string>();
        std::size_t skip = q.count("skip") ? std::stoul(q["skip"]) : 0;
        std::size_t limit = std::stoul(q["limit"]);
        std::vector<std::string> rows;
        for (const auto& [own, body] : docs) {
            // The comparison is between server ids, while the map is walked in the order of the
            // own ids.
            if (idIn(own) < start) continue;
            // Skipping starts at the start key, not at the first document: starting at d with a
            // skip of 1, the first row is e.
            if (skip > 0) {
                --skip;
                continue;
            }
            if (rows.size() == limit) break;
            // Without include_docs a row is the bare id, so a page stays small even when one of
            // its documents is huge.
            rows.push_back(q.count("include_docs") ? row(own, body)
                                                   : R"({"id":")" + idIn(own) + R"("})");
        }
        return {200, page(rows)};
    };
}

TEST_F(CouchHardening, ServersThatPageWronglyFailTheListingOnce) {
    struct Case {
        std::string name;
        ScriptedServer::Handler answer;
    };
    // Shared by the two handlers that change their answer from request to request, and set back to
    // 0 before each case.
    std::atomic<int> turn{0};
    const std::vector<Case> cases = {
        {"the same first page every time",
         [](const std::string&) -> std::pair<int, std::string> {
             // Three rows fill a page of pageSize 3, so the client has reason to ask for more and
             // then meets a, b and c again.
             return {200, page({row("a", "{}"), row("b", "{}"), row("c", "{}")})};
         }},
        {"a later page going back",
         [&turn](const std::string&) -> std::pair<int, std::string> {
             // Even turns give d, e, f and odd turns a, b, c, so the second page sorts before the
             // first.
             if (turn++ % 2 == 0)
                 return {200, page({row("d", "{}"), row("e", "{}"), row("f", "{}")})};
             return {200, page({row("a", "{}"), row("b", "{}"), row("c", "{}")})};
         }},
        {"a page out of order within itself",
         [](const std::string&) -> std::pair<int, std::string> {
             // Two rows are fewer than the page size, so no later page need be asked for: the
             // wrong order must be noticed within this page.
             return {200, page({row("b", "{}"), row("a", "{}")})};
         }},
        {"a document twice in one page",
         [](const std::string&) -> std::pair<int, std::string> {
             // Also a short page, so the repeated id has to be caught inside it.
             return {200, page({row("a", "{}"), row("a", "{}")})};
         }},
        {"a row of another collection",
         [](const std::string&) -> std::pair<int, std::string> {
             // Written out by hand because row() can only make ids of collection c. It follows a
             // good row, which must not be handed over as if it were the whole listing.
             std::string other =
                 R"({"id":"d:x","key":"d:x","value":{},"doc":{"_id":"d:x","body":{}}})";
             return {200, page({row("a", "{}"), other})};
         }},
        {"pages without end",
         [&turn](const std::string&) -> std::pair<int, std::string> {
             // Turns 0, 1 and 2 start at 100000, 100003 and 100006. All numbers keep six digits,
             // so the ids rise as text too and every page looks right in itself; the page limit is
             // what has to end the listing.
             int n = turn++ * 3;
             return {200, page({row("p" + std::to_string(100000 + n), "{}"),
                                row("p" + std::to_string(100001 + n), "{}"),
                                row("p" + std::to_string(100002 + n), "{}")})};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        turn = 0;
        ScriptedServer server(c.answer);
        store::CouchOptions options;
        // Three rows make a full page in the cases above, and twenty pages are the most a listing
        // may take.
        options.pageSize = 3;
        options.maxPages = 20;
        auto s = storeAt(server.address(), options);
        auto listed = list(*s);
        EXPECT_EQ(listed.calls, 1);
        EXPECT_FALSE(listed.ok()) << "a listing reported as whole";
        // Allows for the 20 pages of maxPages and one request more.
        EXPECT_LE(server.requests(), 21);
    }
}

TEST_F(CouchHardening, AQueryWhosePagesDoNotMoveOnFailsOnce) {
    // Builds a document in the form a query answers with, where the fields stand at the top and
    // not inside a row.
    auto doc = [](const std::string& own) {
        return R"({"_id":")" + idIn(own) + R"(","body":{"k":"v"},"createdTime":"t"})";
    };
    ScriptedServer server([&](const std::string& target) -> std::pair<int, std::string> {
        // The index request is answered as already done, so that the query goes on to the pages
        // this test is about.
        if (target.find("/_index") != std::string::npos) return {200, R"({"result":"exists"})"};
        // Every page the same, whatever it was asked to start after.
        return {200, R"({"docs":[)" + doc("a") + "," + doc("b") + "," + doc("c") + "]}"};
    });
    store::CouchOptions options;
    // Equal to the three documents in each answer, which makes every page look full and a next one
    // seem due.
    options.pageSize = 3;
    auto s = storeAt(server.address(), options);
    Outcome<std::vector<store::StoredDocument>> o;
    // Called directly, since the fixture's list() covers listings only; the counting of callbacks
    // is the same.
    s->findDocuments(
        "veskDB", "c", "k", "v",
        [&o](const std::vector<store::StoredDocument>& d) { o.value = d, ++o.calls; },
        [&o](const store::StoreFailure& f) { o.failure = f, ++o.calls; });
    ASSERT_TRUE(engine_.runUntil([&] { return o.done(); }, 20000));
    // Gives a second callback time to arrive before the count is compared with 1.
    engine_.frame();
    engine_.frame();
    EXPECT_EQ(o.calls, 1);
    EXPECT_FALSE(o.ok());
}

TEST_F(CouchHardening, ABadRowOrAnOversizedDocumentSpoilsOnlyItself) {
    // Eight small documents, a to h, of which c to f are replaced below by bad ones. Good ones
    // remain on both sides, so a listing that stopped at the first bad one would lose g and h.
    std::map<std::string, std::string> docs;
    for (char c = 'a'; c <= 'h'; ++c)
        docs[std::string(1, c)] = R"({"n":")" + std::string(1, c) + R"("})";
    docs["c"] = R"({"n":"c","bad":"\q"})";                                 // a bad escape
    docs["d"] = R"({"n":"d","half":"\ud800"})";                            // a lone surrogate
    docs["e"] = R"({"n":"e","big":")" + std::string(6000, 'x') + R"("})";  // over the limit
    // Valid JSON this time, but a string where the body has to be an object.
    docs["f"] = R"("not an object")";
    ScriptedServer server(honestListing(docs));
    store::CouchOptions options;
    // Pages of four put good and bad documents into the same answer, so a refused page cannot
    // simply be dropped whole: a and b share theirs with c and d.
    options.pageSize = 4;
    // The body of e alone has over 6000 characters, so no answer that contains it fits, not even a
    // page of one row. The small rows fit easily.
    options.maxAnswerBytes = 4000;
    auto s = storeAt(server.address(), options);
    // Emptied so that the lines looked for below can only come from this listing.
    engine_.log().clear();
    auto listed = list(*s);
    ASSERT_TRUE(listed.ok()) << listed.failure->message;
    // The listing still counts as a success, in order, with just the four bad ones left out.
    EXPECT_EQ(ownIds(*listed.value), (std::vector<std::string>{"a", "b", "g", "h"}));
    // Each omission must be logged under the server id, which is how an operator would find the
    // document.
    for (const char* skipped : {"c", "d", "e", "f"})
        EXPECT_TRUE(engine_.log().contains("passing over the document " + idIn(skipped)))
            << skipped;
}

TEST(StoreTransport, KeysForAPlainHttpServerElsewhereGiveTheUnavailableStore) {
    engine::Engine engine(engine::EngineConfig{});
    const std::string key(64, 'a');
    const std::string secret(64, 'b');
    std::string error;
    // Opening does not return null for these settings: the caller gets a store that can be called,
    // and the reason is in the log.
    auto s =
        store::openDocumentStore(store::StoreSettings{"http://store.example:5984", key, secret},
                                 engine, engine.http(), engine.log(), &error);
    ASSERT_NE(s, nullptr) << error;
    EXPECT_TRUE(engine.log().contains("sent only over https"));
    Outcome<std::vector<store::StoredDocument>> o;
    s->listDocuments(
        "veskDB", "c",
        [&o](const std::vector<store::StoredDocument>& d) { o.value = d, ++o.calls; },
        [&o](const store::StoreFailure& f) { o.failure = f, ++o.calls; });
    ASSERT_TRUE(engine.runUntil([&] { return o.done(); }, 5000));
    // The refusal reaches the caller through the ordinary failure callback, like that of any other
    // store.
    EXPECT_FALSE(o.ok());
    // The log must explain the refusal without quoting either half of the credential.
    for (const auto& line : engine.log().lines()) {
        EXPECT_EQ(line.find(key), std::string::npos) << line;
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
}

// Documents written straight to a real server, as anyone with the database's keys could.
using CouchPlantedTest = CouchFixture;

TEST_F(CouchPlantedTest, PlantedDocumentsAreSkippedAndLoggedAndEveryOtherOneCounts) {
    auto& store = newStore();
    auto first = insert(store, "game-15", {{"opponentCode", "1"}, {"n", 1}});
    ASSERT_TRUE(first.ok());
    // The database name is mapped and then URL-encoded, as it becomes part of a request path.
    std::string db = "/" + store::couch::urlEncode(store::couch::databaseName(database_));
    // Sends the text as it is with a raw PUT under the server's own credentials, past any checks
    // the store makes on writing. Returns the server id, which the log is searched for later.
    auto plant = [&](const std::string& own, const std::string& stored) {
        auto a =
            rawRequest(server().port(), "PUT",
                       db + "/" + store::couch::urlEncode(store::couch::documentId("game-15", own)),
                       stored, basicAuth(server().key(), server().secret()));
        EXPECT_EQ(a.status, 201) << own << ": " << a.body;
        return store::couch::documentId("game-15", own);
    };
    // 3000 arrays one inside the other: well-formed JSON whose only trouble is its depth.
    std::string deep = std::string(3000, '[') + std::string(3000, ']');
    // p1 has a lone surrogate, p2 a body that is no object, p3 the deep nesting inside the body,
    // and p4 the same nesting beside a perfectly good body, so looking at the body alone is not
    // enough.
    std::vector<std::string> planted = {
        plant("p1", R"({"body":{"opponentCode":"1","x":"\ud800"}})"),
        plant("p2", R"({"body":"not an object"})"),
        plant("p3", R"({"body":{"opponentCode":"1","x":)" + deep + "}}"),
        plant("p4", R"({"body":{"opponentCode":"1"},"x":)" + deep + "}"),
    };
    auto last = insert(store, "game-15", {{"opponentCode", "1"}, {"n", 2}});
    ASSERT_TRUE(last.ok());
    // Clears what the inserts logged, so an id found below was reported by the listing.
    engine_->log().clear();

    auto listed = list(store, "game-15");
    ASSERT_TRUE(listed.ok()) << listed.failure->message;
    std::vector<int> seen;
    for (const auto& d : *listed.value)
        seen.push_back(d.body.value("n", 0));
    // Only the two documents inserted through the store remain; one without n would have shown as
    // 0.
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    for (const auto& id : planted)
        EXPECT_TRUE(engine_->log().contains(id)) << id;

    Outcome<std::vector<store::StoredDocument>> found;
    // p1, p3 and p4 also carry opponentCode "1" and so match the query by value. The expected size
    // of 2 means that they are passed over here as well.
    store.findDocuments(
        database_, "game-15", "opponentCode", "1",
        [&found](const std::vector<store::StoredDocument>& d) { found.value = d, ++found.calls; },
        [&found](const store::StoreFailure& f) { found.failure = f, ++found.calls; });
    wait(found);
    ASSERT_TRUE(found.ok()) << found.failure->message;
    EXPECT_EQ(found.value->size(), 2u);

    // Each planted one fails alone, and a merge never writes one back.
    for (const char* own : {"p1", "p2", "p3", "p4"}) {
        SCOPED_TRACE(own);
        // Asked for by name, a planted document is a failure and not silently missing as in the
        // listing; the merge has to stop at the same point instead of storing a repaired body.
        EXPECT_FALSE(fetch(store, "game-15", own).ok());
        EXPECT_FALSE(merge(store, "game-15", own, {{"statusIndex", 1}}).ok());
    }
}

// What a watch on `store` answered: a change, a failure, or nothing yet.
struct Watched {
    // Counts both kinds of answer, so a watch that reported a change and a failure would show as
    // 2.
    int calls = 0;
    std::optional<store::DocumentChanges> changes;
    std::optional<store::StoreFailure> failure;
};

TEST_F(CouchHardening, AFeedThatIsNotThereFailsAndOneThatCannotPickIdsIsReadWhole) {
    // No feed at all: the watch fails, and its owner goes on polling.
    ScriptedServer none([](const std::string&) -> std::pair<int, std::string> {
        return {404, R"({"error":"not_found","reason":"missing"})"};
    });
    auto noFeed = storeAt(none.address(), store::CouchOptions{});
    Watched a;
    auto watchA = noFeed->watchDocuments(
        "veskDB", "c", {"w"}, "", 5000,
        [&a](const store::DocumentChanges& c) { a.changes = c, ++a.calls; },
        [&a](const store::StoreFailure& f) { a.failure = f, ++a.calls; });
    // The answer may only come on a later turn, even when the feed turns out to be missing.
    EXPECT_EQ(a.calls, 0) << "answered inside the call";
    engine_.runUntil([&] { return a.calls > 0; }, 10000);
    ASSERT_EQ(a.calls, 1);
    ASSERT_TRUE(a.failure);
    // The status is passed on as it came, which lets the watch's owner tell a missing feed from
    // other failures.
    EXPECT_EQ(a.failure->httpCode, 404);

    // A feed that refuses to pick documents by id is read whole, and the ids are picked here:
    // changes of other documents and of another collection pass, the watched one is told.
    std::vector<std::string> asked;
    // Guards asked, which the handler fills while it serves and the test reads at the end.
    std::mutex askedMutex;
    ScriptedServer partial([&](const std::string& target) -> std::pair<int, std::string> {
        {
            std::lock_guard<std::mutex> lock(askedMutex);
            asked.push_back(target);
        }
        auto q = queryOf(target);
        // Tested before the filter, so the question for the current position succeeds with 7 in
        // any case. From there a filtered request gets 400, reading on from 7 shows only other
        // documents, and reading on from 8 shows w at 9.
        if (q["since"] == "now") return {200, R"({"results":[],"last_seq":7})"};
        if (q.count("filter")) return {400, R"({"error":"bad_request","reason":"filter"})"};
        // The second entry is a document named w as well, but in collection d, so comparing the
        // own id without its collection would report a change too early.
        if (q["since"] == "7")
            return {200, R"({"results":[{"id":")" + idIn("other") +
                             R"(","seq":8},{"id":"d:w","seq":8}],"last_seq":8})"};
        return {200, R"({"results":[{"id":")" + idIn("w") + R"(","seq":9}],"last_seq":9})"};
    });
    auto noFilter = storeAt(partial.address(), store::CouchOptions{});
    Watched b;
    auto watchB = noFilter->watchDocuments(
        "veskDB", "c", {"w"}, "", 5000,
        [&b](const store::DocumentChanges& c) { b.changes = c, ++b.calls; },
        [&b](const store::StoreFailure& f) { b.failure = f, ++b.calls; });
    engine_.runUntil([&] { return b.calls > 0; }, 10000);
    ASSERT_EQ(b.calls, 1);
    ASSERT_TRUE(b.changes) << b.failure->message;
    // Own ids are reported, not server ids, and nothing from the batch that was passed over.
    EXPECT_EQ(b.changes->documentIds, std::vector<std::string>{"w"});
    // The position from which a next watch would go on: the 9 of the last batch, as text although
    // the server sent a number.
    EXPECT_EQ(b.changes->next, "9");
    std::lock_guard<std::mutex> lock(askedMutex);
    // Four requests: the current position, the filtered attempt, the read from 7 and the read from
    // 8. One more would mean that the refused filter had been tried again.
    ASSERT_EQ(asked.size(), 4u);
    // The attempt to pick ids is a POST, and the unfiltered read that replaces it a GET.
    EXPECT_EQ(asked[1].rfind("POST ", 0), 0u) << asked[1];
    EXPECT_EQ(asked[2].rfind("GET ", 0), 0u) << asked[2];
}

}  // namespace
}  // namespace vesk::testing
