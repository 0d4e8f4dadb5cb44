// What a CouchDB cluster can answer and one node never does: a write confirmed by fewer copies
// than the quorum (202), and two racing writers both told they succeeded, leaving a conflict. A
// claim (an insert under a chosen id, a removal) counts as won only when its revision is the one
// the server reads as the winner; the loser steps back and an unconfirmed claim stays unsure.
#include "CouchSupport.h"
#include "ScriptedServer.h"
#include "store/couch/CouchNames.h"

namespace vesk::testing {
namespace {

using nlohmann::json;

std::string leaf(const std::string& rev, const json& extra) {
    json doc = {{"_id", store::couch::documentId("c", "claim")}, {"_rev", rev}};
    doc.update(extra);
    return json{{"ok", doc}}.dump();
}

class CouchClusterTest : public ::testing::Test {
  protected:
    engine::Engine engine_{engine::EngineConfig{}};

    std::unique_ptr<store::DocumentStore> storeAt(const ScriptedServer& server) {
        std::string error;
        auto s = store::makeCouchStore(store::StoreSettings{server.address(), {}, {}},
                                       engine_.http(), engine_, engine_.log(), &error);
        EXPECT_NE(s, nullptr) << error;
        return s;
    }
};

TEST_F(CouchClusterTest, AClaimUnderAnIdHoldsOnlyWhenItsRevisionWins) {
    json ours = {{"accountCode", "111111111111"}};
    json theirs = {{"accountCode", "222222222222"}};
    const std::string low = "1-" + std::string(32, 'a');
    const std::string high = "1-" + std::string(32, 'f');
    struct Case {
        const char* name;
        long putStatus;
        std::string ourRev;
        std::vector<std::string> leaves;
        bool held;
        int httpCode;
    };
    std::vector<Case> cases = {
        {"202, alone", 202, low, {leaf(low, {{"body", ours}})}, true, 0},
        {"202, the rival wins",
         202,
         low,
         {leaf(low, {{"body", ours}}), leaf(high, {{"body", theirs}})},
         false,
         409},
        {"201, the rival wins",
         201,
         low,
         {leaf(high, {{"body", theirs}}), leaf(low, {{"body", ours}})},
         false,
         409},
        {"202, ours wins",
         202,
         high,
         {leaf(low, {{"body", theirs}}), leaf(high, {{"body", ours}})},
         true,
         0},
        {"a removed rival loses to a live claim",
         202,
         low,
         {leaf(low, {{"body", ours}}), leaf("2-" + std::string(32, 'f'), {{"_deleted", true}})},
         true,
         0},
        {"202, ours not read back yet", 202, low, {leaf(high, {{"body", theirs}})}, false, 202},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server([&](const std::string& target) -> std::pair<int, std::string> {
            if (target.rfind("PUT ", 0) == 0) {
                return {static_cast<int>(c.putStatus),
                        json{{"ok", true},
                             {"id", store::couch::documentId("c", "claim")},
                             {"rev", c.ourRev}}
                            .dump()};
            }
            if (target.find("open_revs=all") != std::string::npos) {
                std::string out = "[";
                for (std::size_t i = 0; i < c.leaves.size(); ++i)
                    out += (i ? "," : "") + c.leaves[i];
                return {200, out + "]"};
            }
            return {500, "{}"};
        });
        auto s = storeAt(server);
        std::optional<bool> held;
        store::StoreFailure failure;
        s->insertDocumentWithId(
            "veskDB", "c", "claim", ours, [&](const store::StoredDocument&) { held = true; },
            [&](const store::StoreFailure& f) {
                failure = f;
                held = false;
            });
        ASSERT_TRUE(engine_.runUntil([&] { return held.has_value(); }, 10000));
        EXPECT_EQ(*held, c.held);
        if (!c.held) {
            EXPECT_EQ(failure.httpCode, c.httpCode);
        }
    }
}

// The waiting room's claim by removal: a tombstone confirmed by 202 counts only when it is the
// winner read back; a rival tombstone of the same revision beating it means the request went to
// the other claimant.
TEST_F(CouchClusterTest, ARemovalConfirmedBy202CountsOnlyWhenItsTombstoneWins) {
    for (bool oursWins : {true, false}) {
        SCOPED_TRACE(oursWins ? "ours wins" : "the rival wins");
        std::string token;
        const std::string ourRev = "2-" + std::string(32, oursWins ? 'f' : 'a');
        const std::string rivalRev = "2-" + std::string(32, oursWins ? 'a' : 'f');
        ScriptedServer server([&](const std::string& target,
                                  const std::string& body) -> std::pair<int, std::string> {
            std::string id = store::couch::documentId("c", "claim");
            if (target.rfind("PUT ", 0) == 0) {
                token = json::parse(body, nullptr, false).value("removedBy", "");
                return {202, json{{"ok", true}, {"id", id}, {"rev", ourRev}}.dump()};
            }
            if (target.find("open_revs=all") != std::string::npos) {
                return {200, "[" + leaf(ourRev, {{"_deleted", true}, {"removedBy", token}}) + "," +
                                 leaf(rivalRev, {{"_deleted", true}, {"removedBy", "rival"}}) +
                                 "]"};
            }
            return {200, json{{"_id", id}, {"_rev", "1-a"}, {"body", json::object()}}.dump()};
        });
        auto s = storeAt(server);
        std::optional<bool> removed;
        s->removeDocument(
            "veskDB", "c", "claim", [&] { removed = true; },
            [&](const store::StoreFailure&) { removed = false; });
        ASSERT_TRUE(engine_.runUntil([&] { return removed.has_value(); }, 10000));
        EXPECT_EQ(*removed, oursWins);
    }
}

}  // namespace
}  // namespace vesk::testing
