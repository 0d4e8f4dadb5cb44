// Claims by insert under an id, on both stores: of two claimants of one key exactly one holds it,
// and a claimant that sends its claim again (its answer lost) still holds it.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>

#include "account/Claim.h"
#include "engine/Engine.h"
#include "store/CouchServer.h"
#include "store/StoreFactory.h"
#include "store/couch/CouchStore.h"
#include "store/sqlite/SqliteStore.h"
#include "support/TempDir.h"

namespace vesk::account {
namespace {

using nlohmann::json;
using testing::CouchServer;
using Outcome = ClaimResult::Outcome;

enum class Backend { Sqlite, Couch };

std::string backendName(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::Sqlite ? "Sqlite" : "Couch";
}

class ClaimTest : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        engine::EngineConfig config;
        config.documentsDirectory = dir_.path();
        engine_ = std::make_unique<engine::Engine>(config);
        std::string error;
        if (GetParam() == Backend::Sqlite) {
            store_ = store::makeSqliteStore((dir_ / "store.sqlite").string(), *engine_, &error);
        } else {
            auto& server = CouchServer::shared();
            if (!server.available()) {
                if (CouchServer::requiredHere())
                    FAIL() << "CI needs the CouchDB-protocol server: " << server.problem();
                GTEST_SKIP() << "no CouchDB-protocol server here: " << server.problem();
            }
            store_ = store::makeCouchStore(
                store::StoreSettings{server.address(), server.key(), server.secret()},
                engine_->http(), *engine_, engine_->log(), &error);
            database_ = "veskDB-claims-" + std::to_string(std::random_device{}());
        }
        ASSERT_NE(store_, nullptr) << error;
    }

    ClaimResult claim(const std::string& id, const json& body) {
        std::optional<ClaimResult> result;
        claimById(*store_, database_, "claims", id, body,
                  [&](const ClaimResult& r) { result = r; });
        EXPECT_TRUE(engine_->runUntil([&] { return result.has_value(); }, 20000));
        return result.value_or(ClaimResult{});
    }

    testing::TempDir dir_;
    std::unique_ptr<engine::Engine> engine_;
    std::unique_ptr<store::DocumentStore> store_;
    std::string database_ = "veskDB";
};

TEST_P(ClaimTest, OfTwoClaimantsOneHoldsTheClaimAndARepeatOfItsOwnStillHoldsIt) {
    const std::string id = *claimId("payment-", "PAY-7");
    const json mine = {{"accountCode", "123456789012"}, {"paymentId", "PAY-7"}};
    const json theirs = {{"accountCode", "987654321098"}, {"paymentId", "PAY-7"}};

    EXPECT_EQ(claim(id, mine).outcome, Outcome::held);
    // Sent again, as after a lost answer: still ours.
    EXPECT_EQ(claim(id, mine).outcome, Outcome::held);
    ClaimResult other = claim(id, theirs);
    EXPECT_EQ(other.outcome, Outcome::taken);
    EXPECT_EQ(other.holder, mine);
    // Another key is another claim.
    EXPECT_EQ(claim(*claimId("payment-", "PAY-8"), theirs).outcome, Outcome::held);
}

INSTANTIATE_TEST_SUITE_P(Stores, ClaimTest, ::testing::Values(Backend::Sqlite, Backend::Couch),
                         backendName);

TEST(ClaimIdTest, KeysMapOneToOneOntoIdsEveryStoreTakes) {
    EXPECT_EQ(claimId("payment-", "PAY-1AB_2"), "payment-PAY-1AB_2");
    // '.' itself is escaped, so no key can write another key's escape.
    EXPECT_EQ(claimId("payment-", "a.b/c"), "payment-a.2eb.2fc");
    EXPECT_NE(claimId("p-", "a.2e"), claimId("p-", "a."));
    EXPECT_EQ(claimId("payment-", ""), std::nullopt);
    EXPECT_EQ(claimId("payment-", std::string(200, 'x')), std::nullopt);
    EXPECT_TRUE(claimId("payment-", std::string(150, 'x')).has_value());
}

}  // namespace
}  // namespace vesk::account
